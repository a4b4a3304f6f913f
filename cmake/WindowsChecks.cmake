# NORVA_WINDOWS_CHECKS: the product's Windows code, checked on a Linux machine.
# - server.exe cross-built with MinGW-w64 (posix threads, static) into <build>/windows/, which the server
#   suites then test under wine64 (tests/server/CMakeLists.txt);
# - every client source compiled for Windows, syntax only (there is no Qt for Windows here): the compiler
#   defines _WIN32, so Qt and our code take their Windows branches, with MinGW-w64's Windows headers and the
#   host's Qt, QCoro and project headers. The flags come from the client's own targets, never a copied list.
find_program(NORVA_MINGW_CXX x86_64-w64-mingw32-g++-posix REQUIRED)

set(NORVA_WINDOWS_SERVER ${CMAKE_BINARY_DIR}/windows/server.exe)
file(GLOB norva_windows_server_sources CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/server/*.cpp ${CMAKE_SOURCE_DIR}/src/server/*.h
  ${CMAKE_SOURCE_DIR}/src/protocol/*.cpp ${CMAKE_SOURCE_DIR}/src/protocol/*.h)
file(GLOB_RECURSE norva_windows_phone_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/server/phone/*)
list(APPEND norva_windows_server_sources ${norva_windows_phone_files})
add_custom_command(
  OUTPUT ${NORVA_WINDOWS_SERVER}
  # One compile at a time: Ninja runs other jobs beside this one, and Beast's units are memory-hungry.
  COMMAND ${CMAKE_COMMAND} -E env NORVA_JOBS=1 bash ${CMAKE_SOURCE_DIR}/scripts/cross_build_server_windows.sh
          ${CMAKE_BINARY_DIR}/windows
  DEPENDS ${norva_windows_server_sources} ${CMAKE_SOURCE_DIR}/scripts/cross_build_server_windows.sh
          ${CMAKE_SOURCE_DIR}/cmake/embed_phone_assets.cmake
  COMMENT "Cross-building server.exe for Windows"
  USES_TERMINAL
  VERBATIM)
add_custom_target(server_windows ALL DEPENDS ${NORVA_WINDOWS_SERVER})

if(NORVA_BUILD_CLIENT)
  # Headers of libraries that sit in /usr/include itself: linked one by one, never the whole folder (the
  # host's C library there would stand in for MinGW's; the targets' own lists drop it for that reason).
  set(norva_windows_include ${CMAKE_BINARY_DIR}/windows/client-include)
  file(MAKE_DIRECTORY ${norva_windows_include})
  file(CREATE_LINK /usr/include/qrencode.h ${norva_windows_include}/qrencode.h SYMBOLIC)

  set(norva_windows_syntax_stamps)
  foreach(target norva_socketio norva_client_core norva_client norva-desktop)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(binary_dir ${target} BINARY_DIR)
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "\\.cpp$" OR source MATCHES "autogen|qrc_|_autogen")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE path)
      if(NOT EXISTS ${path})
        continue() # generated at build time (resources, moc): not our Windows code
      endif()
      if(path MATCHES "/platform/process_table\\.cpp$")
        continue() # the /proc reader, built on other systems only
      endif()
      file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${path})
      string(MAKE_C_IDENTIFIER ${relative} stamp_name)
      set(stamp ${CMAKE_BINARY_DIR}/windows/syntax/${stamp_name}.stamp)
      add_custom_command(
        OUTPUT ${stamp}
        COMMAND ${NORVA_MINGW_CXX} -std=c++20 -fsyntax-only -w -D_WIN32_WINNT=0x0A00
                "-I$<JOIN:$<FILTER:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,EXCLUDE,^/usr/include/?$>,;-I>"
                "-D$<JOIN:$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>,;-D>"
                -I${binary_dir}/${target}_autogen/include -I${norva_windows_include} -MMD -MF ${stamp}.d -MT ${stamp} ${path}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${path} ${target}_autogen
        DEPFILE ${stamp}.d
        COMMENT "Windows syntax: ${relative}"
        COMMAND_EXPAND_LISTS
        VERBATIM)
      list(APPEND norva_windows_syntax_stamps ${stamp})
    endforeach()
  endforeach()
  add_custom_target(client_windows_syntax ALL DEPENDS ${norva_windows_syntax_stamps})
endif()
