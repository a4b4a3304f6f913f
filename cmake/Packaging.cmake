# Installing and packaging. Linux: a Debian package with norva-desktop and server.exe side by side in
# /usr/lib/norva-desktop (the client starts the server it finds beside itself), a norva-desktop command,
# a desktop entry and an icon. Windows: a folder with both programs and the Qt they need (windeployqt),
# packed as ZIP and as an NSIS installer.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME norva-desktop)
set(CPACK_PACKAGE_VENDOR "${NORVA_COMPANY}")
set(CPACK_PACKAGE_CONTACT "Norva Desktop developers <dev@norva.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Share files and text between a PC and a phone on the same network")
set(CPACK_PACKAGE_DESCRIPTION
    "Norva Desktop offers files from this PC to a phone's browser, receives files from it, and mirrors one "
    "shared text with it, through its own companion server on the local network. A phone pairs by scanning "
    "a QR code; no phone app is needed.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Norva Desktop")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  if(NORVA_BUILD_CLIENT)
    install(TARGETS norva-desktop RUNTIME DESTINATION .)
  endif()
  if(NORVA_BUILD_SERVER)
    install(TARGETS server RUNTIME DESTINATION .)
  elseif(NORVA_SERVER_EXE)
    install(PROGRAMS ${NORVA_SERVER_EXE} DESTINATION .) # built elsewhere (the cross build from Linux)
  endif()
  # Qt's libraries and plugins beside the client, as windeployqt lays them out: windeployqt itself on
  # Windows, our own gathering of the same files where it does not exist (a cross build from Linux).
  find_program(NORVA_WINDEPLOYQT windeployqt HINTS ${QT6_INSTALL_PREFIX}/bin)
  if(NORVA_WINDEPLOYQT AND NORVA_BUILD_CLIENT)
    install(CODE "execute_process(COMMAND \"${NORVA_WINDEPLOYQT}\" --release --no-translations
                    --no-system-d3d-compiler \"\${CMAKE_INSTALL_PREFIX}/norva-desktop.exe\" COMMAND_ERROR_IS_FATAL ANY)")
  elseif(NORVA_BUILD_CLIENT AND CMAKE_CROSSCOMPILING AND norva_qt_prefix)
    install(CODE "execute_process(COMMAND \"${CMAKE_COMMAND}\" -DPREFIX=${norva_qt_prefix}
                    -DOBJDUMP=${NORVA_MINGW_OBJDUMP} \"-DDESTINATION=\${CMAKE_INSTALL_PREFIX}\"
                    \"-DPROGRAMS=\${CMAKE_INSTALL_PREFIX}/norva-desktop.exe\"
                    \"-DPLUGINS=${NORVA_WINDOWS_PLUGINS}\" -P ${CMAKE_SOURCE_DIR}/cmake/windows_deploy.cmake
                    COMMAND_ERROR_IS_FATAL ANY)")
  endif()
  set(CPACK_GENERATOR "ZIP;NSIS")
  set(CPACK_NSIS_DISPLAY_NAME "Norva Desktop")
  # No licence to agree to: CPack's page would show its own placeholder text.
  set(CPACK_NSIS_IGNORE_LICENSE_PAGE ON)
  set(CPACK_NSIS_PACKAGE_NAME "Norva Desktop")
  set(CPACK_NSIS_CREATE_ICONS_EXTRA
      "CreateShortCut '$SMPROGRAMS\\\\$STARTMENU_FOLDER\\\\Norva Desktop.lnk' '$INSTDIR\\\\norva-desktop.exe'")
  set(CPACK_NSIS_DELETE_ICONS_EXTRA "Delete '$SMPROGRAMS\\\\$START_MENU\\\\Norva Desktop.lnk'")
  # The programs sit at the top of the installed folder: the finish page starts the installed client.
  set(CPACK_NSIS_EXECUTABLES_DIRECTORY ".")
  set(CPACK_NSIS_MUI_FINISHPAGE_RUN norva-desktop.exe)
  # A 64-bit installer for the 64-bit programs: it starts on a 64-bit Windows (and wine64), installs under
  # the 64-bit Program Files, and writes the registry view Windows reads for them.
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  # One entry in the list of programs, whatever the version, so an upgrade replaces it; the version there
  # is uninstalled first (silently too), which leaves the settings and the received folder alone.
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Norva Desktop")
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  set(CPACK_NSIS_INSTALLED_ICON_NAME norva-desktop.exe)
  set(CPACK_NSIS_MUI_ICON ${CMAKE_SOURCE_DIR}/packaging/norva-desktop.ico)
  set(CPACK_NSIS_MUI_UNIICON ${CMAKE_SOURCE_DIR}/packaging/norva-desktop.ico)
  # (Set among the script's first lines: CPack would split a makensis argument at its space.) An NSIS without
  # the 64-bit stubs (the official Windows builds have only the x86 ones) says so rather than making a
  # 32-bit installer that writes the wrong registry view.
  set(CPACK_NSIS_DEFINES "!if /FileExists \\\"\\\${NSISDIR}/Stubs/lzma-amd64-unicode\\\"
  Target amd64-unicode
  !else
  !error \\\"This NSIS cannot make 64-bit installers: use one with the amd64-unicode stubs (Debian's nsis has them)\\\"
  !endif
  !include FileFunc.nsh")
  # NSIS text goes through CPack's configuration file once more: a backslash is written \\\\ and a double
  # quote \\\" here.
  set(norva_uninstall_key "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Norva Desktop")
  # The size the list of programs shows (KiB); and phones may reach the installed server.exe on private
  # networks (public ones stay the user's to open). Where netsh is missing the install goes on. netsh by
  # its full path: never a program of that name beside the installer (a downloads folder).
  set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "
  !insertmacro GetSizeCall '$INSTDIR' '/S=0K' $0 $1 $2
  WriteRegDWORD SHCTX '${norva_uninstall_key}' 'EstimatedSize' $0
  nsExec::ExecToLog '\\\"$SYSDIR\\\\netsh.exe\\\" advfirewall firewall delete rule name=\\\"Norva Desktop\\\" program=\\\"$INSTDIR\\\\server.exe\\\"'
  Pop $0
  nsExec::ExecToLog '\\\"$SYSDIR\\\\netsh.exe\\\" advfirewall firewall add rule name=\\\"Norva Desktop\\\" dir=in action=allow program=\\\"$INSTDIR\\\\server.exe\\\" enable=yes profile=private'
  Pop $0
  DetailPrint 'firewall rule added: $0'")
  # Before files are replaced or removed: the installed programs that run are ended, after asking (a silent
  # run says yes), only those whose image is in the installed folder.
  set(norva_close_running "
  InitPluginsDir
  File '/oname=$PLUGINSDIR\\\\close_running.exe' '${CMAKE_BINARY_DIR}/nsis/norva_close_running.exe'
  nsExec::Exec '\\\"$PLUGINSDIR\\\\close_running.exe\\\" --check \\\"$INSTDIR\\\"'
  Pop $0
  StrCmp $0 '1' 0 norva_none_running
  MessageBox MB_OKCANCEL|MB_ICONEXCLAMATION 'Norva Desktop is running. Close it and go on?' /SD IDOK IDOK norva_close
  Abort
  norva_close:
  nsExec::Exec '\\\"$PLUGINSDIR\\\\close_running.exe\\\" --close \\\"$INSTDIR\\\"'
  Pop $0
  StrCmp $0 '0' norva_none_running
  MessageBox MB_OK|MB_ICONSTOP 'Norva Desktop could not be closed. Close it, then run this again.' /SD IDOK
  Abort
  norva_none_running:")
  if(NOT NORVA_BUILD_CLIENT)
    set(norva_close_running "") # no helper built: nothing of ours to close either
  endif()
  set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS "${norva_close_running}")
  set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "${norva_close_running}
  nsExec::ExecToLog '\\\"$SYSDIR\\\\netsh.exe\\\" advfirewall firewall delete rule name=\\\"Norva Desktop\\\" program=\\\"$INSTDIR\\\\server.exe\\\"'
  Pop $0")
else()
  # lib/, not the multiarch library folder: these are programs, not libraries.
  set(norva_libdir lib/norva-desktop)
  if(NORVA_BUILD_CLIENT)
    install(TARGETS norva-desktop RUNTIME DESTINATION ${norva_libdir})
    # The dashboard, which the program loads from beside its real file.
    install(TARGETS norva-dashboard LIBRARY DESTINATION ${norva_libdir})
    # The command on PATH is a link: the client still finds server.exe beside its real location.
    install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
                  file(CREATE_LINK ../lib/norva-desktop/norva-desktop
                       \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/norva-desktop\" SYMBOLIC)")
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/norva-desktop.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/norva-desktop.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  endif()
  if(NORVA_BUILD_SERVER)
    install(TARGETS server RUNTIME DESTINATION ${norva_libdir})
  endif()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  # The libraries the programs link, as dpkg-shlibdeps finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Loaded at run time, so no library check finds it: the platform plugins that draw the window.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
endif()

include(CPack)
