# A build for Windows on another system: the DLLs and plugins every program in bin/ needs, gathered beside
# them after each build (cmake/windows_deploy.cmake), so that the programs run in place under wine.
include(${CMAKE_CURRENT_LIST_DIR}/WindowsSuites.cmake)

# The Qt prefix: the folder above the one that holds Qt6Core.dll.
get_target_property(norva_qt_core Qt6::Core LOCATION)
cmake_path(GET norva_qt_core PARENT_PATH norva_qt_bin)
cmake_path(GET norva_qt_bin PARENT_PATH norva_qt_prefix)
find_program(NORVA_MINGW_OBJDUMP NAMES x86_64-w64-mingw32-objdump ${CMAKE_OBJDUMP} REQUIRED)
set(norva_deployed_programs norva-desktop)
foreach(suite IN LISTS NORVA_WINDOWS_SUITES NORVA_WINDOWS_TOOLS)
  if(TARGET ${suite})
    list(APPEND norva_deployed_programs ${suite})
  endif()
endforeach()
set(norva_program_files)
foreach(program IN LISTS norva_deployed_programs)
  list(APPEND norva_program_files $<TARGET_FILE:${program}>)
endforeach()
# The programs' own plugins, and the offscreen and minimal platforms the test suites run on.
set(NORVA_WINDOWS_PLUGINS platforms/qwindows.dll styles imageformats tls)
add_custom_target(windows_deploy ALL
  COMMAND ${CMAKE_COMMAND} -DPREFIX=${norva_qt_prefix} -DOBJDUMP=${NORVA_MINGW_OBJDUMP}
          -DDESTINATION=${CMAKE_RUNTIME_OUTPUT_DIRECTORY} "-DPROGRAMS=${norva_program_files}"
          "-DPLUGINS=${NORVA_WINDOWS_PLUGINS};platforms/qoffscreen.dll;platforms/qminimal.dll"
          -P ${CMAKE_SOURCE_DIR}/cmake/windows_deploy.cmake
  DEPENDS ${norva_deployed_programs} ${CMAKE_SOURCE_DIR}/cmake/windows_deploy.cmake
  COMMENT "Gathering Qt and the MinGW runtime beside the Windows programs"
  VERBATIM)
