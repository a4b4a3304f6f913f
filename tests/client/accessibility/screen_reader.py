#!/usr/bin/python3
"""The PC app as a screen reader meets it, through the accessibility bus (AT-SPI), the tree that Windows'
UI Automation also gets from Qt: the window is a window, every control has a role and a name, Tab moves the
FOCUSED state in reading order, Enter presses, and banners are alerts.

Runs the real norva-desktop (and the server.exe it launches) under Xvfb with a session bus of its own, in
the network namespace of the test (in_test_namespace.sh), where a default route makes the network check
pass. Usage: screen_reader.py <build dir>. Exit 77 when the bus or the tools are missing."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

try:
    import pyatspi
except ImportError:
    print("SKIP: python3-pyatspi is not installed")
    sys.exit(77)

BUILD = os.path.abspath(sys.argv[1])
HOME = None
started = []  # (name, Popen) of what this script started, ended by their ids
failures = []


def start(name, argv, **kwargs):
    process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)
    started.append((name, process))
    return process


def check(condition, what):
    print(("PASS  " if condition else "FAIL  ") + what)
    if not condition:
        failures.append(what)
    return condition


def wait_for(predicate, timeout=15.0, step=0.2):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            value = predicate()
        except Exception:  # the tree changes under us while screens come and go
            value = None
        if value:
            return value
        time.sleep(step)
    return None


def nodes(root):
    """Every accessible below root, depth first."""
    stack = [root]
    while stack:
        node = stack.pop()
        if node is None:
            continue
        yield node
        try:
            children = [node.getChildAtIndex(i) for i in range(node.childCount)]
        except Exception:
            children = []
        stack.extend(reversed(children))


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def find(root, role=None, name=None):
    for node in nodes(root):
        try:
            if (role is None or node.getRoleName() == role) and (name is None or node.name == name) and showing(node):
                return node
        except Exception:
            continue
    return None


def focused(root):
    for node in nodes(root):
        try:
            if node.getState().contains(pyatspi.STATE_FOCUSED):
                return node
        except Exception:
            continue
    return None


def controls(root):
    """The showing controls a user can act on."""
    found = []
    for node in nodes(root):
        try:
            if node.getRoleName() in ("push button", "toggle button", "combo box", "text", "check box") and showing(node):
                found.append(node)
        except Exception:
            continue
    return found


def tab_to(root, window, name, limit=15):
    """Tabs until the control named `name` has focus; False when it never does."""
    for _ in range(limit):
        node = focused(root)
        if node is not None and node.name == name:
            return True
        key(window, "Tab")
    node = focused(root)
    return node is not None and node.name == name


def key(window, name):
    subprocess.run(["xdotool", "key", "--window", window, name], check=False)
    time.sleep(0.4)


def main():
    for tool in ("Xvfb", "dbus-launch", "xdotool"):
        if not shutil.which(tool):
            print("SKIP: " + tool + " is not installed")
            return 77
    launcher = "/usr/libexec/at-spi-bus-launcher"
    if not os.path.exists(launcher):
        print("SKIP: at-spi2-core is not installed")
        return 77

    # The network check looks for a default gateway: give the test's namespace one, on its own veth.
    subprocess.run(["ip", "route", "replace", "default", "via", "10.77.0.2"], check=False)

    global HOME
    home = HOME = tempfile.mkdtemp(prefix="norva-a11y-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_RUNTIME_DIR=home, USERPROFILE=home)
    display = ":%d" % (90 + os.getpid() % 50)
    env["DISPLAY"] = display
    start("Xvfb", ["Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"], env=env)
    time.sleep(1.0)
    bus = subprocess.run(["dbus-launch", "--sh-syntax"], env=env, capture_output=True, text=True, check=True).stdout
    for line in bus.splitlines():
        if line.startswith("DBUS_SESSION_BUS_ADDRESS="):
            env["DBUS_SESSION_BUS_ADDRESS"] = line.split("=", 1)[1].rstrip(";").strip("'")
        if line.startswith("DBUS_SESSION_BUS_PID="):
            started.append(("dbus-daemon", int(line.split("=", 1)[1].rstrip(";"))))
    start("at-spi-bus-launcher", [launcher, "--launch-immediately"], env=env)
    time.sleep(1.0)
    os.environ.update({k: env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")})

    app_env = dict(env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    app = start("norva-desktop", [os.path.join(BUILD, "bin", "norva-desktop")], env=app_env)

    desktop = pyatspi.Registry.getDesktop(0)

    def our_app():
        for candidate in desktop:
            if candidate is not None and candidate.name == "Norva Desktop Client":
                return candidate
        return None

    root = wait_for(our_app, 20)
    if not check(root is not None, "the app is on the accessibility bus"):
        return 1
    window = wait_for(lambda: find(root, "frame", "NorvaBox"), 10)
    check(window is not None, "the main window is a window (frame) named NorvaBox, not a filler")

    x_window = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^NorvaBox$"],
                                               capture_output=True, text=True).stdout.split()[:1], 10)
    if not check(bool(x_window), "the window is on screen"):
        return 1
    x_window = x_window[0]
    subprocess.run(["xdotool", "windowfocus", "--sync", x_window], check=False)

    # The start page: its controls, none focused until the user moves focus.
    wait_for(lambda: len(controls(root)) >= 3, 10)
    names = [(c.getRoleName(), c.name) for c in controls(root)]
    check(names == [("push button", "Minimize"), ("push button", "Close"), ("push button", "Start")],
          "start page controls, in order: %s" % names)
    check(focused(root) is None or focused(root).getRoleName() == "frame", "no control is focused at start")
    walked = []
    for _ in range(3):
        key(x_window, "Tab")
        node = wait_for(lambda: focused(root), 3)
        walked.append(node.name if node else None)
    check(walked == ["Minimize", "Close", "Start"], "Tab walks the start page: %s" % walked)
    for c in controls(root):
        check(c.getState().contains(pyatspi.STATE_FOCUSABLE), "%s is focusable" % c.name)

    # Enter presses Start: the network check passes here and the dashboard comes.
    key(x_window, "Return")
    power = wait_for(lambda: find(root, "push button", "Turn sharing off"), 20)
    check(power is not None, "Enter pressed Start; the power control reads 'Turn sharing off' once sharing is on")
    if power is not None:
        check(power.description == "Sharing is on", "the power control tells the state: %r" % power.description)
    banner = wait_for(lambda: find(root, "alert"), 5)
    check(banner is not None and "Client Start Successfully" in banner.name,
          "the banner is an alert that reads its message: %r" % (banner.name if banner else None))
    wanted = ["Minimize", "Close", "Turn sharing off", "Open the received folder", "Connect a Phone",
              "Text Synchronization", "Upload Files For Sharing"]
    dashboard = wait_for(lambda: [c.name for c in controls(root)] == wanted and [c.name for c in controls(root)], 10)
    check(dashboard == wanted, "dashboard controls by name: %s" % [c.name for c in controls(root)])
    unnamed = [c.getRoleName() for c in controls(root) if not c.name]
    check(not unnamed, "every control has a name (unnamed: %s)" % unnamed)
    focused_now = focused(root)
    walked = []
    for _ in range(len(wanted)):
        key(x_window, "Tab")
        node = wait_for(lambda: focused(root) if focused(root) is not None and focused(root) != focused_now else None, 3)
        focused_now = node
        walked.append(node.name if node else None)
    # Focus came to the dashboard itself: Tab starts at its first control and goes round by the title bar.
    check(walked == wanted[2:] + wanted[:2], "Tab walks the dashboard in reading order: %s" % walked)

    # Enter on a tile opens its screen; its back arrow is "Back".
    check(tab_to(root, x_window, "Text Synchronization"), "Tab reaches the text tile")
    key(x_window, "Return")
    back = wait_for(lambda: find(root, "push button", "Back"), 5)
    check(back is not None, "the text screen's back arrow is named Back")
    field = wait_for(lambda: find(root, "text", "Shared text"), 5)
    check(field is not None, "the shared text field is named")

    # Sharing off by keyboard, from the dashboard.
    key(x_window, "Tab")
    key(x_window, "Return")
    power = wait_for(lambda: find(root, "push button", "Turn sharing off"), 5)
    if power is not None:
        check(tab_to(root, x_window, "Turn sharing off"), "Tab reaches the power control again")
        key(x_window, "space")
        off = wait_for(lambda: find(root, "push button", "Turn sharing on"), 15)
        check(off is not None and off.description == "Sharing is off",
              "Space turned sharing off, and the control now reads 'Turn sharing on'")
    else:
        check(False, "back on the dashboard")
    return 0


def stop_all():
    for name, process in reversed(started):
        pid = process if isinstance(process, int) else process.pid
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        if not isinstance(process, int):
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()


def stop_server(home):
    """The server the app launched keeps running after the app, as it should: end it by the id the app
    stored for it."""
    for folder, _, files in os.walk(os.path.join(home, ".config")):
        for file in files:
            with open(os.path.join(folder, file), errors="replace") as settings:
                for line in settings:
                    if line.startswith("server_pid="):
                        try:
                            os.kill(int(line.split("=", 1)[1]), signal.SIGTERM)
                        except (ValueError, ProcessLookupError):
                            pass


if __name__ == "__main__":
    code = 1
    try:
        code = main()
    finally:
        stop_all()
        if HOME:
            stop_server(HOME)
    if code == 0 and failures:
        code = 1
    print("%d failed" % len(failures))
    sys.exit(code)
