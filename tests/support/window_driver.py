"""Starts and drives autoupdate.exe's window under wine64, for the window tests and the Windows
demo (run them on an X server, e.g. under xvfb-run).

The program is started through shell_probe.exe with an exact command line; the probe also
reads the window (its rectangle, its hit test), posts the worker's notifications to it, asks it
to maximise, closes it and starts second copies. Screenshots are of the whole screen, so a pixel of the window lies at the
window's left and top plus its offset in the window. Standard library only; the screenshots and
pixel reads use ImageMagick.

    with WindowDriver(prefix, probe) as driver:
        window = driver.start(exe, '-login "x y"')
        ...
        driver.close()
        code = window.wait()
"""
import collections
import itertools
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
WINE_RUN = os.path.join(SOURCE, "cmake", "wine-run")
WINESERVER = "/usr/lib/wine/wineserver"

# The window's rectangle on the screen and the size of its client area.
Rect = collections.namedtuple("Rect", "left top right bottom client_width client_height")

# What a second copy showed: its message box's caption and text, and its exit code.
SecondCopy = collections.namedtuple("SecondCopy", "code caption text output")


# ---- ports and the wine server --------------------------------------------------------------

def free_port():
    """A port nothing listens on now."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def port_busy(port):
    try:
        socket.create_connection(("127.0.0.1", port), 1).close()
        return True
    except OSError:
        return False


def wait_port_free(port, seconds=180):
    """Waits until nothing listens on the port (another test run or a demo may hold the
    compiled-in port for a while); whether it came free in time."""
    deadline = time.time() + seconds
    while port_busy(port):
        if time.time() >= deadline:
            return False
        time.sleep(0.5)
    return True


class PortHolder:
    """A listener on 127.0.0.1:port that takes connections and never answers, so that no
    server there starts an update run while a window test shows the window. It waits for a
    busy port up to `seconds`; `held` tells whether it got it."""

    def __init__(self, port, seconds=240):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.connections = []
        self.held = False
        deadline = time.time() + seconds
        while True:
            try:
                self.listener.bind(("127.0.0.1", port))
                break
            except OSError:
                if time.time() >= deadline:
                    self.listener.close()
                    return
                time.sleep(0.5)
        self.listener.listen(16)
        self.held = True
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                self.connections.append(self.listener.accept()[0])
            except OSError:
                return

    def release(self):
        if self.held:
            try:
                self.listener.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self.listener.close()
        for connection in self.connections:
            connection.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.release()


def windows_path(path):
    """A path of this machine as Windows programs under Wine name it (drive Z:)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Holder:
    """hold_file.exe holding `path` open without sharing, as a running game holds a file, or
    (`lock`) holding the lock of the lock file at `path`, as another update does, until
    release(). `held` tells whether it holds it."""

    # Each holder's own release mark: a name taken from id() came back for a later holder once
    # the earlier one was gone, and its old mark let the file go at once.
    _marks = itertools.count(1)

    def __init__(self, driver, hold_exe, path, lock=False):
        self.mark = os.path.join(driver.work, "release-%d" % next(Holder._marks))
        args = (["--lock"] if lock else []) + [windows_path(path), windows_path(self.mark)]
        self.proc = subprocess.Popen(driver.command(os.path.abspath(hold_exe), *args),
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     env=driver.environment())
        self.said = self.proc.stdout.readline().decode("utf-8", "replace").strip()
        self.held = self.said == "held"

    def release(self):
        """Lets go of the file; whether the helper said so."""
        with open(self.mark, "w"):
            pass
        said = self.proc.stdout.readline().decode("utf-8", "replace").strip()
        self.proc.wait(60)
        return said == "released"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.release()


def stop_wineserver(prefix):
    """Ends every Wine process of the prefix (a window left open, a hung copy)."""
    subprocess.run([WINESERVER, "-k"], env=dict(os.environ, WINEPREFIX=prefix),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)


# ---- screenshots and pixels -----------------------------------------------------------------

def screenshot(path, settle=0.5):
    """The whole screen into the PNG file `path`, after `settle` seconds for the window to
    draw what it was last told."""
    time.sleep(settle)
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    subprocess.run(["import", "-window", "root", path], check=True)
    return path


def pixel(image, x, y, over_black=False):
    """(R, G, B) of an image's pixel, 0 to 255. With `over_black` the colour the pixel shows
    over black: the X server shows the window's premultiplied colours as they are, with no
    compositor blending them with what lies below, so that is what an artwork pixel looks like
    on the screen."""
    command = ["convert", image]
    if over_black:
        command += ["-background", "black", "-flatten"]
    fx = "%%[fx:round(255*p{%d,%d}.%s)]"
    command += ["-format", " ".join(fx % (x, y, c) for c in "rgb"), "info:"]
    out = subprocess.run(command, stdout=subprocess.PIPE, check=True).stdout
    return tuple(int(v) for v in out.split())


def near(got, want, tolerance=24):
    """Whether two colours differ by at most `tolerance` in each channel."""
    return all(abs(a - b) <= tolerance for a, b in zip(got, want))


def light_pixels(image, x, y, width, height, threshold="60%"):
    """How many pixels of the region are lighter than `threshold` of white (text drawn on the
    dark window)."""
    out = subprocess.run(["convert", image, "-crop", "%dx%d+%d+%d" % (width, height, x, y),
                          "+repage", "-colorspace", "gray", "-threshold", threshold, "-format",
                          "%[fx:int(mean*w*h)]", "info:"], stdout=subprocess.PIPE, check=True)
    return int(out.stdout)


# ---- the program and its window -------------------------------------------------------------

class Window:
    """One copy of the program started by the probe. `shown` tells whether its window came up
    (then `pid` is its process id); `detail` what the probe said otherwise."""

    def __init__(self, proc, show_timeout):
        self.proc = proc
        self.lines = []
        self.errors = []
        self.code = None
        self.crashed = False
        self._first_line = threading.Event()
        self._readers = [threading.Thread(target=self._read_lines, daemon=True),
                         threading.Thread(target=self._read_errors, daemon=True)]
        for reader in self._readers:
            reader.start()
        self._first_line.wait(show_timeout)
        first = self.lines[0] if self.lines else ""
        self.shown = first.startswith("pid ")
        self.pid = int(first.split()[1]) if self.shown else None
        self.detail = ""
        if not self.shown:
            self.wait(10)
            self.detail = "probe said %r; %s" % (first, "".join(self.errors).strip())

    def _read_lines(self):
        for raw in self.proc.stdout:
            self.lines.append(raw.decode("utf-8", "replace").rstrip("\r\n"))
            self._first_line.set()
        self._first_line.set()

    def _read_errors(self):
        for raw in self.proc.stderr:
            self.errors.append(raw.decode("utf-8", "replace"))

    def running(self):
        """Whether the probe still waits for the program's end."""
        return self.proc.poll() is None

    def wait(self, timeout=90):
        """Waits for the program's end; its exit code, or None when it did not end in time or
        the probe said no code. `crashed` then tells whether Wine reported a crash."""
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        for reader in self._readers:
            reader.join(5)
        for line in self.lines:
            words = line.split()
            if len(words) == 2 and words[0] == "exit" and words[1].isdigit():
                self.code = int(words[1])
        # Wine reports an unhandled exception on the program's error output.
        self.crashed = "unhandled" in "".join(self.errors).lower()
        return self.code

    def exit_line(self):
        """The probe's last word on the program: "exit N" or "exit timeout"."""
        return next((l for l in reversed(self.lines) if l.startswith("exit")), "")

    def kill(self):
        if self.running():
            self.proc.kill()


class WindowDriver:
    """autoupdate.exe's window under wine64 in the wine prefix `prefix` (made on first use),
    started and read by the probe `probe` (shell_probe.exe)."""

    def __init__(self, prefix, probe):
        self.prefix = os.path.abspath(prefix)
        self.probe_exe = os.path.abspath(probe)
        self.work = tempfile.mkdtemp(prefix="window-driver-")
        self.starts = 0

    def command(self, exe, *args):
        """The command line that runs a Windows program under wine64 in the prefix."""
        return [WINE_RUN, self.prefix, exe] + [str(a) for a in args]

    def environment(self, extra=None):
        # The target systems' code page is 936: the resources' strings reach the message box
        # in it.
        env = dict(os.environ, LC_ALL="zh_CN.UTF-8")
        env.update(extra or {})
        return env

    def probe(self, *args, timeout=90):
        """Runs the probe with `args`; what it printed."""
        result = subprocess.run(self.command(self.probe_exe, *args), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=self.environment(), timeout=timeout)
        return result.stdout.decode("utf-8", "replace")

    def start(self, exe, parameter="", env=None, show_timeout=60):
        """Starts `exe` with the command line "autoupdate.exe" + " " + the parameter's exact
        bytes (the name alone for an empty parameter), its working directory the exe's, and
        waits until its window shows."""
        if isinstance(parameter, str):
            parameter = parameter.encode("utf-8")
        self.starts += 1
        param_file = os.path.join(self.work, "param%d" % self.starts)
        with open(param_file, "wb") as f:
            f.write(parameter)
        proc = subprocess.Popen(self.command(self.probe_exe, "launch", os.path.abspath(exe),
                                             param_file),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=self.environment(env))
        return Window(proc, show_timeout)

    def post(self, code, argument):
        """Posts the worker's notification `code` with `argument` to the window and lets the
        window take it; whether the window was there."""
        return not self.probe("post", code, argument).startswith("no window")

    def rect(self):
        """The window's Rect, or None when no window shows."""
        fields = self.probe("rect").split()
        if len(fields) != 8 or fields[0] != "window" or fields[5] != "client":
            return None
        numbers = [int(f) for f in fields[1:5] + fields[6:8]]
        return Rect(*numbers)

    def hit_test(self, dx, dy):
        """The window's WM_NCHITTEST answer at (dx, dy) from its top left corner, or None when
        no window shows."""
        fields = self.probe("hittest", dx, dy).split()
        if len(fields) != 2 or fields[0] != "hit":
            return None
        return int(fields[1])

    def maximize(self):
        """Asks the window to maximise (the system menu's command, then ShowWindow); whether
        the window was there."""
        return not self.probe("maximize").startswith("no window")

    def click(self, dx, dy):
        """Moves the mouse to (dx, dy) from the window's top left corner and clicks the left
        button there; whether the window was there."""
        return not self.probe("click", dx, dy).startswith("no window")

    def close(self, syscommand=False):
        """Asks the window to close, with WM_CLOSE or (`syscommand`) the system menu's close as
        Alt+F4 gives it; whether the window was there."""
        args = ["close", "syscommand"] if syscommand else ["close"]
        return not self.probe(*args).startswith("no window")

    def second_copy(self, exe):
        """Starts a second copy of `exe`, reads its message box and presses OK."""
        output = self.probe("second", os.path.abspath(exe))
        code = None
        caption = text = ""
        for line in output.splitlines():
            key, _, value = line.partition(" ")
            if key == "exit" and value.isdigit():
                code = int(value)
            elif key == "caption":
                caption = value
            elif key == "text":
                text = value
        return SecondCopy(code, caption, text, output)

    def shutdown(self):
        """Ends whatever still runs in the prefix and removes the driver's files."""
        stop_wineserver(self.prefix)
        shutil.rmtree(self.work, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.shutdown()
