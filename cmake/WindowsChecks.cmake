# NORVA_WINDOWS_CHECKS: the product's Windows code, built and run on a Linux machine.
# - server.exe cross-built with MinGW-w64 (posix threads, static) into <build>/windows/, which the server
#   suites then test under wine64 (tests/server/CMakeLists.txt);
# - the client cross-built against Qt for Windows (MinGW-w64, the same compiler) in a build tree of its own,
#   <build>/windows/client, with that server.exe embedded and beside it, Qt gathered beside the programs,
#   and the client's suites that run on Windows; tests/windows runs them, the app and its ZIP under wine.
find_program(NORVA_MINGW_CXX x86_64-w64-mingw32-g++-posix REQUIRED)

set(NORVA_WINDOWS_SERVER ${CMAKE_BINARY_DIR}/windows/server.exe)
# Every folder of the server: a change in any part rebuilds it.
file(GLOB_RECURSE norva_windows_server_sources CONFIGURE_DEPENDS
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
          ${CMAKE_SOURCE_DIR}/packaging/version.rc.in ${CMAKE_SOURCE_DIR}/packaging/norva-desktop.ico
          ${CMAKE_SOURCE_DIR}/CMakeLists.txt
          ${CMAKE_SOURCE_DIR}/cmake/embed_phone_assets.cmake
  COMMENT "Cross-building server.exe for Windows"
  USES_TERMINAL
  VERBATIM)
add_custom_target(server_windows ALL DEPENDS ${NORVA_WINDOWS_SERVER})

if(NORVA_BUILD_CLIENT)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsClient.cmake)
endif()
