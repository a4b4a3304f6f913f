# Tests under wine64: one headless prefix per run (wine_prefix.sh), made first and ended last with every
# process it still runs (wineserver -k), so the test command leaves no wine process behind.
find_program(NORVA_WINE64 wine64 PATHS /usr/lib/wine REQUIRED)
cmake_path(GET NORVA_WINE64 PARENT_PATH norva_wine_dir)
find_program(NORVA_WINESERVER wineserver PATHS ${norva_wine_dir} /usr/lib/wine REQUIRED)
set(norva_wine_prefix ${CMAKE_BINARY_DIR}/wine-prefix)
set(norva_wine_env "WINEPREFIX=${norva_wine_prefix}" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml="
                   "DISPLAY=" "WAYLAND_DISPLAY=")
add_test(NAME wine_prefix
  COMMAND ${CMAKE_COMMAND} -E env ${norva_wine_env}
          sh ${CMAKE_CURRENT_LIST_DIR}/wine_prefix.sh ${norva_wine_prefix} ${NORVA_WINE64})
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 180 LABELS windows
  PASS_REGULAR_EXPRESSION "wine ready")
add_test(NAME wine_cleanup
  COMMAND ${CMAKE_COMMAND} -E env ${norva_wine_env}
          sh ${CMAKE_CURRENT_LIST_DIR}/wine_cleanup.sh ${NORVA_WINESERVER} ${norva_wine_prefix})
set_tests_properties(wine_cleanup PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60 LABELS windows)

if(NORVA_BUILD_CLIENT)
  include(${CMAKE_SOURCE_DIR}/cmake/WindowsSuites.cmake)
  # The client's suites built for Windows, on Qt's offscreen platform; the shell's on the real Windows
  # platform (a display of its own), whose window-system requests need a real window.
  foreach(suite IN LISTS NORVA_WINDOWS_SUITES)
    set(platform offscreen)
    if(suite IN_LIST NORVA_WINDOWS_PLATFORM_SUITES)
      set(platform windows)
    endif()
    add_test(NAME wine_${suite}
      COMMAND ${CMAKE_COMMAND} -E env ${norva_wine_env}
              bash ${CMAKE_CURRENT_LIST_DIR}/run_suite.sh ${NORVA_WINE64} ${NORVA_WINDOWS_BIN_DIR}/${suite}.exe
                   ${platform})
    set_tests_properties(wine_${suite} PROPERTIES FIXTURES_REQUIRED wine LABELS "client;windows" TIMEOUT 300)
    if(platform STREQUAL windows)
      # Windows of their own in the prefix's one desktop: not beside the app's, whose input they could take.
      set_tests_properties(wine_${suite} PROPERTIES RESOURCE_LOCK wine_display)
    endif()
  endforeach()

  # The app as a user meets it, on a private X display: start page, network check, dashboard with the real
  # server.exe, the link, the text sync screen with a phone stand-in, stop and start again.
  set(norva_wine_gui_env "WINEPREFIX=${norva_wine_prefix}" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml="
                         "NORVA_WINE64=${NORVA_WINE64}" "NORVA_NODE=${NODE_EXECUTABLE}"
                         "NORVA_CONFORMANCE_DIR=${NORVA_CONFORMANCE_DIR}")
  add_test(NAME wine_client_end_to_end
    COMMAND ${CMAKE_COMMAND} -E env ${norva_wine_gui_env}
            bash ${CMAKE_CURRENT_LIST_DIR}/client_end_to_end.sh ${NORVA_WINDOWS_BIN_DIR}
                 ${CMAKE_BINARY_DIR}/windows-artifacts)
  set_tests_properties(wine_client_end_to_end PROPERTIES
    FIXTURES_REQUIRED wine RESOURCE_LOCK "server_exe;wine_display" LABELS "client;windows" TIMEOUT 400)

  # The ZIP package of that build, unpacked and started.
  add_test(NAME wine_package_zip
    COMMAND ${CMAKE_COMMAND} -E env ${norva_wine_gui_env}
            bash ${CMAKE_CURRENT_LIST_DIR}/package_zip.sh ${NORVA_WINDOWS_CLIENT_DIR}
                 ${CMAKE_BINARY_DIR}/windows-artifacts)
  set_tests_properties(wine_package_zip PROPERTIES
    FIXTURES_REQUIRED wine RESOURCE_LOCK "server_exe;wine_display;windows_package" LABELS "package;windows"
    TIMEOUT 400)

  # The programs' icon and version resource, as Windows reads them.
  add_test(NAME windows_identity
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/identity.py ${PROJECT_VERSION} ${NORVA_PRODUCT} ${NORVA_COMPANY}
            ${NORVA_WINDOWS_BIN_DIR}/norva-desktop.exe ${NORVA_WINDOWS_SERVER})
  set_tests_properties(windows_identity PROPERTIES LABELS "package;windows" TIMEOUT 60 SKIP_RETURN_CODE 77)

  # The NSIS installer, run silently in a prefix of its own: the program folder, the shortcut, the uninstall
  # entry, the firewall rule, the installed app, and the uninstall.
  add_test(NAME wine_installer
    COMMAND ${CMAKE_COMMAND} -E env ${norva_wine_gui_env}
            bash ${CMAKE_CURRENT_LIST_DIR}/installer.sh ${NORVA_WINDOWS_CLIENT_DIR} ${NORVA_WINDOWS_BIN_DIR}
                 ${CMAKE_BINARY_DIR}/windows-artifacts)
  set_tests_properties(wine_installer PROPERTIES
    FIXTURES_REQUIRED wine RESOURCE_LOCK "server_exe;windows_package" LABELS "package;windows" TIMEOUT 600)
endif()
