#!/usr/bin/env python3
"""The splash window under wine64 on an X server (run it under xvfb-run): progress drawn where
the layout puts it, the second-copy message, the hand-off's exact command line with the mutex
already released, and closing the window. Screenshots go to the artefacts directory.

  window_test.py --program autoupdate.exe --launcher TlmLauncher.exe --probe shell_probe.exe
                 --wine-prefix DIR --artefacts DIR [--port SERVER_PORT]
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from window_driver import (PortHolder, WindowDriver, light_pixels, near, pixel,  # noqa: E402
                           screenshot)

RES = os.path.abspath(os.path.join(HERE, "..", "..", "shell", "res"))
SECOND_COPY_TEXT = "程序不允许多开"

# The worker's notifications, as the window takes them.
HAND_OFF, PACKAGE, PERCENT = 0, 2, 3

failures = 0


def fail(message):
    global failures
    failures += 1
    print("FAIL: " + message)


def passed(message):
    print("ok: " + message)


def expect(condition, good, bad):
    if condition:
        passed(good)
    else:
        fail(bad)


def expect_pixel(what, shot, x, y, image, ix, iy):
    """The screenshot's pixel (x, y) looks like the artwork's pixel (ix, iy) over black."""
    got = pixel(shot, x, y)
    want = pixel(os.path.join(RES, image), ix, iy, over_black=True)
    expect(near(got, want), "%s %s" % (what, got),
           "%s: pixel (%d,%d) is %s, expected %s" % (what, x, y, got, want))


def read_record(path, seconds=10):
    """The stand-in launcher's record (its command line and the mutex's state), or None when it
    was not started."""
    deadline = time.time() + seconds
    while not os.path.exists(path):
        if time.time() >= deadline:
            return None
        time.sleep(0.1)
    time.sleep(0.2)
    with open(path, "rb") as f:
        return f.read()


def remove(path):
    if os.path.exists(path):
        os.remove(path)


def main():
    parser = argparse.ArgumentParser()
    for name in ("program", "launcher", "probe", "wine-prefix", "artefacts"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--port", type=int, default=8080,
                        help="the update server's port compiled into the program")
    args = parser.parse_args()

    # The program fetches its configuration from the update server's port. Hold that port with
    # a listener that never answers, so that no server there starts an update run meanwhile (a
    # busy port is waited for).
    holder = PortHolder(args.port)
    if not holder.held:
        print("FAIL: port %d stayed busy" % args.port)
        return 1
    work = tempfile.mkdtemp(prefix="autoupdate-window-test-")
    driver = WindowDriver(args.wine_prefix, args.probe)
    try:
        app = os.path.join(work, "app")
        os.makedirs(app)
        shutil.copy2(args.program, os.path.join(app, "autoupdate.exe"))
        shutil.copy2(args.launcher, os.path.join(app, "TlmLauncher.exe"))
        check_window(driver, os.path.join(app, "autoupdate.exe"),
                     os.path.join(app, "TlmLauncher.record"), args.artefacts)
    finally:
        driver.shutdown()
        holder.release()
        shutil.rmtree(work, ignore_errors=True)
    print("window_test: %d failures" % failures)
    return 1 if failures else 0


def shoot(artefacts, name):
    path = screenshot(os.path.join(artefacts, name))
    print("screenshot: " + path)
    return path


def check_window(driver, app, record, artefacts):
    # --- first copy, with a parameter of blanks and quotation marks
    param = r'--zone=3 "Player One"  x\y "'
    window = driver.start(app, param)
    if not window.shown:
        fail("the window did not appear: " + window.detail)
        return
    passed("window shown")
    rect = driver.rect()
    if rect is None:
        fail("no window rectangle")
        return
    width, height = rect.right - rect.left, rect.bottom - rect.top
    expect((width, height) == (520, 380), "window 520 x 380", "window is %d x %d" % (width, height))

    # Mid-transfer: 4 packages, the second at 50 %.
    driver.post(PACKAGE, (4 << 16) | 2)
    driver.post(PERCENT, 50)
    shot = shoot(artefacts, "window-mid-transfer.png")
    left, top = rect.left, rect.top
    x0 = (rect.client_width - 360) // 2 + 5
    fill1 = 114
    fill2 = 112
    for what, x, y, image, ix, iy in [
            ("logo", 68 + 120, 60, "logo.png", 120, 60),
            ("logo title", 68 + 200, 50, "logo.png", 200, 50),
            ("overall trough rim", x0 + 180, 170 + 2, "overall_frame.png", 180, 2),
            ("overall trough channel beyond the tip", x0 + 28 + fill1 + 60, 183,
             "overall_frame.png", 28 + fill1 + 60, 13),
            ("overall fill", x0 + 28 + fill1 // 2, 182, "overall_fill.png", 100, 2),
            ("package trough rim", x0 + 40 + 140, 195 + 2, "package_frame.png", 140, 2),
            ("package fill", x0 + 67 + fill2 // 2, 204, "package_fill.png", 50, 1),
            ("package channel beyond the fill", x0 + 67 + fill2 + 20, 204,
             "package_frame.png", 27 + fill2 + 20, 9)]:
        expect_pixel(what, shot, left + x, top + y, image, ix, iy)
    # The progress label "进度: 2 / 4    50%" lies in its band below the bars: some light pixels.
    light = light_pixels(shot, left + x0, top + 218, 360, 26, threshold="60%")
    expect(light > 40, "progress label drawn (%d light pixels)" % light,
           "no progress label (%d light pixels)" % light)

    # A second copy: the message, then exit 0; the first copy stays.
    second = driver.second_copy(app)
    expect(second.caption == "ERROR", "second copy: caption ERROR",
           "second copy: %s" % second.output)
    expect(second.text == SECOND_COPY_TEXT, "second copy: string 107",
           "second copy text: %s" % second.output)
    expect(second.code == 0, "second copy exits with 0", "second copy exit: %s" % second.output)
    expect(driver.rect() is not None and window.running(), "first copy undisturbed",
           "first copy gone")

    # The last package at 100 %, then the hand-off.
    driver.post(PACKAGE, (4 << 16) | 4)
    driver.post(PERCENT, 100)
    shoot(artefacts, "window-complete.png")
    remove(record)
    driver.post(HAND_OFF, 0)
    code = window.wait(60)
    expect(code == 0 and not window.crashed, "exit 0 after the hand-off",
           "exit code after the hand-off: %s%s" % (code, ", crashed" if window.crashed else ""))
    got = read_record(record)
    expected = b"cmdline:TlmLauncher.exe " + param.encode() + b"\nmutex:free\n"
    expect(got == expected, "launcher command line exact, mutex released",
           "launcher record: %r, expected %r" % (got, expected))

    # No parameter: the launcher's command line is the name alone.
    window = driver.start(app, "")
    if window.shown:
        remove(record)
        driver.post(HAND_OFF, 0)
        code = window.wait(60)
        got = read_record(record)
        expect(got == b"cmdline:TlmLauncher.exe\nmutex:free\n" and code == 0
               and not window.crashed, "no parameter: TlmLauncher.exe alone",
               "no parameter: exit %s%s, record %r" % (code, ", crashed" if window.crashed
                                                      else "", got))
    else:
        fail("second start did not show the window: " + window.detail)

    # Closing the window (the system menu's close, as Alt+F4 gives, and WM_CLOSE): exit 0, no
    # launcher.
    for how in ("syscommand", "wm_close"):
        window = driver.start(app, "p")
        if not window.shown:
            fail("start for closing (%s): %s" % (how, window.detail))
            continue
        remove(record)
        driver.post(PACKAGE, (3 << 16) | 1)
        driver.post(PERCENT, 7)
        driver.close(syscommand=how == "syscommand")
        code = window.wait(60)
        time.sleep(0.5)
        started = os.path.exists(record)
        expect(code == 0 and not window.crashed and not started,
               "closed by %s: exit 0, launcher not started" % how,
               "closed by %s: exit %s%s, record %s" % (how, code, ", crashed" if window.crashed
                                                      else "", "present" if started else "absent"))


if __name__ == "__main__":
    sys.exit(main())
