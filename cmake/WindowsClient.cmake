# The client cross-built for Windows, in a build tree of its own: <build>/windows/client, configured with the
# toolchain file of Qt for Windows (MinGW-w64), whose archive is unpacked under <build>/windows/qt-mingw.
# The server.exe of this build is embedded in it and put beside it; Qt is gathered beside its programs.
include(ExternalProject)

set(NORVA_QT_MINGW_ARCHIVE "${CMAKE_SOURCE_DIR}/../shared/toolchains/qt6-mingw-6.4.2.tar.xz"
    CACHE FILEPATH "Qt 6 for Windows (MinGW-w64, posix threads) as a .tar.xz holding prefix/")
if(NOT EXISTS "${NORVA_QT_MINGW_ARCHIVE}")
  message(FATAL_ERROR
    "The Windows checks need Qt for Windows (MinGW-w64), and there is none at\n"
    "  ${NORVA_QT_MINGW_ARCHIVE}\n"
    "Put qt6-mingw-6.4.2.tar.xz there (shared/toolchains beside the checkout), pass "
    "-DNORVA_QT_MINGW_ARCHIVE=<file>, or configure with -DNORVA_WINDOWS_CHECKS=OFF.")
endif()

# Unpacked again only when the archive changes.
set(norva_qt_mingw_root ${CMAKE_BINARY_DIR}/windows/qt-mingw)
set(NORVA_QT_MINGW_PREFIX ${norva_qt_mingw_root}/prefix)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${NORVA_QT_MINGW_ARCHIVE})
file(SHA256 ${NORVA_QT_MINGW_ARCHIVE} norva_qt_mingw_hash)
set(norva_qt_mingw_stamp ${norva_qt_mingw_root}/unpacked.sha256)
set(norva_qt_mingw_unpacked "")
if(EXISTS ${norva_qt_mingw_stamp})
  file(READ ${norva_qt_mingw_stamp} norva_qt_mingw_unpacked)
endif()
if(NOT norva_qt_mingw_unpacked STREQUAL norva_qt_mingw_hash OR NOT EXISTS ${NORVA_QT_MINGW_PREFIX})
  message(STATUS "Unpacking ${NORVA_QT_MINGW_ARCHIVE}")
  file(REMOVE_RECURSE ${norva_qt_mingw_root})
  file(ARCHIVE_EXTRACT INPUT ${NORVA_QT_MINGW_ARCHIVE} DESTINATION ${norva_qt_mingw_root})
  if(NOT EXISTS ${NORVA_QT_MINGW_PREFIX}/lib/cmake/Qt6/qt.toolchain.cmake)
    message(FATAL_ERROR "${NORVA_QT_MINGW_ARCHIVE} holds no prefix/lib/cmake/Qt6/qt.toolchain.cmake")
  endif()
  file(WRITE ${norva_qt_mingw_stamp} ${norva_qt_mingw_hash})
endif()

set(NORVA_WINDOWS_CLIENT_DIR ${CMAKE_BINARY_DIR}/windows/client)
set(NORVA_WINDOWS_BIN_DIR ${NORVA_WINDOWS_CLIENT_DIR}/bin)
# One job inside: Ninja runs another job of this build beside it.
ExternalProject_Add(windows_client
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${NORVA_WINDOWS_CLIENT_DIR}
  PREFIX ${CMAKE_BINARY_DIR}/windows/client-steps
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${NORVA_QT_MINGW_PREFIX}/lib/cmake/Qt6/qt.toolchain.cmake
    -DCMAKE_PREFIX_PATH=${NORVA_QT_MINGW_PREFIX}
    -DCMAKE_BUILD_TYPE=Release
    -DNORVA_BUILD_SERVER=OFF
    -DNORVA_WINDOWS_CHECKS=OFF
    -DBUILD_TESTING=ON
    -DNORVA_SERVER_EXE=${NORVA_WINDOWS_SERVER}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> -j 1
  BUILD_ALWAYS ON
  INSTALL_COMMAND "")
# The test suites need no server.exe: they build while the server does. Only the program's own build
# waits for it, through the file (a dependency on the server's target would hold back every step).
ExternalProject_Add_Step(windows_client suites
  COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target norva_windows_suites -j 1
  COMMENT "Building the client's Windows test suites"
  DEPENDEES configure
  DEPENDERS build
  ALWAYS ON)
ExternalProject_Add_Step(windows_client server
  COMMAND ${CMAKE_COMMAND} -E echo "server.exe to embed: ${NORVA_WINDOWS_SERVER}"
  DEPENDEES suites
  DEPENDERS build
  DEPENDS ${NORVA_WINDOWS_SERVER})
