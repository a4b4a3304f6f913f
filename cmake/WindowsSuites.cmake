# The client's QtTest suites that also run on Windows (they need no Linux namespace, /proc or node): built by
# the Windows build of the client and run under wine by the test command (tests/windows). Codec, link, states,
# the platform layer's parsing and decisions, and the widgets with the Windows title-bar metrics.
set(NORVA_WINDOWS_SUITES
  tst_protocol_codec
  tst_socketio_units
  tst_network_check
  tst_server_control
  tst_shell
  tst_startpage
  tst_dashboard
  tst_desktop_news
  tst_styles)
# Those that run on Qt's Windows platform (a display under wine) rather than the offscreen one: their
# window-system requests (WM_SYSCOMMAND) need a real window.
set(NORVA_WINDOWS_PLATFORM_SUITES tst_shell tst_desktop_news tst_styles)
# Small Windows programs the tests under wine ask about the system.
set(NORVA_WINDOWS_TOOLS norva_system_metrics)
