#!/usr/bin/env python3
"""autoupdate.exe, window and all, against nginx under wine64 on an X server (run it under
xvfb-run). Builds on the server trees, nginx fixture, cutting proxy and window-program adapter
of the engine's end-to-end driver; the program's host is compiled in, so the server listens on
its port.

  window_e2e.py --program autoupdate.exe --launcher TlmLauncher.exe --probe shell_probe.exe
                --wine-prefix DIR --plugin plugin_ok.dll --host 127.0.0.1:PORT
                --fixture NGINX_FIXTURE --artefacts DIR SCENARIO
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "update", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import run_e2e as e2e  # noqa: E402
from run_e2e import (CHANNEL, CuttingProxy, Install, Nginx, Tree, check,  # noqa: E402
                     check_installed, free_port, packages_fetched, sample_items)
import window_driver  # noqa: E402
from window_driver import light_pixels, near, pixel  # noqa: E402

SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
RES = os.path.join(SOURCE, "shell", "res")
ARGS = None


def window_rect():
    rect = e2e.PROGRAM.driver.rect()
    check(rect is not None, "no window rectangle")
    return rect.left, rect.top, rect.client_width


def screenshot(name):
    path = window_driver.screenshot(os.path.join(ARGS.artefacts, name), settle=0.7)
    print("screenshot: " + path)
    return path


def close_proxy(proxy):
    """Stops the proxy's listener at once (a plain close leaves its accept() waiting)."""
    try:
        proxy.listener.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    proxy.close()


def expect_pixel(what, shot, x, y, image, ix, iy):
    got = pixel(shot, x, y)
    want = pixel(os.path.join(RES, image), ix, iy, over_black=True)
    check(near(got, want), "%s: pixel (%d,%d) is %s, expected %s" % (what, x, y, got, want))
    print("ok: %s %s" % (what, got))


def check_picture(shot, bars=True):
    left, top, client = window_rect()
    x0 = (client - 360) // 2 + 5
    expect_pixel("logo", shot, left + 68 + 200, top + 50, "logo.png", 200, 50)
    if bars:
        expect_pixel("overall trough rim", shot, left + x0 + 180, top + 172, "overall_frame.png",
                     180, 2)
        expect_pixel("overall fill", shot, left + x0 + 28 + 20, top + 182, "overall_fill.png",
                     20, 2)
        expect_pixel("package trough rim", shot, left + x0 + 180, top + 197, "package_frame.png",
                     140, 2)
    return left, top, x0


# ---- scenarios ---------------------------------------------------------------------------

def scenario_update(work, port):
    """A whole update with the window up, the hand-off with and without a parameter."""
    tree = Tree(os.path.join(work, "root"))
    items = sample_items()
    tree.publish("v1", items)
    install = Install(work)
    parameter = '-login user "x y"  "a\\"b" '
    with Nginx(work, tree.root, port) as nginx:
        r = install.run([parameter])
        check(r.handed_off, r.detail)
        check_installed(install, items)
        # Read from the stand-in's record, which also tells that the mutex was released.
        check(install.launcher_args() == [parameter], "launcher %r" % install.launcher_args())
        log = install.log()
        check("PARAM: " + parameter in log and "New Param: " + parameter in log,
              "PARAM and New Param: " + log)
        nginx.clear_log()
        check(install.run([]).handed_off, "second run")
        check(install.launcher_args() == [], "no parameter: %r" % install.launcher_args())
        check(packages_fetched(nginx) == [], "the second run fetched packages")
    print("ok: update, hand-off exact, mutex released")


def scenario_close(work, port):
    """Mid-transfer screenshot, then the window closed during the download; the next run
    repairs the installation."""
    tree = Tree(os.path.join(work, "root"))
    items = sample_items(3)
    tree.publish("v1", items)
    install = Install(work)
    upstream = free_port()
    with Nginx(work, tree.root, upstream):
        proxy = CuttingProxy(port, upstream, "/%s/v1/data/item2.bin" % CHANNEL, 12000,
                             stall=True)
        try:
            run = install.start([])
            check(proxy.stalled.wait(60), "the transfer reached the held package")
            shot = screenshot("e2e-mid-transfer.png")
            left, top, x0 = check_picture(shot)
            # Package 3 of 3 started: two thirds of the overall fill at least, and the
            # channel still dark near its end.
            expect_pixel("overall fill at two thirds", shot, left + x0 + 28 + 190, top + 182,
                         "overall_fill.png", 190, 2)
            expect_pixel("overall channel near its end", shot, left + x0 + 28 + 300, top + 183,
                         "overall_frame.png", 28 + 300, 13)
            check(light_pixels(shot, left + x0, top + 218, 360, 24, threshold="55%") > 40,
                  "progress label")
            clean, detail = e2e.PROGRAM.interrupt(run)
            check(clean, "closed: " + detail)
            check(install.launcher_args(timeout=1) is None, "the launcher was started")
            check(not os.path.exists(install.path("s3ver.dat")), "a local manifest was written")
        finally:
            close_proxy(proxy)
        proxy = CuttingProxy(port, upstream)
        try:
            check(install.run(["again"]).handed_off, "the repairing run")
            check_installed(install, items)
            check(install.launcher_args() == ["again"], "launcher after the repair")
        finally:
            close_proxy(proxy)
    print("ok: closed mid-transfer, repaired by the next run")


def scenario_error(work, port):
    """A failed download: the error text below the bars, the window stays until closed."""
    tree = Tree(os.path.join(work, "root"))
    items = sample_items(3)
    tree.publish("v1", items)
    os.remove(os.path.join(tree.root, CHANNEL, "v1", items[1]["file"]))
    install = Install(work)
    with Nginx(work, tree.root, port):
        run = install.start(["p"])
        # The log file is written out when the process ends, but the failure's record reaches
        # the log server at once; the error text is drawn right after it.
        deadline = time.time() + 60
        while not run.logged("install file item item1 err"):
            check(time.time() < deadline, "the failure was not logged")
            time.sleep(0.1)
        shot = screenshot("e2e-error.png")
        left, top, x0 = check_picture(shot)
        check(light_pixels(shot, left + x0, top + 218, 360, 44, threshold="55%") > 40,
              "error text drawn")
        check(run.proc.poll() is None, "the window stays open after the error")
        check(e2e.PROGRAM.driver.close(syscommand=True), "no window to close")
        code, crashed = e2e.PROGRAM.ended(run)
        check(code == 0 and not crashed, "exit code %s, crashed %s" % (code, crashed))
        check(install.launcher_args(timeout=1) is None, "the launcher was started after an error")
        check("install file item item1 err" in install.log(), "log: " + install.log())
    print("ok: error shown, window closed by the user")


def scenario_resume_plugin(work, port):
    """A transfer cut off mid-package resumes with a range request; a plug-in DLL registers."""
    tree = Tree(os.path.join(work, "root"))
    with open(ARGS.plugin, "rb") as f:
        items = sample_items(3) + [{"name": "candle", "ver": 1, "file": "plugins/candle.dll",
                                    "path": "plugins", "init": True, "content": f.read()}]
    tree.publish("v1", items)
    install = Install(work)
    upstream = free_port()
    mark = os.path.join(work, "mark.txt")
    with Nginx(work, tree.root, upstream):
        proxy = CuttingProxy(port, upstream, "/%s/v1/data/item2.bin" % CHANNEL, 10000)
        try:
            r = install.run([], env={"AU_PLUGIN_MARK": mark})
            check(r.handed_off, r.detail)
        finally:
            close_proxy(proxy)
    check_installed(install, items)
    check(len([h for h in proxy.heads if "Range: bytes=10000-" in h]) == 1,
          "one resumed request: %s" % proxy.heads)
    check(os.path.exists(mark) and open(mark).read() == "registered\n", "the plug-in registered")
    check(install.launcher_args() == [], "hand-off")
    print("ok: resumed transfer, plug-in registered")


SCENARIOS = {name[len("scenario_"):]: fn for name, fn in list(globals().items())
             if name.startswith("scenario_")}


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("program", "launcher", "probe", "wine-prefix", "plugin", "host", "fixture",
                 "artefacts"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    ARGS = parser.parse_args()
    ARGS.artefacts = os.path.abspath(ARGS.artefacts)
    e2e.ARGS = argparse.Namespace(fixture=ARGS.fixture, program=ARGS.program,
                                  launcher=ARGS.launcher, probe=ARGS.probe,
                                  wine_prefix=ARGS.wine_prefix)
    e2e.PROGRAM = e2e.WindowProgram()
    port = int(ARGS.host.rsplit(":", 1)[1]) if ":" in ARGS.host else 80
    # Another test run on this machine may hold the server's port: wait for it.
    window_driver.wait_port_free(port, 240)
    work = tempfile.mkdtemp(prefix="autoupdate-window-e2e-")
    try:
        SCENARIOS[ARGS.scenario](work, port)
    finally:
        subprocess.run([ARGS.fixture, "stop", os.path.join(work, "nginx")], check=False)
        e2e.PROGRAM.driver.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    print("ok: " + ARGS.scenario)


if __name__ == "__main__":
    main()
