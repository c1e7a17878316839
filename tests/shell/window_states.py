#!/usr/bin/env python3
"""The splash window in each state of a run, under wine64 on an X server (run it under
xvfb-run), against a scripted server on the update server's port: loading, loading after failed
attempts with the countdown to the next one, waiting for another update, downloading with its
speed, installing, waiting for a file that another program holds, the configuration failure, a
download failure, a file held all along, a release the server does not have, a server that does
not answer, a folder of the player's where the update writes, a release that needs a newer
updater, a folder the program may not write, a launcher that does not start, and the hand-off
when done. A failed run's panel carries its controls: retry starts the run again, close ends the
program. Each state is photographed into the artefacts directory and its pixels checked: the
text band holds text where the state has some, the bars are there when the state has them. The
window also keeps its size.

  window_states.py --program autoupdate.exe --launcher TlmLauncher.exe --probe shell_probe.exe
                   --hold hold_file.exe --wine-prefix DIR --artefacts DIR [--port SERVER_PORT]
"""
import argparse
import os
import random
import subprocess
import shutil
import socket
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "update", "e2e"))
from run_e2e import CHANNEL, log_receiver, pack  # noqa: E402
from window_driver import (Holder, WindowDriver, light_pixels, near, pixel,  # noqa: E402
                           screenshot, wait_port_free)

RES = os.path.abspath(os.path.join(HERE, "..", "..", "shell", "res"))
CONFIG = "/%s/config.xml" % CHANNEL
MANIFEST = "/%s/v1/s3ver.dat" % CHANNEL
PACKAGE = "/%s/v1/data/item.bin" % CHANNEL
PACKAGE_PATH, INSTALL = 2, 104
# Sizing hit-test codes: HTLEFT (10) to HTBOTTOMRIGHT (17).
SIZING_HITS = range(10, 18)

failures = 0


def fail(message):
    global failures
    failures += 1
    print("FAIL: " + message)


def expect(condition, good, bad):
    if condition:
        print("ok: " + good)
    else:
        fail(bad)


# ---- the scripted server ---------------------------------------------------------------------

class Route:
    """How the server answers a path: a body at a rate (bytes a second, None: at once), a 404,
    a connection closed without an answer (`hang_up`), or silence until the server stops."""

    def __init__(self, body=None, rate=None, missing=False, hang_up=False):
        self.body = body
        self.rate = rate
        self.missing = missing
        self.hang_up = hang_up


class StateServer:
    """Listens on 127.0.0.1:port; closes the first `drop` connections at once, then answers each
    request by its path's Route (unknown paths get silence)."""

    def __init__(self, port, routes, drop=0):
        self.routes = routes
        self.drop = drop
        self.connections = 0
        self.paths = []
        self.stopping = threading.Event()
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(16)
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn = self.listener.accept()[0]
            except OSError:
                return
            self.connections += 1
            if self.connections <= self.drop:
                conn.close()
                continue
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        try:
            head = b""
            while b"\r\n\r\n" not in head:
                data = conn.recv(4096)
                if not data:
                    return
                head += data
            path = head.split(b" ")[1].decode("latin-1")
            self.paths.append(path)
            route = self.routes.get(path)
            if route is None:
                self.stopping.wait()
            elif route.hang_up:
                pass
            elif route.missing:
                conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            else:
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(route.body))
                step = 4096
                for at in range(0, len(route.body), step):
                    if self.stopping.is_set():
                        return
                    conn.sendall(route.body[at:at + step])
                    if route.rate:
                        time.sleep(step / route.rate)
        except OSError:
            pass
        finally:
            conn.close()

    def wait_for(self, condition, seconds=60):
        deadline = time.time() + seconds
        while not condition():
            if time.time() >= deadline:
                return False
            time.sleep(0.1)
        return True

    def stop(self):
        self.stopping.set()
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def release_routes(content, attributes=""):
    """Release v1 of one item, data/item.bin installed as item.bin, with more `attributes` on
    its manifest entry."""
    config = ('<?xml version="1.0"?>\n<s3config><filever><version id="v1"/></filever>'
              '</s3config>\n').encode()
    manifest = ('<?xml version="1.0"?>\n<s3ver><programe>\n<file name="item" ver="1" '
                'file="data/item.bin"%s/>\n</programe></s3ver>\n' % attributes).encode()
    return {CONFIG: Route(config), MANIFEST: Route(manifest), PACKAGE: Route(pack(content))}


# ---- what the picture shows ------------------------------------------------------------------

class Picture:
    """A screenshot of the window, read at the window's places."""

    def __init__(self, path, rect):
        self.path = path
        self.left, self.top = rect.left, rect.top
        self.x0 = (rect.client_width - 360) // 2 + 5

    def at(self, x, y):
        return pixel(self.path, self.left + x, self.top + y)

    def like_artwork(self, x, y, image, ix, iy):
        return near(self.at(x, y), pixel(os.path.join(RES, image), ix, iy, over_black=True))

    def light(self, dy, height, threshold="55%"):
        """Light pixels in the text band's rows dy .. dy + height (from the band's top)."""
        return light_pixels(self.path, self.left + self.x0, self.top + 218 + dy, 360, height,
                            threshold)

    def band(self, dy, height):
        """The text band's rows dy .. dy + height as grey bytes."""
        return subprocess.run(["convert", self.path, "-crop", "360x%d+%d+%d" % (
            height, self.left + self.x0, self.top + 218 + dy), "+repage", "-colorspace", "gray",
            "-depth", "8", "gray:-"], stdout=subprocess.PIPE, check=True).stdout

    def bars(self):
        """Whether both troughs show their rims."""
        return (self.like_artwork(self.x0 + 180, 172, "overall_frame.png", 180, 2) and
                self.like_artwork(self.x0 + 180, 197, "package_frame.png", 140, 2))

    def no_bars(self):
        """Whether the troughs' places are empty (transparent shows black here)."""
        return all(near(self.at(self.x0 + dx, y), (0, 0, 0), 8)
                   for dx, y in ((180, 172), (180, 197), (40, 183), (300, 183)))

    def logo(self):
        return self.like_artwork(68 + 200, 50, "logo.png", 200, 50)

    def control(self, which):
        """Where a failed run's control is (window pixels): retry or close; the plate's colour
        at its left end shows whether it is drawn."""
        x = self.x0 + (360 - 2 * 88 - 16) // 2 + (0 if which == "retry" else 88 + 16)
        return x + 44, 218 + 44 + (34 - 24) // 2 - 2 + 12

    def has_control(self, which):
        x, y = self.control(which)
        return near(self.at(x - 38, y), (0x4A, 0x32, 0x20), 12)


def shoot(driver, artefacts, name, settle=0.7):
    rect = driver.rect()
    path = screenshot(os.path.join(artefacts, name), settle=settle)
    print("screenshot: " + path)
    return Picture(path, rect) if rect is not None else None


def check_failure(picture, what):
    """A failed run: the error text on its panel, and both controls below it."""
    light = picture.light(0, 44, "60%")
    expect(light > 40, "%s: error text drawn (%d light pixels)" % (what, light),
           "%s: no error text (%d light pixels)" % (what, light))
    expect(picture.has_control("retry") and picture.has_control("close"),
           "%s: retry and close controls drawn" % what, "%s: controls missing" % what)


def check_text(picture, what, first, second):
    """The band's first line (rows 0-21) and second line (rows 22-43) drawn or empty."""
    one = picture.light(0, 22)
    two = picture.light(22, 22)
    expect((one > 40) == first, "%s: first line %s (%d light pixels)" %
           (what, "drawn" if first else "empty", one),
           "%s: first line has %d light pixels" % (what, one))
    expect((two > 30) == second and (second or two == 0),
           "%s: second line %s (%d light pixels)" % (what, "drawn" if second else "empty", two),
           "%s: second line has %d light pixels" % (what, two))


# ---- the states ------------------------------------------------------------------------------

def start(driver, app):
    window = driver.start(app, "state")
    if not window.shown:
        fail("the window did not appear: " + window.detail)
        return None
    return window


def close(driver, window, what):
    driver.close()
    code = window.wait(60)
    expect(code == 0 and not window.crashed, "%s: closed, exit 0" % what,
           "%s: exit %s%s" % (what, code, ", crashed" if window.crashed else ""))


def state_loading_and_installing(driver, app, artefacts, port):
    with StateServer(port, {}) as server:
        window = start(driver, app)
        if window is None:
            return
        server.wait_for(lambda: server.connections >= 1)
        shot = shoot(driver, artefacts, "state-loading.png")
        expect(shot.logo(), "loading: logo", "loading: no logo")
        expect(shot.no_bars(), "loading: no bars", "loading: bars drawn")
        check_text(shot, "loading", True, False)

        rect = driver.rect()
        size = (rect.right - rect.left, rect.bottom - rect.top)
        hits = [driver.hit_test(x, y) for x, y in ((0, 190), (size[0] - 1, size[1] - 1),
                                                   (260, size[1] - 1), (size[0] - 1, 0))]
        expect(not any(h in SIZING_HITS for h in hits), "no sizing border answers %s" % hits,
               "sizing borders answer: %s" % hits)
        driver.maximize()
        after = driver.rect()
        expect(after is not None and after[:4] == rect[:4],
               "maximising keeps 520 x 380 in place", "after maximising: %s, before %s" %
               (after, rect))

        # The widest figures there are: the text stays inside its band.
        driver.post(PACKAGE_PATH, (65535 << 16) | 65535)
        driver.post(3, 100)
        driver.post(102, 2147483647)
        driver.post(103, 2147483647)
        shot = shoot(driver, artefacts, "state-widest-figures.png")
        check_text(shot, "widest figures", True, True)
        outside = [shot.at(x, y) for x in (shot.x0 - 6, shot.x0 + 366) for y in (225, 240, 255)]
        outside += [shot.at(shot.x0 + dx, 213) for dx in (20, 180, 340)]
        expect(all(near(p, (0, 0, 0), 8) for p in outside), "widest figures: nothing outside "
               "the band", "widest figures: drawn outside the band: %s" % outside)

        # The installs after the downloads: the overall bar counts the items installed.
        driver.post(PACKAGE_PATH, (4 << 16) | 4)
        driver.post(3, 100)
        driver.post(INSTALL, (4 << 16) | 2)
        shot = shoot(driver, artefacts, "state-installing.png")
        x0 = shot.x0
        expect(shot.bars(), "installing: bars", "installing: no bars")
        expect(shot.like_artwork(x0 + 28 + 40, 182, "overall_fill.png", 40, 2),
               "installing: one item of four filled", "installing: overall fill missing")
        expect(shot.like_artwork(x0 + 28 + 76 + 60, 183, "overall_frame.png", 28 + 76 + 60, 13),
               "installing: the rest of the overall channel empty, the downloads' fill gone",
               "installing: overall channel at %s" % (shot.at(x0 + 28 + 76 + 60, 183),))
        expect(shot.like_artwork(x0 + 67 + 20, 204, "package_frame.png", 27 + 20, 9),
               "installing: package channel empty", "installing: package channel filled")
        check_text(shot, "installing", True, False)
        close(driver, window, "installing")


def state_attempts(driver, app, artefacts, port):
    """A server that drops every connection: the second line counts the attempts, and between
    them the seconds to the next one, counting down."""
    with StateServer(port, {}, drop=1000) as server:
        window = start(driver, app)
        if window is None:
            return
        expect(server.wait_for(lambda: server.connections >= 4), "three attempts dropped",
               "only %d connections" % server.connections)
        shot = shoot(driver, artefacts, "state-loading-attempts.png")
        expect(shot.no_bars(), "attempts: no bars", "attempts: bars drawn")
        check_text(shot, "loading after failed attempts", True, True)
        # From the fifth failure on the pause is of seconds.
        expect(server.wait_for(lambda: server.connections >= 5), "five attempts dropped",
               "only %d connections" % server.connections)
        time.sleep(0.3)
        shot = shoot(driver, artefacts, "state-retry-countdown.png")
        check_text(shot, "retry countdown", True, True)
        # The seconds left go down while the window waits: the second line changes.
        later = shoot(driver, artefacts, "state-retry-countdown-later.png", settle=1.2)
        expect(shot.band(22, 22) != later.band(22, 22), "retry countdown: the line counts",
               "retry countdown: the second line stayed as it was")
        close(driver, window, "attempts")


def state_download_and_done(driver, app, artefacts, port, record):
    content = random.Random(7).randbytes(900000)
    routes = release_routes(content)
    routes[PACKAGE].rate = 200000
    with StateServer(port, routes) as server:
        window = start(driver, app)
        if window is None:
            return
        expect(server.wait_for(lambda: PACKAGE in server.paths), "package requested",
               "no package request: %s" % server.paths)
        time.sleep(1.5)
        rect = driver.rect()
        shot = shoot(driver, artefacts, "state-downloading.png")
        expect(shot.bars(), "downloading: bars", "downloading: no bars")
        check_text(shot, "downloading", True, True)
        # The run ends by itself: the install, then the hand-off closes the window.
        code = window.wait(90)
        expect(code == 0 and not window.crashed, "done: handed off, exit 0",
               "done: exit %s%s" % (code, ", crashed" if window.crashed else ""))
        expect(os.path.exists(record), "done: launcher started", "done: no launcher")
        gone = screenshot(os.path.join(artefacts, "state-done.png"), settle=0.7)
        print("screenshot: " + gone)
        picture = Picture(gone, rect)
        expect(not picture.logo() and picture.no_bars() and picture.light(0, 44, "30%") == 0,
               "done: the window is gone", "done: something still shows")
        installed = os.path.join(os.path.dirname(app), "item.bin")
        expect(os.path.exists(installed) and open(installed, "rb").read() == content,
               "done: item installed", "done: item missing or different")


def state_config_failed(driver, app, artefacts, port):
    with StateServer(port, {CONFIG: Route(missing=True)}) as server:
        window = start(driver, app)
        if window is None:
            return
        server.wait_for(lambda: CONFIG in server.paths)
        shot = shoot(driver, artefacts, "state-config-failed.png")
        expect(shot.no_bars(), "configuration failed: no bars", "configuration failed: bars")
        check_failure(shot, "configuration failed")
        time.sleep(1)
        expect(window.running(), "configuration failed: the window stays",
               "configuration failed: the window went away")
        # The panel's close control ends the program as closing the window does.
        driver.click(*shot.control("close"))
        code = window.wait(60)
        expect(code == 0 and not window.crashed, "configuration failed: the close control "
               "ended the program, exit 0", "configuration failed: exit %s after the close "
               "control" % code)


def state_download_failed(driver, app, artefacts, port):
    routes = release_routes(b"x" * 1000)
    routes[PACKAGE] = Route(missing=True)
    with StateServer(port, routes) as server:
        window = start(driver, app)
        if window is None:
            return
        server.wait_for(lambda: PACKAGE in server.paths)
        shot = shoot(driver, artefacts, "state-download-failed.png")
        expect(shot.bars(), "download failed: bars stay", "download failed: no bars")
        check_failure(shot, "download failed")
        time.sleep(1)
        expect(window.running(), "download failed: the window stays",
               "download failed: the window went away")
        close(driver, window, "download failed")


def logged(line, progress=None, seconds=60):
    """Waits until a log datagram carries `line` (the program sends each record at once), for
    as long as `progress()` (when given) keeps changing within `seconds`, or `seconds` in all
    without it."""
    receiver = log_receiver()
    last = progress() if progress else None
    deadline = time.time() + seconds
    while time.time() < deadline:
        if any(line in r.decode("latin-1") for r in receiver.records):
            return True
        if progress and progress() != last:
            last = progress()
            deadline = time.time() + seconds
        time.sleep(0.1)
    return False


def forget_log():
    del log_receiver().records[:]


def install_dir(app):
    return os.path.dirname(app)


def clean_install(app):
    """Leaves the program, the stand-in launcher and nothing else in its folder."""
    folder = install_dir(app)
    for name in os.listdir(folder):
        if name.lower() not in ("autoupdate.exe", "tlmlauncher.exe"):
            path = os.path.join(folder, name)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)


def state_waiting_for_lock(driver, app, artefacts, port, hold, record):
    """Another update of the game holds the installation's lock: the window says so, and the
    run goes on when it is let go."""
    clean_install(app)
    content = b"after the other update\n" * 100
    with StateServer(port, release_routes(content)) as server:
        with Holder(driver, hold, os.path.join(install_dir(app), "autoupdate.lock"),
                    lock=True) as holder:
            expect(holder.held, "lock held by another update", "lock: " + holder.said)
            window = start(driver, app)
            if window is None:
                return
            expect(server.wait_for(lambda: CONFIG in server.paths), "configuration fetched",
                   "no configuration request")
            shot = shoot(driver, artefacts, "state-waiting-for-lock.png")
            check_text(shot, "waiting for the lock", True, False)
            expect(MANIFEST not in server.paths, "nothing fetched while the lock is held",
                   "the manifest was fetched while the lock was held")
            holder.release()
            code = window.wait(90)
        expect(code == 0 and os.path.exists(record), "lock let go: the run went on, handed off",
               "lock let go: exit %s" % code)


def installed_item(app):
    """A clean installation with an older item.bin, the file the game will hold: its path."""
    clean_install(app)
    target = os.path.join(install_dir(app), "item.bin")
    with open(target, "wb") as f:
        f.write(b"the old item")
    return target


def state_waiting_for_file(driver, app, artefacts, port, hold, record):
    """The game holds the file that the install replaces: the window names it while the run
    waits, and the install goes on once the game lets go."""
    target = installed_item(app)
    content = random.Random(3).randbytes(50000)
    forget_log()
    with StateServer(port, release_routes(content)):
        with Holder(driver, hold, target) as holder:
            expect(holder.held, "item held", "item: " + holder.said)
            window = start(driver, app)
            if window is None:
                return
            if not logged("item.bin is held by another program, waiting"):
                fail("no wait for the held file; the program %s; its log: %s" %
                     ("runs" if window.running() else window.exit_line() or "ended",
                      [r.decode("latin-1").strip() for r in log_receiver().records[-8:]]))
                window.kill()
                return
            print("ok: the run waits for the held file")
            shot = shoot(driver, artefacts, "state-waiting-for-file.png")
            if shot is None:
                fail("waiting for the file: no window to photograph")
                window.kill()
                return
            check_text(shot, "waiting for the file", True, True)
            expect(shot.bars(), "waiting for the file: bars", "waiting for the file: no bars")
            holder.release()
            code = window.wait(90)
        expect(code == 0 and os.path.exists(record), "file let go: installed, handed off",
               "file let go: exit %s" % code)
        expect(open(target, "rb").read() == content, "file let go: the new item in place",
               "file let go: the item was not replaced")


def state_file_in_use_then_retry(driver, app, artefacts, port, hold, record):
    """The game holds the file all along: the run fails with a text that names it; once the
    game is closed, the retry control runs the update again, which succeeds."""
    target = installed_item(app)
    content = random.Random(4).randbytes(50000)
    forget_log()
    with StateServer(port, release_routes(content)) as server:
        with Holder(driver, hold, target) as holder:
            window = start(driver, app)
            if window is None:
                return
            expect(logged("Open file ") and logged("item.bin err: system error"),
                   "the run gave up on the held file", "no failure logged")
            shot = shoot(driver, artefacts, "state-file-in-use.png")
            check_failure(shot, "file in use")
            expect(window.running(), "file in use: the window stays",
                   "file in use: the window went away")
            holder.release()
        before = len(server.paths)
        driver.click(*shot.control("retry"))
        expect(server.wait_for(lambda: server.paths[before:].count(MANIFEST) == 1),
               "retry: the run started again", "retry: no new run: %s" % server.paths[before:])
        code = window.wait(90)
        expect(code == 0 and os.path.exists(record), "retry: installed, handed off",
               "retry: exit %s" % code)
        expect(open(target, "rb").read() == content, "retry: the new item in place",
               "retry: the item was not replaced")


def state_failure(driver, app, artefacts, port, name, routes, what, line, prepare=None,
                  two_lines=False):
    """A run that fails before it installs anything, photographed with its text and controls
    once the failure's log `line` has come, then closed. With `two_lines` the text is one too
    wide for a line: its second line must be drawn, not cut off."""
    clean_install(app)
    forget_log()
    undo = prepare() if prepare else None
    try:
        with StateServer(port, routes) as server:
            window = start(driver, app)
            if window is None:
                return
            # Each attempt, after its pause, is progress.
            expect(logged(line, lambda: server.connections), "%s: %s" % (what, line),
                   "%s: no %r logged" % (what, line))
            shot = shoot(driver, artefacts, name)
            check_failure(shot, what)
            if two_lines:
                check_text(shot, what, True, True)
                # A line cut at the panel's inner edge leaves ink right up to it.
                edge = light_pixels(shot.path, shot.left + shot.x0 + 335, shot.top + 218, 17, 44)
                expect(edge == 0, "%s: no line cut at the edge" % what,
                       "%s: %d light pixels at the panel's edge: a line cut off" % (what, edge))
            close(driver, window, what)
    finally:
        if undo:
            undo()


def state_launch_error(driver, app, artefacts, port, record):
    """The update installs, but the launcher is missing: the window stays with the text that
    names it."""
    clean_install(app)
    launcher = os.path.join(install_dir(app), "TlmLauncher.exe")
    kept = launcher + ".kept"
    os.rename(launcher, kept)
    forget_log()
    try:
        with StateServer(port, release_routes(b"the item\n" * 100)):
            window = start(driver, app)
            if window is None:
                return
            expect(logged("Start TlmLauncher.exe err"), "launch error: logged",
                   "launch error: no log line")
            shot = shoot(driver, artefacts, "state-launch-error.png")
            check_failure(shot, "launch error")
            close(driver, window, "launch error")
    finally:
        os.rename(kept, launcher)


def folder_in_the_way(path):
    """The player's folder, with a file of the player's in it, where the item installs; the
    undo."""
    os.makedirs(path)
    with open(os.path.join(path, "mine.txt"), "wb") as f:
        f.write(b"the player's")
    return lambda: shutil.rmtree(path)


def immutable(path):
    """Makes the folder such that nobody, root included, may create anything in it; the undo."""
    subprocess.run(["chattr", "+i", path], check=True)
    return lambda: subprocess.run(["chattr", "-i", path], check=True)


def main():
    parser = argparse.ArgumentParser()
    for name in ("program", "launcher", "probe", "hold", "wine-prefix", "artefacts"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--port", type=int, default=8080,
                        help="the update server's port compiled into the program")
    parser.add_argument("--only", default="",
                        help="run only the states whose names hold this text")
    args = parser.parse_args()
    if not wait_port_free(args.port, 240):
        print("FAIL: port %d stayed busy" % args.port)
        return 1
    work = tempfile.mkdtemp(prefix="autoupdate-window-states-")
    driver = WindowDriver(args.wine_prefix, args.probe)
    try:
        app_dir = os.path.join(work, "app")
        os.makedirs(app_dir)
        app = os.path.join(app_dir, "autoupdate.exe")
        shutil.copy2(args.program, app)
        shutil.copy2(args.launcher, os.path.join(app_dir, "TlmLauncher.exe"))
        record = os.path.join(app_dir, "TlmLauncher.record")
        a, port, hold = args.artefacts, args.port, args.hold
        item = os.path.join(app_dir, "item.bin")
        in_the_way = lambda: folder_in_the_way(item)  # noqa: E731
        too_large = release_routes(b"x", ' size="20" sha256="%s" target-size="%d" '
                                   'target-sha256="%s"' % ("a" * 64, 1 << 40, "b" * 64))
        not_found = release_routes(b"x")
        not_found[MANIFEST] = Route(missing=True)
        no_answer = release_routes(b"x")
        no_answer[MANIFEST] = Route(hang_up=True)
        states = [
            ("loading", lambda: state_loading_and_installing(driver, app, a, port)),
            ("attempts", lambda: state_attempts(driver, app, a, port)),
            ("config-failed", lambda: state_config_failed(driver, app, a, port)),
            ("download-failed", lambda: state_download_failed(driver, app, a, port)),
            ("done", lambda: state_download_and_done(driver, app, a, port, record)),
            ("waiting-for-lock", lambda: state_waiting_for_lock(driver, app, a, port, hold,
                                                                record)),
            ("waiting-for-file", lambda: state_waiting_for_file(driver, app, a, port, hold,
                                                                record)),
            ("file-in-use", lambda: state_file_in_use_then_retry(driver, app, a, port, hold,
                                                                 record)),
            ("release-not-found", lambda: state_failure(
                driver, app, a, port, "state-release-not-found.png", not_found,
                "release not found", "Get config file err")),
            ("server-unreachable", lambda: state_failure(
                driver, app, a, port, "state-server-unreachable.png", no_answer,
                "server unreachable", "Get config file err")),
            ("launch-error", lambda: state_launch_error(driver, app, a, port, record)),
            ("path-in-the-way", lambda: state_failure(
                driver, app, a, port, "state-path-in-the-way.png", release_routes(b"x"),
                "path in the way", "is in the way of the update", prepare=in_the_way)),
            ("updater-too-old", lambda: state_failure(
                driver, app, a, port, "state-updater-too-old.png", too_large,
                "updater too old", "at or above this build's largest file", two_lines=True)),
            ("no-permission", lambda: state_failure(
                driver, app, a, port, "state-no-permission.png", release_routes(b"x"),
                "no permission", "Create staging folder",
                prepare=lambda: immutable(install_dir(app)))),
        ]
        for name, run in states:
            if args.only in name:
                run()
    finally:
        driver.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    print("window_states: %d failures" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
