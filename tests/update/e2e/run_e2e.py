#!/usr/bin/env python3
"""End-to-end scenarios of the updater against nginx serving published trees.

Each scenario gets its own install directory holding a copy of the program and a stand-in
"TlmLauncher.exe" that records its arguments. The program has the update server's host
compiled in, so nginx (or the cutting proxy in front of it) listens on that host's port.

  run_e2e.py --program PATH --publish AUTOUPDATE_PUBLISH --host 127.0.0.1:PORT
             --plugins DIR --fixture NGINX_FIXTURE
             [--probe shell_probe.exe --launcher TlmLauncher.exe --hold hold_file.exe
              --wine-prefix DIR] SCENARIO
With --probe the program is the Windows window program, run under wine64 (on an X server:
start the driver under xvfb-run); the scenarios read its runs through the same adapter.
The release trees of the main paths are made by autoupdate-publish; the failure scenarios
write theirs directly (broken packages, hostile paths, bad configuration documents).
"""
import argparse
import gzip
import hashlib
import http.client
import json
import lzma
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import random
import re
import threading
import time
import urllib.parse

CHANNEL = "tlm/channels/qzqzClient"
STAGING = "autoupdate.staging"
# The update's own files beside the installed ones.
OWN_STATE = ("autoupdate.serial", "autoupdate.lock", "autoupdate.digests", "autoupdate.release")
SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
import window_driver  # noqa: E402
from window_driver import free_port  # noqa: E402

ARGS = None


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def pack(data):
    """One LZMA-Alone package with the content's size in its header."""
    raw = lzma.compress(data, format=lzma.FORMAT_ALONE, preset=6)
    return raw[:5] + struct.pack("<Q", len(data)) + raw[13:]


class Tree:
    """A server tree: config.xml naming the version folder, the manifest and the packages."""

    def __init__(self, root):
        self.root = root

    def publish(self, version_id, items, config=None):
        folder = os.path.join(self.root, CHANNEL, version_id)
        os.makedirs(folder, exist_ok=True)
        lines = ['<?xml version="1.0" encoding="utf-8"?>', "<s3ver>", "\t<programe>"]
        for it in items:
            attrs = 'name="%s" ver="%d" file="%s"' % (it["name"], it["ver"], it["file"])
            if it.get("path"):
                attrs += ' path="%s"' % it["path"]
            if it.get("init"):
                attrs += ' init="1"'
            lines.append("\t\t<file %s/>" % attrs)
            if "content" in it:
                target = os.path.join(folder, it["file"])
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as f:
                    f.write(it.get("package") or pack(it["content"]))
        lines += ["\t</programe>", "</s3ver>", ""]
        with open(os.path.join(folder, "s3ver.dat"), "w") as f:
            f.write("\n".join(lines))
        self.set_config(config if config is not None else
                        '<?xml version="1.0"?>\n<s3config>\n\t<filever>\n\t\t<version id="%s"/>'
                        "\n\t</filever>\n</s3config>\n" % version_id)

    def set_config(self, text):
        os.makedirs(os.path.join(self.root, CHANNEL), exist_ok=True)
        with open(os.path.join(self.root, CHANNEL, "config.xml"), "w") as f:
            f.write(text)


# The operators' server configurations, each used as it is in the repository.
HOSTING = os.path.join(SOURCE, "hosting")


class Nginx:
    """nginx from tests/support/nginx-fixture; with `hosting` it serves with the repository's
    hosting/nginx.conf instead of the tests' locations."""

    def __init__(self, work, root, port, hosting=False):
        self.dir = os.path.join(work, "nginx")
        self.root = root
        self.port = port
        self.hosting = hosting

    def __enter__(self):
        env = dict(os.environ)
        if self.hosting:
            env["NGINX_SITE"] = os.path.join(HOSTING, "nginx.conf")
        subprocess.run([ARGS.fixture, "start", self.dir, self.root, str(self.port)], check=True,
                       stdout=subprocess.DEVNULL, env=env)
        return self

    def __exit__(self, *exc):
        subprocess.run([ARGS.fixture, "stop", self.dir], check=False)

    def requests(self):
        """Paths requested so far, from the access log."""
        return [path for path, _, _ in self.answers()]

    def answers(self):
        """(path, status, connection) of each request so far, from the access log; the
        connection is known from nginx's log only (None elsewhere)."""
        answers = []
        try:
            with open(os.path.join(self.dir, "access.log")) as f:
                for line in f:
                    parts = line.split('"')
                    if len(parts) > 2 and " " in parts[1]:
                        after = parts[2].split()
                        connection = after[2] if len(after) > 2 and after[2][:1] == "c" else None
                        answers.append((parts[1].split(" ")[1], after[0] if after else "",
                                        connection))
        except FileNotFoundError:
            pass
        return answers

    def clear_log(self):
        open(os.path.join(self.dir, "access.log"), "w").close()
        subprocess.run(["kill", "-USR1", open(os.path.join(self.dir, "nginx.pid")).read().strip()])
        time.sleep(0.2)


class PackagedServer:
    """Apache httpd or lighttpd from their Debian packages, started on loopback (never the
    system service) with the repository's configuration for operators, included unchanged by
    an outer file in the work folder that sets what differs per site: the port, `root`, and
    where the server writes. Requests are read from its access log, as from nginx's."""

    def __init__(self, work, root, port):
        self.dir = os.path.join(work, self.name)
        self.root = root
        self.port = port
        self.proc = None

    def __enter__(self):
        os.makedirs(self.dir, exist_ok=True)
        # The server's workers may run as another user: the tree must be theirs to read.
        for folder in (os.path.dirname(self.dir), self.dir):
            os.chmod(folder, 0o755)
        conf = os.path.join(self.dir, self.name + ".conf")
        with open(conf, "w") as f:
            f.write(self.config())
        wait_port_free(self.port)
        self.proc = subprocess.Popen(self.command(conf), stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(self.dir, "stderr.log"), "w"))
        deadline = time.time() + 20
        while not window_driver.port_busy(self.port):
            check(self.proc.poll() is None and time.time() < deadline,
                  "%s did not start: %s" % (self.name, self.errors()))
            time.sleep(0.05)
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def errors(self):
        text = ""
        for name in ("stderr.log", "error.log"):
            try:
                text += open(os.path.join(self.dir, name)).read()
            except FileNotFoundError:
                pass
        return text

    def flush_log(self):
        """Has the server write the access-log lines it keeps (none here)."""

    def requests(self):
        return [path for path, _, _ in self.answers()]

    def answers(self):
        self.flush_log()
        return Nginx.answers(self)

    def clear_log(self):
        # The server appends to its log: what is written after the truncation lands at its
        # new end.
        self.flush_log()
        open(os.path.join(self.dir, "access.log"), "w").close()


# The modules that Debian's apache2 package enables, with their settings: among them
# mod_deflate, whose settings compress XML on the fly.
DEBIAN_APACHE_MODULES = ("mpm_event", "access_compat", "alias", "auth_basic", "authn_core",
                         "authn_file", "authz_core", "authz_host", "authz_user", "autoindex",
                         "deflate", "dir", "env", "filter", "mime", "negotiation", "reqtimeout",
                         "setenvif", "status")


class Apache(PackagedServer):
    """A virtual host as the README shows it, in a server with Debian's default modules and
    the two that hosting/apache.conf needs."""

    name = "apache"

    def command(self, conf):
        return ["/usr/sbin/apache2", "-f", conf, "-DFOREGROUND"]

    def config(self):
        available = "/etc/apache2/mods-available/"
        modules = DEBIAN_APACHE_MODULES + ("rewrite", "headers")
        # As Debian's apache2.conf: every module first, then their settings.
        lines = ["Include %s%s.load" % (available, m) for m in modules]
        lines += ["Include %s%s.conf" % (available, m) for m in modules
                  if os.path.exists(available + m + ".conf")]
        return "\n".join([
            'ServerRoot "%s"' % self.dir,
            "ServerName 127.0.0.1",
            "Listen 127.0.0.1:%d" % self.port,
            'PidFile "%s/httpd.pid"' % self.dir,
            'DefaultRuntimeDir "%s"' % self.dir,
            'ErrorLog "%s/error.log"' % self.dir,
            "User nobody",
            "Group nogroup"] + lines + [
            'LogFormat "%h %l %u %t \\"%r\\" %>s %b" common',
            'CustomLog "%s/access.log" common' % self.dir,
            "<Directory />",
            "    Require all denied",
            "</Directory>",
            "<VirtualHost 127.0.0.1:%d>" % self.port,
            "    ServerName 127.0.0.1",
            '    DocumentRoot "%s"' % self.root,
            '    <Directory "%s">' % self.root,
            "        Require all granted",
            "    </Directory>",
            '    Include "%s"' % os.path.join(HOSTING, "apache.conf"),
            "</VirtualHost>",
            ""])


class Lighttpd(PackagedServer):
    """A server of its own as the README shows it, with an access log."""

    name = "lighttpd"

    def flush_log(self):
        """lighttpd keeps access-log lines for seconds; a hang-up (its signal to reopen the
        logs) writes them. Done once the file stops growing."""
        self.proc.send_signal(signal.SIGHUP)
        log = os.path.join(self.dir, "access.log")
        size = -1
        while True:
            time.sleep(0.5)
            now = os.path.getsize(log) if os.path.exists(log) else 0
            if now == size:
                return
            size = now

    def command(self, conf):
        return ["/usr/sbin/lighttpd", "-D", "-f", conf]

    def config(self):
        cache = os.path.join(self.dir, "compress")
        os.makedirs(cache, exist_ok=True)
        return "\n".join([
            'server.document-root = "%s"' % self.root,
            'server.bind = "127.0.0.1"',
            "server.port = %d" % self.port,
            'server.errorlog = "%s/error.log"' % self.dir,
            'deflate.cache-dir = "%s"' % cache,
            'server.modules += ("mod_accesslog")',
            'accesslog.filename = "%s/access.log"' % self.dir,
            'accesslog.format = "%h %l %u %t \\"%r\\" %>s %b"',
            'include "%s"' % os.path.join(HOSTING, "lighttpd.conf"),
            ""])


SERVERS = {"nginx": Nginx, "apache": Apache, "lighttpd": Lighttpd}


def Server(work, root, port):
    """The web server the scenario runs against (--server)."""
    return SERVERS[ARGS.server](work, root, port)


def HostingServer(work, root, port):
    """The web server of --server with the repository's configuration for operators."""
    if ARGS.server == "nginx":
        return Nginx(work, root, port, hosting=True)
    return SERVERS[ARGS.server](work, root, port)


def request_path(path):
    """The bytes of a path escaped as the client escapes them."""
    return urllib.parse.quote(path, safe="/!$&'()*+,;=:@")


def http_get(port, target, headers=None):
    """One GET of `target` (as sent) on 127.0.0.1:port: (status, headers by lower-case name,
    repeated ones joined with ", ", body as sent)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        connection.request("GET", target, headers=headers or {})
        response = connection.getresponse()
        fields = {}
        for name, value in response.getheaders():
            name = name.lower()
            fields[name] = fields[name] + ", " + value if name in fields else value
        return response.status, fields, response.read()
    finally:
        connection.close()


class CuttingProxy(threading.Thread):
    """Forwards connections on `port` to nginx; the first response for `cut_path` is cut after
    `cut_after` bytes of the body, or (with `stall`) held open after them. Each connection
    carries one request, which goes to nginx with "Connection: close"."""

    def __init__(self, port, upstream, cut_path=None, cut_after=0, stall=False):
        wait_port_free(port)
        super().__init__(daemon=True)
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(16)
        self.upstream = upstream
        self.cut_path = cut_path
        self.cut_after = cut_after
        self.stall = stall
        self.cut_done = False
        self.heads = []
        self.stalled = threading.Event()
        self.resume = threading.Event()  # ends a stall before its 60 s
        self.start()

    def run(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(client,), daemon=True).start()

    def serve(self, client):
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = client.recv(4096)
            if not chunk:
                client.close()
                return
            head += chunk
        text = head.decode("latin-1")
        self.heads.append(text)
        path = text.split(" ")[1]
        up = socket.create_connection(("127.0.0.1", self.upstream))
        # One request a connection: the server ends its answer with the end of the stream, and
        # the client finds its kept connection closed, as a server may close it at any time.
        end = head.index(b"\r\n\r\n")
        up.sendall(head[:end] + b"\r\nConnection: close" + head[end:])
        response = b""
        while True:
            chunk = up.recv(65536)
            if not chunk:
                break
            response += chunk
        up.close()
        if path == self.cut_path and not self.cut_done:
            self.cut_done = True
            body_at = response.index(b"\r\n\r\n") + 4
            client.sendall(response[:body_at + self.cut_after])
            if self.stall:
                self.stalled.set()
                self.resume.wait(60)
            client.close()
            return
        client.sendall(response)
        client.close()

    def close(self):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()


LAUNCHER = """#!/usr/bin/env python3
import json, os, sys
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "launcher-args.json"), "w") as f:
    json.dump(sys.argv[1:], f)
"""
# What the launchers leave: the terminal's script and the window's stand-in.
LAUNCHER_RECORDS = ("launcher-args.json", "TlmLauncher.record")


MSG_SECOND_COPY = "程序不允许多开"


class LogReceiver(threading.Thread):
    """Keeps every log-server datagram that arrives on 127.0.0.1:2323, the port compiled into
    the program, as bytes."""

    def __init__(self):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        deadline = time.time() + 180
        while True:
            try:
                self.sock.bind(("127.0.0.1", 2323))
                break
            except OSError:
                check(time.time() < deadline, "the log server's port 2323 stays in use")
                time.sleep(0.5)
        self.records = []
        self.start()

    def run(self):
        while True:
            try:
                self.records.append(self.sock.recv(4096))
            except OSError:
                return


RECEIVER = None


def log_receiver():
    global RECEIVER
    if RECEIVER is None:
        RECEIVER = LogReceiver()
    return RECEIVER


class Run:
    """One started copy of the program: `proc` its process (for the window program the probe's,
    which ends with the program), `window` the window driver's handle on the window program."""

    def __init__(self, install, started, mark):
        self.install = install
        self.window = started if isinstance(started, window_driver.Window) else None
        self.proc = self.window.proc if self.window else started
        self.mark = mark  # the datagrams before it came from earlier runs

    def datagrams(self):
        if RECEIVER is None:
            return []
        time.sleep(0.3)
        return RECEIVER.records[self.mark:]

    def logged(self, line):
        """Whether the log has the line yet: the datagrams come at once, the file is written
        out when the process ends."""
        texts = [d.decode("latin-1") for d in (RECEIVER.records[self.mark:] if RECEIVER else [])]
        return any(line in t for t in texts) or line in self.install.log()


class Stall:
    """A wait that ends `seconds` after the last progress (`progress()` changing), or after
    `seconds` in all without a progress function."""

    def __init__(self, seconds, progress=None):
        self.seconds = seconds
        self.progress = progress
        self.last = progress() if progress else None
        self.deadline = time.time() + seconds

    def stalled(self):
        if self.progress is not None:
            now = self.progress()
            if now != self.last:
                self.last = now
                self.deadline = time.time() + self.seconds
        return time.time() >= self.deadline

    def left(self):
        return max(0.1, self.deadline - time.time())


class Outcome:
    """How a run ended, read alike for both programs. handed_off: it ended by itself with exit
    code 0. failed: it reported a failure; message: the failure text as shown, or None where
    the program draws it rather than prints it."""

    def __init__(self, code, handed_off, failed, message, detail, datagrams):
        self.code = code
        self.handed_off = handed_off
        self.failed = failed
        self.message = message
        self.detail = detail
        self.datagrams = datagrams


def expect_failure(outcome, text, what="the run"):
    check(outcome.failed, "%s did not fail: %s" % (what, outcome.detail))
    if outcome.message is not None:
        check(text in outcome.message, "%s: error text %r" % (what, outcome.message))


class TerminalProgram:
    """The Linux terminal program: it always ends by itself; after a failure with exit code 1
    and the error text on standard error, when interrupted with 130."""

    plugin_suffix = ".so"
    client_platform = "linux"  # autoupdate-publish --client-platform: the plug-ins' kind

    def __init__(self):
        self.name = os.path.basename(ARGS.program)

    def install(self, directory):
        shutil.copy2(ARGS.program, os.path.join(directory, self.name))
        launcher = os.path.join(directory, "TlmLauncher.exe")
        with open(launcher, "w") as f:
            f.write(LAUNCHER)
        os.chmod(launcher, 0o755)

    def tool(self, exe, args):
        return [exe] + args

    def start(self, install, args, env):
        full_env = dict(os.environ)
        full_env.update(env or {})
        return subprocess.Popen([install.program] + list(args), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=full_env)

    def finish(self, run, failure=None, settle=0.3, timeout=120, progress=None):
        watch = Stall(timeout, progress)
        while True:
            try:
                # Output read on the way: a long run fills the pipes.
                out, err = run.proc.communicate(timeout=min(5, watch.left()))
                break
            except subprocess.TimeoutExpired:
                if watch.stalled():
                    raise
        err = err.decode("utf-8", "replace")
        code = run.proc.returncode
        return Outcome(code, code == 0, code == 1, err, "exit code %d: %s" % (code, err),
                       run.datagrams())

    def interrupt(self, run):
        """Ends a running copy as its user would; (ended cleanly, what happened)."""
        run.proc.send_signal(signal.SIGTERM)
        out, err = run.proc.communicate(timeout=20)
        err = err.decode("utf-8", "replace")
        return (run.proc.returncode == 130 and "Sanitizer" not in err,
                "exit code %d: %s" % (run.proc.returncode, err))

    def second_copy(self, install):
        """Runs a copy while another runs: (exit code, what it told the user)."""
        outcome = install.run([])
        return outcome.code, outcome.message

    def launcher_args(self, install, timeout):
        deadline = time.time() + timeout
        while True:
            try:
                with open(install.path("launcher-args.json")) as f:
                    return json.load(f)
            except (FileNotFoundError, ValueError):
                if time.time() >= deadline:
                    return None
                time.sleep(0.05)


class WindowProgram:
    """autoupdate.exe under wine64 on an X server, started and watched by shell_probe.exe. It
    ends by itself only after the hand-off; after a failure it stays open, the error text drawn
    on the window, until it is closed (exit code 0); a second copy shows a message box. The
    failure a run awaits is a log line: the datagrams carry it at once, while the log file is
    written out only when the process ends."""

    plugin_suffix = ".dll"
    client_platform = "windows-x64"

    def __init__(self):
        self.name = "autoupdate.exe"
        self.driver = window_driver.WindowDriver(ARGS.wine_prefix, ARGS.probe)
        log_receiver()

    def install(self, directory):
        shutil.copy2(ARGS.program, os.path.join(directory, self.name))
        shutil.copy2(ARGS.launcher, os.path.join(directory, "TlmLauncher.exe"))

    def tool(self, exe, args):
        return self.driver.command(exe, *args)

    def start(self, install, args, env):
        # The parameter's bytes go on the command line as they are, after one blank.
        window = self.driver.start(install.program, " ".join(args), env)
        if not window.shown:
            fail("the window did not show: " + window.detail)
        return window

    def ended(self, run):
        """(exit code or None, whether Wine reported a crash) once the program has ended."""
        code = run.window.wait(90)
        return code, run.window.crashed

    def finish(self, run, failure=None, settle=0.3, timeout=90, progress=None):
        watch = Stall(timeout, progress)
        awaited = False
        while run.proc.poll() is None and not watch.stalled():
            if failure is not None and (failure() if callable(failure) else run.logged(failure)):
                # Enough for a run that went on regardless to show it (a hand-off, a request).
                time.sleep(settle)
                awaited = True
                break
            time.sleep(0.1)
        open_after = run.proc.poll() is None
        if open_after:
            self.driver.close()
        code, crashed = self.ended(run)
        datagrams = run.datagrams()
        records = " | ".join(d[12:].decode("latin-1").strip() for d in datagrams)
        if not open_after:
            state = "ended by itself"
        elif awaited:
            state = "stayed open after the failure, closed"
        else:
            state = "still open after %d s, closed" % timeout
        detail = "%s, exit code %s%s; log records: %s" % (state, code,
                                                          ", crashed" if crashed else "", records)
        clean = code == 0 and not crashed
        return Outcome(code, clean and not open_after, clean and awaited and open_after, None,
                       detail, datagrams)

    def interrupt(self, run):
        self.driver.close()
        code, crashed = self.ended(run)
        return code == 0 and not crashed, "exit code %s%s" % (code, ", crashed" if crashed else "")

    def second_copy(self, install):
        second = self.driver.second_copy(install.program)
        return second.code, second.text if second.caption == "ERROR" else second.output

    def launcher_args(self, install, timeout):
        """The stand-in launcher records its command line and whether the program's mutex was
        still held; read as the arguments the terminal program's launcher gets."""
        record = install.path("TlmLauncher.record")
        deadline = time.time() + timeout
        while not os.path.exists(record):
            if time.time() >= deadline:
                return None
            time.sleep(0.05)
        time.sleep(0.2)
        with open(record, "rb") as f:
            fields = f.read().decode("utf-8", "replace")
        check(fields.endswith("\nmutex:free\n"), "launcher started with the mutex held: " + fields)
        command = fields[len("cmdline:"):-len("\nmutex:free\n")]
        if command == "TlmLauncher.exe":
            return []
        check(command.startswith("TlmLauncher.exe "), "launcher command line " + command)
        return [command[len("TlmLauncher.exe "):]]


PROGRAM = None


class Install:
    def __init__(self, work, name="install"):
        self.dir = os.path.join(work, name)
        os.makedirs(self.dir)
        PROGRAM.install(self.dir)
        self.program = os.path.join(self.dir, PROGRAM.name)

    def path(self, relative):
        return os.path.join(self.dir, relative)

    def read(self, relative):
        with open(self.path(relative), "rb") as f:
            return f.read()

    def start(self, args, env=None):
        for record in LAUNCHER_RECORDS:
            if os.path.exists(self.path(record)):
                os.remove(self.path(record))
        mark = len(RECEIVER.records) if RECEIVER else 0
        return Run(self, PROGRAM.start(self, args, env), mark)

    def run(self, args=(), env=None, failure=None, settle=0.3, timeout=None, stall=None):
        """Runs the program to its end. `failure` (a log line, or a function that tells) is what
        a run expected to fail waits for when the program stays open after a failure;
        `timeout` (seconds) overrides the program's own wait for the end; with `stall` (seconds)
        the wait ends only once the run has made no progress (files installed or staged, log
        records) for that long."""
        run = self.start(args, env)
        if stall is not None:
            return PROGRAM.finish(run, failure, settle, timeout=stall, progress=self.progress)
        if timeout is None:
            return PROGRAM.finish(run, failure, settle)
        return PROGRAM.finish(run, failure, settle, timeout=timeout)

    def progress(self):
        """What a run has done so far: the files under the installation and their bytes, and
        the log records received."""
        count = size = 0
        for base, _, names in os.walk(self.dir):
            for n in names:
                try:
                    size += os.lstat(os.path.join(base, n)).st_size
                    count += 1
                except FileNotFoundError:
                    pass
        return count, size, len(RECEIVER.records) if RECEIVER else 0

    def launcher_args(self, timeout=10):
        """The arguments the launcher got, or None when it was not started."""
        return PROGRAM.launcher_args(self, timeout)

    def log(self):
        try:
            return self.read("log/update.log").decode("latin-1")
        except FileNotFoundError:
            return ""

    def snapshot(self):
        """Every installed file with its bytes and modification time: the log and the update's
        own state (its staging folder, what it keeps for the next run, its accepted serial, its
        lock, its installed digests and kept release) excepted."""
        files = {}
        for base, _, names in os.walk(self.dir):
            for n in names:
                p = os.path.join(base, n)
                rel = os.path.relpath(p, self.dir)
                if rel.startswith(("log", STAGING) + OWN_STATE) or rel in LAUNCHER_RECORDS:
                    continue
                with open(p, "rb") as f:
                    files[rel] = (f.read(), os.stat(p).st_mtime_ns)
        return files


def publish_game(work, tree_root, version, files, init=(), extra=(), check_status=True,
                 native=False):
    """Publishes `files` (relative path -> bytes) as a release with autoupdate-publish, with
    `extra` arguments: (exit code, what it printed). A failed publish fails the scenario unless
    `check_status` is false. With `native` the Linux publisher of --native-publish publishes,
    for the window program too: under Wine the publisher finds no xdelta3 to make patches."""
    game = os.path.join(work, "game-" + version)
    for rel, content in files.items():
        path = os.path.join(game, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
    args = ["--game", game, "--out", tree_root, "--version", version,
            "--client-platform", PROGRAM.client_platform]
    for glob in init:
        args += ["--init", glob]
    args += list(extra)
    if native and ARGS.probe:
        command = [ARGS.native_publish] + args
    else:
        command = PROGRAM.tool(ARGS.publish, args)
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if check_status:
        check(result.returncode == 0, "publish %s: %s" % (version, result.stdout.decode()))
    return result.returncode, result.stdout.decode("utf-8", "replace")


def release_entries(tree_root, version):
    """The `file` elements of a published release's manifest: (file, object) as bytes, the
    object None where the entry names none."""
    with open(os.path.join(tree_root, CHANNEL, version, "s3ver.dat"), "rb") as f:
        text = f.read()
    entries = []
    for element in re.findall(rb"<file\b[^>]*>", text):
        file = re.search(rb'\sfile="([^"]*)"', element).group(1)
        obj = re.search(rb'\sobject="([^"]*)"', element)
        entries.append((file, obj.group(1) if obj else None))
    return entries


def package_url(tree_root, version, rel):
    """The request path of the package of `rel` (as given to publish_game) in a release: its
    object in the channel's store, else its file in the release folder."""
    name = rel.encode("gbk").lower()
    for file, obj in release_entries(tree_root, version):
        if file == name:
            target = obj if obj is not None else ("%s/" % version).encode() + file
            return "/%s/%s" % (CHANNEL, target.decode("latin-1"))
    fail("no entry of %s in release %s" % (rel, version))


def release_patches(tree_root, version):
    """The patches a published release's manifest lists: file name (bytes) -> [(base sha256,
    object)], both as str."""
    with open(os.path.join(tree_root, CHANNEL, version, "s3ver.dat"), "rb") as f:
        text = f.read()
    patches = {}
    for element in re.findall(rb"<file\b[^>]*>(?:\s*<patch\b[^>]*/>)*", text):
        file = re.search(rb'\sfile="([^"]*)"', element).group(1)
        for patch in re.findall(rb"<patch\b[^>]*/>", element):
            base = re.search(rb'\sbase-sha256="([^"]*)"', patch).group(1).decode()
            obj = re.search(rb'\sobject="([^"]*)"', patch).group(1).decode()
            patches.setdefault(file, []).append((base, obj))
    return patches


def to_release_folder_layout(tree_root, version):
    """Turns a release published with --release-copies into the layout of the trees published
    before the object store: the manifest names no objects and no patches, each package is a
    file of the release folder."""
    folder = os.path.join(tree_root, CHANNEL, version)
    path = os.path.join(folder, "s3ver.dat")
    with open(path, "rb") as f:
        text = f.read()
    text = re.sub(rb'\sobject="[^"]*"', b"", text)
    text = re.sub(rb"<patch\b[^>]*/>\s*", b"", text)
    with open(path, "wb") as f:
        f.write(text)
    if os.path.exists(path + ".gz"):
        os.remove(path + ".gz")


def sample_files():
    files = {}
    for i in range(8):
        if i % 3 == 2:
            content = os.urandom(20000 + 5000 * i)
        else:
            content = (b"file %d of the game\r\n" % i) * (50 + 3000 * i)
        folder = ["", "data/", "data/Sub/", "config/"][i % 4]
        files["%sitem%d.bin" % (folder, i)] = content
    return files


def check_files(install, files):
    for rel, content in files.items():
        # Manifest paths arrive in lower case, so that is where the files land.
        check(install.read(rel.lower()) == content, "content of " + rel)
    header = install.read("s3ver.dat")[:10]
    check(len(header) == 10 and header[0:2] == b"\x15\x09" and header[8:10] == b"\x00\x00",
          "local manifest header")


def sample_items(count=6, version=1, tag=b""):
    items = []
    for i in range(count):
        content = (b"item %d version %d %s\n" % (i, version, tag)) * (50 + 4000 * i)
        if i % 3 == 2:
            content = os.urandom(20000 + 5000 * i)
        it = {"name": "item%d" % i, "ver": version, "file": "data/item%d.bin" % i,
              "content": content}
        if i == 1:
            it["path"] = "Sub/Dir"
        items.append(it)
    return items


def target_of(it):
    base = it["file"].replace("\\", "/").split("/")[-1]
    return os.path.join(it["path"].lower(), base) if it.get("path") else base


def check_installed(install, items):
    for it in items:
        check(install.read(target_of(it)) == it["content"], "content of " + target_of(it))
    header = install.read("s3ver.dat")[:10]
    check(len(header) == 10 and header[0:2] == b"\x15\x09" and header[8:10] == b"\x00\x00",
          "local manifest header")


def packages_fetched(nginx):
    return sorted(p for p in nginx.requests()
                  if not p.endswith((".xml", "s3ver.dat", "s3ver.dat.sig")))


def windows_only():
    if not ARGS.probe:
        print("skipped: the window program only")
        sys.exit(77)


def terminal_only():
    if ARGS.probe:
        print("skipped: the terminal program only")
        sys.exit(77)


def waiter_release(work):
    """Release v1 of three items and a plug-in that, as it registers, writes "registered" to
    `mark` and then waits while `hold` exists: (tree, items, install, mark, hold, the run's
    environment)."""
    library = open(os.path.join(ARGS.plugins, "plugin_wait.so"), "rb").read()
    tree = Tree(os.path.join(work, "root"))
    items = sample_items(3)
    items.insert(1, {"name": "waiter", "ver": 1, "file": "plugins/waiter.so",
                     "path": "plugins", "init": True, "content": library})
    tree.publish("v1", items)
    install = Install(work)
    mark = os.path.join(work, "mark.txt")
    hold = os.path.join(work, "hold")
    open(hold, "w").close()
    return tree, items, install, mark, hold, {"AU_PLUGIN_MARK": mark, "AU_PLUGIN_HOLD": hold}


# ---- scenarios ---------------------------------------------------------------------------

def scenario_fresh(work, port):
    tree = os.path.join(work, "root")
    files = sample_files()
    publish_game(work, tree, "v1", files)
    install = Install(work)
    with Server(work, tree, port) as nginx:
        r = install.run(["-login", 'user "x y"'])
        check(r.handed_off, "first run: " + r.detail)
        check_files(install, files)
        check(install.launcher_args() == ['-login user "x y"'], "launcher arguments")
        fetched = packages_fetched(nginx)
        check(len(fetched) == len(files), "every package fetched once: %s" % fetched)
        others = [p for p in nginx.requests() if p not in fetched]
        check(others == ["/%s/config.xml" % CHANNEL, "/%s/v1/s3ver.dat" % CHANNEL],
              "the configuration and the manifest, nothing else: %s" % others)
        log = install.log()
        check('PARAM: -login user "x y"' in log and 'New Param: -login user "x y"' in log,
              "PARAM and New Param records: " + log)
        # Connections kept and shared: the configuration's, the manifest's and one for each
        # transfer at most, however many packages.
        connections = {c for _, _, c in nginx.answers() if c is not None}
        check(len(connections) <= 6, "connections: %d for %d requests" %
              (len(connections), len(nginx.answers())))
        before = install.snapshot()
        nginx.clear_log()
        r = install.run([])
        check(r.handed_off, "second run: " + r.detail)
        check(install.launcher_args() == [], "launcher started without argument")
        check(packages_fetched(nginx) == [], "second run fetched packages")
        check(install.snapshot() == before, "second run touched files")
        # Nothing new: the manifest is asked for with its validators and not sent again.
        answers = [(path, status) for path, status, _ in nginx.answers()]
        check(answers == [("/%s/config.xml" % CHANNEL, "200"), ("/%s/v1/s3ver.dat" % CHANNEL,
                                                               "304")],
              "a start with nothing new: %s" % answers)
        # ... and asked right behind the configuration, on its connection (where the server's
        # log tells connections apart).
        connections = {c for _, _, c in nginx.answers()}
        check(None in connections or len(connections) == 1,
              "a start with nothing new, connections: %s" % connections)


def scenario_update(work, port):
    tree = os.path.join(work, "root")
    v1 = sample_files()
    publish_game(work, tree, "v1", v1)
    install = Install(work)
    with Server(work, tree, port) as nginx:
        check(install.run([]).handed_off, "version 1")
        v2 = dict(v1)
        dropped = "data/item5.bin"
        del v2[dropped]
        v2["item0.bin"] = b"changed item 0\n" * 100
        v2["config/item3.bin"] = b"changed item 3\n" * 100
        v2["data/new.bin"] = b"new" * 999
        publish_game(work, tree, "v2", v2)
        nginx.clear_log()
        r = install.run([])
        check(r.handed_off, "version 2: " + r.detail)
        expected = sorted(package_url(tree, "v2", rel)
                          for rel in ("item0.bin", "config/item3.bin", "data/new.bin"))
        check(packages_fetched(nginx) == expected,
              "only new and changed items: %s" % packages_fetched(nginx))
        check_files(install, v2)
        check(not os.path.exists(install.path(dropped)), "a dropped item stays installed")
        # The dropped item comes back with its old bytes: a version above any it had, which
        # every player fetches once.
        v3 = dict(v2)
        v3[dropped] = v1[dropped]
        publish_game(work, tree, "v3", v3)
        nginx.clear_log()
        check(install.run([]).handed_off, "version 3")
        check(packages_fetched(nginx) == [package_url(tree, "v3", dropped)],
              "the item added back, fetched once: %s" % packages_fetched(nginx))
        check_files(install, v3)


def scenario_resume(work, port):
    tree = os.path.join(work, "root")
    files = sample_files()
    publish_game(work, tree, "v1", files)
    install = Install(work)
    upstream = free_port()
    with Server(work, tree, upstream):
        proxy = CuttingProxy(port, upstream, package_url(tree, "v1", "data/Sub/item2.bin"),
                             10000)
        try:
            r = install.run([])
        finally:
            proxy.close()
        check(r.handed_off, r.detail)
        check_files(install, files)
        ranges = [h for h in proxy.heads if "Range: bytes=10000-" in h]
        check(len(ranges) == 1, "one resumed request: %s" % proxy.heads)


def scenario_names(work, port):
    """Chinese names and names with spaces, '%' and '#' travel percent-encoded in the request
    paths (the server decodes them to the GBK bytes of the tree) and install; the terminal
    program writes each name's GBK bytes, as it received them."""
    tree = os.path.join(work, "root")
    files = {
        "地图/中文 1.bin": b"map\n" * 3000,
        "新建/100% #1.ogg": os.urandom(30000),
        "a b/c d.txt": b"spaced\n" * 200,
        "100%/#x#.dat": b"marks\n" * 100,
        "plain.txt": b"plain\n",
        # Bytes C0, C1 and F5 to FF (数 is CA FD, 乐 C0 D6), which lighttpd's default URL
        # normalisation refuses with 400, escaped or raw.
        "数据/音乐.bin": b"music\n" * 500,
    }
    # Packages under their names in the release folder, as trees published before the object
    # store hold them (the store's objects are named in hex).
    publish_game(work, tree, "v1", files, extra=["--release-copies"])
    to_release_folder_layout(tree, "v1")
    install = Install(work)

    def gbk(rel):
        # The client lowers the ASCII capitals of a name; the publisher refuses names whose
        # second GBK bytes are any, so lowering the whole name's bytes does the same.
        return rel.encode("gbk").lower()

    with Server(work, tree, port) as server:
        r = install.run([])
        check(r.handed_off, "first run: " + r.detail)
        for rel, content in files.items():
            with open(os.path.join(install.dir.encode(), gbk(rel)), "rb") as f:
                check(f.read() == content, "content of " + rel)
        fetched = packages_fetched(server)
        for path in fetched:
            check(all(0x21 <= ord(c) < 0x7f and c not in "#?" for c in path),
                  "a request path that is not escaped: %r" % path)
        check(sorted(urllib.parse.unquote_to_bytes(p) for p in fetched) ==
              sorted(("/%s/v1/" % CHANNEL).encode() + gbk(rel) for rel in files),
              "each package asked for once, by its escaped GBK name: %s" % fetched)
        server.clear_log()
        r = install.run([])
        check(r.handed_off, "second run: " + r.detail)
        check(packages_fetched(server) == [], "the second run fetched packages again")


IMMUTABLE = "public, max-age=31536000, immutable"


def scenario_hosting(work, port):
    """The repository's configuration of the server (--server) as an operator uses it. A
    signed release with Chinese names, names with spaces, '%' and '#' and an empty file
    installs through a transfer cut in the middle. What the README promises: a release being
    written and the publisher's own files are not served; config.xml and the manifest's files
    no-cache, the packages immutable, errors not; the manifest gzip-compressed from its copy,
    with validators that conditional requests answer with 304; every package the bytes on the
    disk, never compressed, also in a range."""
    tree = os.path.join(work, "root")
    files = {
        # GBK bytes C0, C1 and F5 to FF: 数 is CA FD, 乐 C0 D6.
        "数据/音乐.bin": b"music\n" * 500,
        "地图/中文 1.bin": os.urandom(30000),
        "新建/100% #1.ogg": os.urandom(30000),
        "empty.txt": b"",
        # Debian's Apache compresses XML on the fly, and ranges of the compressed body.
        "ui/layout.xml": os.urandom(20000),
        "game.bin": os.urandom(200000),
    }
    # With the packages' copies in the release folder too: their GBK names are asked for below.
    publish_game(work, tree, "v1", files,
                 extra=["--release-copies", "--sign-key",
                        os.path.join(SOURCE, "tests", "support", "keys", "first.pem")])
    channel = "/%s/" % CHANNEL
    release = os.path.join(tree, CHANNEL, "v1")

    def gbk(rel):
        return rel.encode("gbk").lower()

    def disk(name):
        with open(os.path.join(release.encode(), name), "rb") as f:
            return f.read()

    # A release being written, as the publisher leaves it while it packs.
    os.makedirs(os.path.join(tree, CHANNEL, ".publishing-r9"))
    for name in ("s3ver.dat", "game.bin"):
        shutil.copy(os.path.join(release, name), os.path.join(tree, CHANNEL, ".publishing-r9"))
    install = Install(work)
    upstream = free_port()
    with HostingServer(work, tree, upstream):
        proxy = CuttingProxy(port, upstream, package_url(tree, "v1", "game.bin"), 100000)
        try:
            r = install.run([])
        finally:
            proxy.close()
        check(r.handed_off, r.detail)
        for rel, content in files.items():
            with open(os.path.join(install.dir.encode(), gbk(rel)), "rb") as f:
                check(f.read() == content, "content of " + rel)
        check(sum("Range: bytes=100000-" in h for h in proxy.heads) == 1,
              "one resumed request: %s" % proxy.heads)

        def get(name, headers=None):
            """`name` in the release folder (bytes) or the channel folder (a path as sent)."""
            if isinstance(name, bytes):
                name = "%sv1/%s" % (channel, request_path(name))
            else:
                name = channel + name
            return http_get(upstream, name, headers)

        accepts_gzip = {"Accept-Encoding": "gzip"}

        for path in (".publishing-r9/s3ver.dat", ".publishing-r9/game.bin",
                     "%2Epublishing-r9/game.bin", "v1/../.publishing-r9/game.bin",
                     ".publish-history.xml"):
            status, _, _ = get(path)
            check(status in (403, 404), "%s served: %d" % (path, status))

        for name in ("config.xml", "v1/s3ver.dat", "v1/s3ver.dat.sig", "v1/s3ver.dat.gz"):
            status, headers, _ = get(name)
            check(status == 200 and headers.get("cache-control") == "no-cache",
                  "%s: %d %s" % (name, status, headers))
        status, headers, _ = get(b"missing.bin")
        check(status == 404 and "max-age" not in headers.get("cache-control", ""),
              "a missing package: %d %s" % (status, headers))
        for rel in files:
            status, headers, body = get(gbk(rel), accepts_gzip)
            check(status == 200 and headers.get("cache-control") == IMMUTABLE and
                  "content-encoding" not in headers and body == disk(gbk(rel)),
                  "package %s: %d %s" % (rel, status, headers))

        manifest = disk(b"s3ver.dat")
        status, headers, body = get(b"s3ver.dat", accepts_gzip)
        check(status == 200 and headers.get("content-encoding") == "gzip" and
              "accept-encoding" in headers.get("vary", "").lower(),
              "the manifest to a client that accepts gzip: %d %s" % (status, headers))
        check(gzip.decompress(body) == manifest, "the compressed manifest decodes to another")
        for validator, asked in (("etag", "If-None-Match"), ("last-modified", "If-Modified-Since")):
            check(validator in headers, "no %s: %s" % (validator, headers))
            status, _, body = get(b"s3ver.dat", dict(accepts_gzip, **{asked: headers[validator]}))
            check(status == 304 and body == b"", "%s: %d" % (asked, status))
        status, headers, body = get(b"s3ver.dat")
        check(status == 200 and "content-encoding" not in headers and body == manifest,
              "the manifest to a client that does not accept gzip: %d %s" % (status, headers))

        for name in (b"game.bin", gbk("ui/layout.xml"), b"s3ver.dat"):
            whole = disk(name)
            status, headers, body = get(name, dict(accepts_gzip, Range="bytes=100-"))
            check(status == 206 and "content-encoding" not in headers and body == whole[100:] and
                  headers.get("content-range") == "bytes 100-%d/%d" % (len(whole) - 1,
                                                                        len(whole)),
                  "a range of %r: %d %s" % (name, status, headers))


def scenario_download_fails(work, port):
    tree = Tree(os.path.join(work, "root"))
    v1 = sample_items(3)
    tree.publish("v1", v1)
    install = Install(work)
    with Nginx(work, tree.root, port):
        check(install.run([]).handed_off, "version 1")
        before = install.snapshot()
        v2 = [dict(it, ver=2, content=it["content"] + b"v2") for it in v1]
        tree.publish("v2", v2)
        os.remove(os.path.join(tree.root, CHANNEL, "v2", v2[1]["file"]))
        r = install.run([], failure="install file item item1 err")
        expect_failure(r, "下载版本错误")
        check("install file item item1 err" in install.log(), "log line")
        check(install.snapshot() == before, "nothing installed, local manifest unchanged")
        check(install.launcher_args(timeout=1) is None, "no hand-off after a failure")


def scenario_damaged(work, port):
    tree = Tree(os.path.join(work, "root"))
    items = sample_items(3)
    damaged = [dict(it) for it in items]
    damaged[2]["package"] = b"\x5d\x00\x00\x01\x00" + b"\xff" * 40
    tree.publish("v1", damaged)
    install = Install(work)
    with Nginx(work, tree.root, port) as nginx:
        r = install.run([], failure="unzip item2 err")
        expect_failure(r, "解包错误")
        check("unzip item2 err" in install.log(), "log line")
        tree.publish("v1", items)
        nginx.clear_log()
        r = install.run([])
        check(r.handed_off, "good server: " + r.detail)
        # The packages that arrived whole are kept; only the damaged one is fetched again.
        check(packages_fetched(nginx) == ["/%s/v1/%s" % (CHANNEL, items[2]["file"])],
              "only the damaged package fetched again: %s" % packages_fetched(nginx))
        check_installed(install, items)
        check(not os.path.exists(install.path(STAGING)), "staging folder removed after success")


def scenario_plugins(work, port):
    suffix = PROGRAM.plugin_suffix
    library = lambda name: open(os.path.join(ARGS.plugins, name + suffix), "rb").read()
    cases = [("plugin_ok", library("plugin_ok"), None, None),
             ("plugin_fail", library("plugin_fail"), "调用错误2", "register err"),
             ("plugin_none", library("plugin_none"), "调用错误1", "get reg func err"),
             ("not_a_library", b"just text, not a library", "加载错误", "load library")]
    for index, (name, content, text, line) in enumerate(cases):
        tree = Tree(os.path.join(work, "root%d" % index))
        items = [{"name": "plain", "ver": 1, "file": "plain.txt", "content": b"plain"},
                 {"name": name, "ver": 1, "file": "plugins/" + name + suffix, "path": "plugins",
                  "init": True, "content": content}]
        tree.publish("v1", items)
        install = Install(work, "install%d" % index)
        mark = os.path.join(work, "mark%d.txt" % index)
        with Nginx(work, tree.root, port):
            r = install.run([], env={"AU_PLUGIN_MARK": mark}, failure=line)
        if text is None:
            check(r.handed_off, "%s: %s" % (name, r.detail))
            check(open(mark).read() == "registered\n", "the plug-in registered")
        else:
            expect_failure(r, text, name)
            check(line in install.log(), "%s: log line %r" % (name, line))
            check(install.read("plugins/" + name + suffix) == content, "the file stays written")


KEYS = os.path.join(SOURCE, "tests", "support", "keys")


def key_id(public_pem):
    der = subprocess.run(["openssl", "pkey", "-pubin", "-in", public_pem, "-outform", "DER"],
                         check=True, stdout=subprocess.PIPE).stdout
    return hashlib.sha256(der).hexdigest()[:16]


def sign_file(manifest_path, key_name):
    """Writes manifest_path + ".sig" for the manifest's bytes as they are, signed by the test
    key `key_name`, the way a publisher's signature file is made, with openssl."""
    der = subprocess.run(["openssl", "dgst", "-sha256", "-sign",
                          os.path.join(KEYS, key_name + ".pem"), manifest_path],
                         check=True, stdout=subprocess.PIPE).stdout
    # SEQUENCE { INTEGER r, INTEGER s }, each integer as 32 big-endian bytes.
    at = 2 if der[1] < 0x80 else 3
    numbers = []
    for _ in range(2):
        length = der[at + 1]
        numbers.append(int.from_bytes(der[at + 2:at + 2 + length], "big"))
        at += 2 + length
    rs = b"".join(n.to_bytes(32, "big") for n in numbers)
    with open(manifest_path + ".sig", "w") as f:
        f.write("key-id: %s\necdsa-p256-sha256: %s\n"
                % (key_id(os.path.join(KEYS, key_name + ".pub.pem")), rs.hex()))


def scenario_signed(work, port):
    """The program built with the first and second test keys, against signed releases."""
    tree = os.path.join(work, "root")
    suffix = PROGRAM.plugin_suffix
    plugin = open(os.path.join(ARGS.plugins, "plugin_ok" + suffix), "rb").read()
    mark = os.path.join(work, "mark.txt")
    env = {"AU_PLUGIN_MARK": mark}
    sign = lambda key: ["--sign-key", os.path.join(KEYS, key + ".pem")]
    v1 = sample_files()
    v1["plugins/plugin" + suffix] = plugin
    publish_game(work, tree, "v1", v1, init=["plugins/*"], extra=sign("first"))
    install = Install(work)
    release = lambda version: os.path.join(tree, CHANNEL, version)
    with Server(work, tree, port) as nginx:
        r = install.run([], env=env)
        check(r.handed_off, "signed release 1: " + r.detail)
        check_files(install, v1)
        check("/%s/v1/s3ver.dat.sig" % CHANNEL in nginx.requests(), "the signature fetched")
        check(install.read("autoupdate.serial") == b"1\n", "serial 1 accepted")
        check(open(mark).read() == "registered\n", "the plug-in registered")

        v2 = dict(v1)
        v2["item0.bin"] = b"signed item 0, release 2\n" * 300
        v2["plugins/plugin" + suffix] = plugin + b"\0" * 64
        # Without patches: the plug-in's whole package is what the client fetches.
        publish_game(work, tree, "v2", v2, init=["plugins/*"],
                     extra=sign("first") + ["--patch-releases", "0"])
        before = install.snapshot()

        # Other bytes for the plug-in's package (a mirror or a cache that serves the old one).
        package = lambda version: os.path.join(
            tree, package_url(tree, version, "plugins/plugin" + suffix).lstrip("/"))
        swapped = package("v2")
        genuine = open(swapped, "rb").read()
        shutil.copyfile(package("v1"), swapped)
        r = install.run([], env=env, failure="install file item plugins/plugin%s err" % suffix)
        expect_failure(r, "下载版本错误", "a swapped package")
        check("of item plugins/plugin%s refused" % suffix in install.log(),
              "the refused package's log line")
        check(install.snapshot() == before, "a swapped package changed installed files")
        check(open(mark).read() == "registered\n", "no plug-in loaded for a swapped package")
        with open(swapped, "wb") as f:
            f.write(genuine)

        manifest = os.path.join(release("v2"), "s3ver.dat")
        pristine = {name: open(os.path.join(release("v2"), name), "rb").read()
                    for name in ("s3ver.dat", "s3ver.dat.sig")}

        def restore():
            for name, data in pristine.items():
                with open(os.path.join(release("v2"), name), "wb") as f:
                    f.write(data)

        def altered():
            text = pristine["s3ver.dat"].replace(b'file="item0.bin"', b'file="item1.bin"', 1)
            check(text != pristine["s3ver.dat"], "the manifest names item0.bin")
            open(manifest, "wb").write(text)

        def expired():
            text = pristine["s3ver.dat"].replace(
                b"<s3ver ", b'<s3ver expires="2020-01-01T00:00:00Z" ', 1)
            open(manifest, "wb").write(text)
            sign_file(manifest, "first")

        refusals = [
            ("an altered manifest", altered, "the signature does not match the manifest"),
            ("no signature file", lambda: os.remove(manifest + ".sig"),
             "the signature file cannot be had"),
            ("a damaged signature file",
             lambda: open(manifest + ".sig", "wb").write(pristine["s3ver.dat.sig"][:50]),
             "the signature file is damaged"),
            ("an unknown key", lambda: sign_file(manifest, "unknown"),
             "signed by a key this build does not hold"),
            ("an expired release", expired, "the release has expired"),
        ]
        def staged():
            return sorted((os.path.join(base, n), os.path.getsize(os.path.join(base, n)))
                          for base, _, names in os.walk(install.path(STAGING)) for n in names)

        # A server's validators (nginx: seconds and size) see each change, even one made within
        # the second the release was published: the client fetches the manifest again.
        moments = [int(os.path.getmtime(manifest))]

        def changed():
            moments[0] += 2
            os.utime(manifest, (moments[0], moments[0]))

        staged_before = staged()
        for what, damage, line in refusals:
            damage()
            changed()
            nginx.clear_log()
            r = install.run([], env=env, failure=line)
            # A key the build does not hold is one it may get with a newer updater.
            expect_failure(r, "更新程序版本过旧" if "does not hold" in line else "版本签名错误",
                           what)
            check(line in install.log(), "%s: log line %r" % (what, line))
            check(packages_fetched(nginx) == [], "%s: packages fetched %s"
                  % (what, packages_fetched(nginx)))
            check(install.snapshot() == before, "%s changed installed files" % what)
            check(install.read("autoupdate.serial") == b"2\n", "%s: the accepted serial" % what)
            check(staged() == staged_before, "%s changed the staging folder" % what)
            restore()
            changed()

        r = install.run([], env=env)
        check(r.handed_off, "the next correct release: " + r.detail)
        check_files(install, v2)
        check(install.read("autoupdate.serial") == b"2\n", "serial 2 accepted")
        check(open(mark).read() == "registered\n" * 2, "the new plug-in registered")

        # Release 1 again, as a replaying server would offer it: older than one accepted.
        before = install.snapshot()
        config = os.path.join(tree, CHANNEL, "config.xml")
        live = open(config, "rb").read()
        open(config, "wb").write(live.replace(b'"v2"', b'"v1"'))
        r = install.run([], env=env, failure="older than one already accepted")
        expect_failure(r, "版本签名错误", "a replayed release")
        check(install.snapshot() == before, "a replayed release changed installed files")
        open(config, "wb").write(live)

        # A release signed by the second key the build holds, as after a key rotation.
        v3 = dict(v2)
        v3["data/new.bin"] = b"release 3" * 500
        publish_game(work, tree, "v3", v3, init=["plugins/*"], extra=sign("second"))
        r = install.run([], env=env)
        check(r.handed_off, "a release signed by the second key: " + r.detail)
        check_files(install, v3)
        check(install.read("autoupdate.serial") == b"3\n", "serial 3 accepted")

        # Serials never go back. A publish without a key over the signed tree is refused...
        v4 = dict(v3)
        v4["data/new.bin"] = b"release 4" * 500
        code, said = publish_game(work, tree, "v4", v4, init=["plugins/*"], check_status=False)
        check(code != 0 and "--unsigned" in said, "an unsigned publish went through: " + said)
        check(open(config, "rb").read() == live.replace(b'"v2"', b'"v3"'), "config.xml moved")
        # ... unless the operator says so; signed clients refuse it.
        publish_game(work, tree, "v4", v4, init=["plugins/*"], extra=["--unsigned"])
        r = install.run([], env=env, failure="the release has no serial")
        expect_failure(r, "版本签名错误", "an unsigned release")
        # config.xml pointed back by hand: the next signed release still takes a serial above
        # every one the tree has published, not the live one's + 1.
        open(config, "wb").write(live.replace(b'"v2"', b'"v1"'))
        v5 = dict(v4)
        v5["data/new.bin"] = b"release 5" * 500
        publish_game(work, tree, "v5", v5, init=["plugins/*"], extra=sign("first"))
        r = install.run([], env=env)
        check(r.handed_off, "the signed release after them: " + r.detail)
        check_files(install, v5)
        check(install.read("autoupdate.serial") == b"4\n", "serial 4 accepted")


def scenario_lifetime(work, port):
    """Releases published with the project's publisher over a game's lifetime: an item removed
    and added back with other bytes, a file that becomes a folder and a folder that becomes a
    file. Each release installs; the player's own files stay; verify finds no fault."""
    tree = os.path.join(work, "root")
    install = Install(work)
    os.makedirs(install.path("saves"))
    with open(install.path("saves/slot1.sav"), "wb") as f:
        f.write(b"the player's save")
    base = {"game.dat": b"the game\n" * 400, "maps/one.map": b"map one\n" * 300}

    def release(version, extra_files, removed=()):
        files = dict(base)
        files.update(extra_files)
        publish_game(work, tree, version, files)
        verify = subprocess.run(PROGRAM.tool(ARGS.publish, ["verify", tree]),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        check(verify.returncode == 0, "verify %s: %s" % (version, verify.stdout.decode()))
        r = install.run([])
        check(r.handed_off, "release %s: %s" % (version, r.detail))
        check_files(install, files)
        for rel in removed:
            check(not os.path.lexists(install.path(rel)), "%s: %s stays" % (version, rel))
        check(install.read("saves/slot1.sav") == b"the player's save", "the player's save")
        check(not os.path.exists(install.path(STAGING)), "%s: staging folder left" % version)

    with Server(work, tree, port):
        release("r1", {"notes.txt": b"notes of release 1\n", "data": b"a file called data\n",
                       "old/plugin.cfg": b"cfg\n"})
        # notes.txt and old/ go; data becomes a folder.
        release("r2", {"data/inside.bin": b"now a folder\n" * 50},
                removed=("notes.txt", "old"))
        # notes.txt comes back with other bytes; data becomes a file again.
        release("r3", {"notes.txt": b"notes of release 3, not of release 1\n",
                       "data": b"a file again\n"}, removed=("data/inside.bin",))


def scenario_patches(work, port):
    """Releases published with patches. An item installed from a content a patch starts from
    fetches the patch instead of its package, resumed where its transfer was cut; an item the
    player changed falls back to its whole package with a log line; an installation that
    skipped a release patches from the content it has. With the window program, the window is
    photographed while a patch arrives (--artefacts)."""
    if ARGS.probe:
        check(os.path.exists(ARGS.native_publish),
              "the Linux publisher %s is missing: build the native preset first"
              % ARGS.native_publish)
    rng = random.Random(24)
    big, tool, edited, same = (rng.randbytes(n) for n in (600000, 200000, 150000, 100000))
    r1 = {"big.dat": big, "bin/tool.dll": tool, "edited.dat": edited, "same.dat": same,
          "notes.txt": b"notes of release 1\n" * 40}
    r2 = dict(r1)
    r2["big.dat"] = big[:1000] + b"release two" + big[1011:]
    r2["bin/tool.dll"] = tool[:50000] + rng.randbytes(40000) + tool[90000:]
    r2["edited.dat"] = edited[:70000] + b"the publisher's edit" + edited[70020:]
    r3 = dict(r2)
    r3["big.dat"] = r2["big.dat"][:300000] + b"release three" + r2["big.dat"][300013:]
    tree = os.path.join(work, "root")
    install, skipper = Install(work), Install(work, "skipper")

    def patch_of(version, rel, base_content):
        base = hashlib.sha256(base_content).hexdigest()
        found = [o for b, o in release_patches(tree, version).get(rel.encode(), []) if b == base]
        check(len(found) == 1, "%s of %s: no patch from the installed content" % (rel, version))
        return "/%s/%s" % (CHANNEL, found[0])

    def verify():
        result = subprocess.run([ARGS.native_publish or ARGS.publish, "verify", tree],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        check(result.returncode == 0, "verify: " + result.stdout.decode())

    publish_game(work, tree, "r1", r1, native=True)
    upstream = free_port()
    with Nginx(work, tree, upstream) as nginx:
        proxy = CuttingProxy(port, upstream)
        try:
            for inst in (install, skipper):
                r = inst.run([])
                check(r.handed_off, "release r1: " + r.detail)
                check_files(inst, r1)
        finally:
            proxy.close()
        with open(install.path("edited.dat"), "r+b") as f:
            f.seek(10)
            f.write(b"the player's own change")

        publish_game(work, tree, "r2", r2, native=True)
        verify()
        tool_patch = patch_of("r2", "bin/tool.dll", tool)
        nginx.clear_log()
        proxy = CuttingProxy(port, upstream, tool_patch, 16000, stall=bool(ARGS.probe))
        try:
            run = install.start([])
            if ARGS.probe:
                check(proxy.stalled.wait(60), "the patch's transfer was not reached")
                if ARGS.artefacts:
                    os.makedirs(ARGS.artefacts, exist_ok=True)
                    shot = window_driver.screenshot(
                        os.path.join(ARGS.artefacts, "e2e-patches.png"), settle=0.7)
                    print("screenshot: " + shot)
                proxy.resume.set()
            r = PROGRAM.finish(run)
        finally:
            proxy.close()
        check(r.handed_off, "release r2: " + r.detail)
        check_files(install, r2)
        fetched = nginx.requests()
        for rel, base in (("big.dat", big), ("bin/tool.dll", tool)):
            check(patch_of("r2", rel, base) in fetched, "%s: no patch fetched: %s" % (rel, fetched))
            check(package_url(tree, "r2", rel) not in fetched, "%s: package fetched" % rel)
        resumed = [h for h in proxy.heads if h.split(" ")[1] == tool_patch]
        check(len(resumed) == 2 and "Range: bytes=16000-" in resumed[1],
              "the patch's transfer continued: %s" % resumed)
        # The player's change: its patch gives other bytes, the whole package follows.
        check(patch_of("r2", "edited.dat", edited) in fetched and
              package_url(tree, "r2", "edited.dat") in fetched, "edited.dat: %s" % fetched)
        check("Item edited.dat: the whole package is fetched instead" in install.log(),
              "no fallback logged: " + install.log())
        for rel in ("same.dat", "notes.txt"):
            check(package_url(tree, "r2", rel) not in fetched, "%s fetched again" % rel)

        # r1 to r3 straight: the patches from r1's contents.
        publish_game(work, tree, "r3", r3, native=True)
        verify()
        nginx.clear_log()
        proxy = CuttingProxy(port, upstream)
        try:
            r = skipper.run([])
        finally:
            proxy.close()
        check(r.handed_off, "r1 to r3: " + r.detail)
        check_files(skipper, r3)
        fetched = nginx.requests()
        for rel, base in (("big.dat", big), ("bin/tool.dll", tool), ("edited.dat", edited)):
            check(patch_of("r3", rel, base) in fetched, "r1 to r3, %s: %s" % (rel, fetched))
            check(package_url(tree, "r3", rel) not in fetched, "r1 to r3: package of " + rel)


def scenario_self_update(work, port):
    """A release that holds the program itself: the running copy steps aside, the new one is
    installed (the same bytes, then a new build), and the next start runs the new build and
    removes the old one."""
    tree = os.path.join(work, "root")
    install = Install(work)
    if not ARGS.probe:
        # The sanitizers' build with its debug information is larger than the largest file a
        # release may hold: the program is shipped, and installed, without it.
        subprocess.run(["strip", install.program], check=True)
    program = open(install.program, "rb").read()
    files = {"game.dat": b"the game\n" * 400, PROGRAM.name: program}
    aside = install.path(PROGRAM.name + ".old")
    with Server(work, tree, port):
        publish_game(work, tree, "r1", files)
        r = install.run([])
        check(r.handed_off, "the same build shipped: " + r.detail)
        check_files(install, files)
        # A new build: bytes after the program's image do not change how it runs.
        files[PROGRAM.name] = program + b"\0new build\0" * 64
        publish_game(work, tree, "r2", files)
        r = install.run([])
        check(r.handed_off, "a new build shipped: " + r.detail)
        check(install.read(PROGRAM.name) == files[PROGRAM.name], "the new build installed")
        check(os.path.exists(aside), "the running copy stepped aside")
        r = install.run([])
        check(r.handed_off, "the new build's first start: " + r.detail)
        check(not os.path.exists(aside), "the old copy stays: %s" % os.listdir(install.dir))
        check_files(install, files)


def scenario_launcher(work, port):
    """A launcher that cannot be started is a failure; one installed under the lower-case
    name an install gives it is found."""
    tree = os.path.join(work, "root")
    files = {"game.dat": b"the game\n" * 400}
    publish_game(work, tree, "r1", files)
    install = Install(work)
    launcher = install.path("TlmLauncher.exe")
    stand_in = open(launcher, "rb").read()
    os.remove(launcher)
    with Server(work, tree, port):
        r = install.run([], failure="TlmLauncher.exe err")
        expect_failure(r, "TlmLauncher.exe", "a missing launcher")
        check("TlmLauncher.exe err" in install.log(), "the log line: " + install.log())
        if ARGS.probe:
            return  # names that differ only in case are one name there
        lower = install.path("tlmlauncher.exe")
        with open(lower, "wb") as f:
            f.write(stand_in)
        os.chmod(lower, 0o755)
        r = install.run(["-x"])
        check(r.handed_off, "the launcher under its installed name: " + r.detail)
        check(install.launcher_args() == ["-x"], "its arguments")


def scenario_rotation(work, port):
    """A key change that reaches players through the updater. Release 2, signed with the old
    key, ships an updater that trusts the old key and the new one; it installs itself, and
    release 3, signed with the new key only, installs. A player who skipped release 2 keeps
    the old updater, which tells them, run after run, that it is too old."""
    check(ARGS.old_program, "--old-program: an updater that trusts only the first key")
    tree = os.path.join(work, "root")
    sign = lambda key: ["--sign-key", os.path.join(KEYS, key + ".pem")]
    players = {}
    for name in ("kept-up", "skipped"):
        players[name] = Install(work, name)
        shutil.copy2(ARGS.old_program, players[name].program)
    files = {"game.dat": b"the game, release 1\n" * 300}
    with Server(work, tree, port) as nginx:
        publish_game(work, tree, "r1", files, extra=sign("first"))
        for name, install in players.items():
            r = install.run([])
            check(r.handed_off, "%s, release 1: %s" % (name, r.detail))
        files[PROGRAM.name] = open(ARGS.program, "rb").read()
        publish_game(work, tree, "r2", files, extra=sign("first"))
        kept_up = players["kept-up"]
        r = kept_up.run([])
        check(r.handed_off, "release 2, the new updater: " + r.detail)
        check(kept_up.read(PROGRAM.name) == files[PROGRAM.name], "the new updater installed")
        files["game.dat"] = b"the game, release 3\n" * 300
        publish_game(work, tree, "r3", files, extra=sign("second"))
        r = kept_up.run([])
        check(r.handed_off, "release 3, signed with the new key: " + r.detail)
        check_files(kept_up, files)
        check(kept_up.read("autoupdate.serial") == b"3\n", "serial 3 accepted")
        skipped = players["skipped"]
        for attempt in (1, 2):
            nginx.clear_log()
            r = skipped.run([], failure="signed by a key this build does not hold")
            expect_failure(r, "更新程序版本过旧", "the player who skipped release 2")
            check(packages_fetched(nginx) == [], "packages fetched for a refused release")
        check("this build trusts" in skipped.log(), "the key ids in the log: " + skipped.log())


def scenario_two_hosts(work, port):
    """A build with two servers, the first of which never answers: the configuration, the
    manifest and the packages come from the second, after the first failed three times."""
    tree = os.path.join(work, "root")
    files = sample_files()
    publish_game(work, tree, "v1", files)
    install = Install(work)
    with Server(work, tree, port) as nginx:
        r = install.run([])
        check(r.handed_off, "the second server: " + r.detail)
        check_files(install, files)
        check("127.0.0.1:1 failed 3 times in a row, asking 127.0.0.1:%d" % port in install.log(),
              "the hand-over in the log: " + install.log())
        check(len(packages_fetched(nginx)) == len(files), "every package from the second server")


def scenario_server_down(work, port):
    """The update server is down when the program starts: it waits between attempts (the pause
    counted down on its status line), and takes the update once the server is up."""
    terminal_only()
    tree = os.path.join(work, "root")
    files = sample_files()
    publish_game(work, tree, "v1", files)
    install = Install(work)
    run = install.start([])
    lines = []
    seen = threading.Event()

    def read_lines():
        for line in run.proc.stdout:
            lines.append(line.decode("utf-8", "replace"))
            if "attempts: 3" in lines[-1] and "retry in" in lines[-1]:
                seen.set()
    reader = threading.Thread(target=read_lines, daemon=True)
    reader.start()
    check(seen.wait(60), "no countdown after three failed attempts: %s" % "".join(lines))
    with Server(work, tree, port):
        r = PROGRAM.finish(run)
        reader.join(10)
        check(r.handed_off, "once the server is up: " + r.detail)
        check_files(install, files)


def scenario_hostile(work, port):
    tree = Tree(os.path.join(work, "root"))
    items = [{"name": "good", "ver": 1, "file": "good.txt", "content": b"good"},
             {"name": "up", "ver": 1, "file": "x.txt", "path": "../outside",
              "content": b"evil"},
             {"name": "abs", "ver": 1, "file": "y.txt", "path": os.path.join(work, "abs"),
              "content": b"evil"},
             {"name": "dots", "ver": 1, "file": "z.txt", "path": "a/../../..",
              "content": b"evil"},
             {"name": "back", "ver": 1, "file": "w.txt", "path": "..\\back", "content": b"evil"}]
    tree.publish("v1", items)
    install = Install(work)
    before = set(os.listdir(work))
    with Nginx(work, tree.root, port):
        r = install.run([])
    # The hostile items are left out; the rest of the release is an update like any other.
    check(r.handed_off, r.detail)
    check(install.read("good.txt") == b"good", "the good item is installed")
    after = set(os.listdir(work)) - {"nginx"}
    check(after <= before | {"nginx"}, "new entries beside the install: %s" % (after - before))
    for base, _, names in os.walk(os.path.dirname(install.dir)):
        for n in names:
            if base.startswith(install.dir) or base.startswith(tree.root):
                continue
            if n in ("x.txt", "y.txt", "z.txt", "w.txt"):
                fail("written outside the install directory: " + os.path.join(base, n))


def scenario_second_copy(work, port):
    tree = Tree(os.path.join(work, "root"))
    v1 = sample_items(3)
    tree.publish("v1", v1)
    install = Install(work)
    other = Install(work, "other")
    upstream = free_port()
    with Nginx(work, tree.root, upstream):
        proxy = CuttingProxy(port, upstream)
        try:
            check(install.run([]).handed_off, "version 1")
        finally:
            proxy.close()
        before = install.snapshot()
        tree.publish("v2", [dict(it, ver=2, content=it["content"] + b"v2") for it in v1])
        proxy = CuttingProxy(port, upstream, "/%s/v2/data/item2.bin" % CHANNEL, 100, stall=True)
        first = install.start([])
        try:
            check(proxy.stalled.wait(30), "the first copy reached the stalled package")
            code, message = PROGRAM.second_copy(other)
            check(code == 0 and MSG_SECOND_COPY in message, "second copy: %s %s" % (code, message))
            # Interrupted (the terminal) or closed (the window) mid-download: a clean end, the
            # installation as it was.
            clean, detail = PROGRAM.interrupt(first)
            check(clean, "interrupted: " + detail)
            check(install.snapshot() == before, "files or local manifest changed")
        finally:
            if first.proc.poll() is None:
                first.proc.kill()
            proxy.close()


def scenario_config(work, port):
    docs = [("wrong root", "<S3CONFIG><filever><version id=\"v1\"/></filever></S3CONFIG>", False),
            ("wrong child", "<s3config><other/><filever><version id=\"v1\"/></filever>"
             "</s3config>", False),
            ("no id", "<s3config><filever><version ID=\"v1\"/></filever></s3config>", False),
            ("not well-formed", "<s3config><filever><version id=\"v1\">", True),
            ("missing", None, True)]
    for index, (label, doc, logged) in enumerate(docs):
        tree = Tree(os.path.join(work, "root%d" % index))
        tree.publish("v1", sample_items(1))
        if doc is None:
            os.remove(os.path.join(tree.root, CHANNEL, "config.xml"))
        else:
            tree.set_config(doc)
        install = Install(work, "install%d" % index)
        with Nginx(work, tree.root, port) as nginx:
            # Not every one of these failures is logged, and the window stays open after it with
            # the configuration error drawn: it is watched a while after its configuration was
            # served for a run that starts.
            served = lambda: any(p.endswith("config.xml") for p in nginx.requests())
            r = install.run([], failure=served, settle=1.5)
            requested = nginx.requests()
        check(r.failed, "%s: %s" % (label, r.detail))
        expect_failure(r, "获取配置错误，请检查网络重试", label)
        check(not any(p.endswith("s3ver.dat") for p in requested), label + ": no update run")
        check(("Get config file err" in install.log()) == logged, label + ": log " +
              install.log())


def scenario_log(work, port):
    tree = Tree(os.path.join(work, "root"))
    tree.publish("v1", sample_items(2))
    install = Install(work)
    log_receiver()
    with Nginx(work, tree.root, port):
        r = install.run(["hello"])
    datagrams = r.datagrams
    check(r.handed_off, r.detail)
    log = install.log()
    lines = [l for l in log.split("\r\n") if l]
    check(any(l.endswith("] MAIN(ERR): PARAM: hello") for l in lines), "PARAM record: " + log)
    check(any(l.endswith("] MAIN(ERR): New Param: hello") for l in lines), "New Param record")
    check(any(b"PARAM: hello" in d for d in datagrams), "PARAM datagram: %r" % datagrams[:3])


def scenario_many(work, port):
    """A release of a real game's size in items: 3,000 of them in a few folders."""
    tree = Tree(os.path.join(work, "root"))
    items = []
    for i in range(3000):
        folder = ["", "data/", "data/maps/", "sound/"][i % 4]
        items.append({"name": "%sf%04d" % (folder, i), "ver": 1,
                      "file": "%sf%04d.bin" % (folder, i), "path": folder.rstrip("/"),
                      "content": (b"item %d\n" % i) * (1 + i % 37)})
    tree.publish("v1", items)
    install = Install(work)
    with Nginx(work, tree.root, port) as nginx:
        started = time.time()
        # Under Wine each item takes some 40 ms, more on a loaded machine: the wait ends when
        # the run stops making progress, not after a fixed time.
        r = install.run([], stall=120)
        print("3,000 items installed in %.1f s" % (time.time() - started))
        check(r.handed_off, "3,000 items: " + r.detail)
        check_installed(install, items)
        check(not os.path.exists(install.path(STAGING)), "staging folder removed after success")
        nginx.clear_log()
        check(install.run([], stall=120).handed_off, "second run")
        check(packages_fetched(nginx) == [], "second run fetched %d packages"
              % len(packages_fetched(nginx)))


def scenario_empty(work, port):
    """A release that holds an empty file installs it as an empty file."""
    tree = os.path.join(work, "root")
    files = {"empty.txt": b"", "data/also-empty.cfg": b"", "game.bin": b"game\n" * 1000}
    publish_game(work, tree, "v1", files)
    install = Install(work)
    with Nginx(work, tree, port) as nginx:
        r = install.run([])
        check(r.handed_off, "release with empty files: " + r.detail)
        check_files(install, files)
        nginx.clear_log()
        check(install.run([]).handed_off, "second run")
        check(packages_fetched(nginx) == [], "second run fetched packages")


class SmallDisk:
    """A tmpfs of a given room above what the program's copy takes, mounted for the install
    directory; the scenario is skipped (exit code 77) where nothing can be mounted."""

    def __init__(self, work, room):
        self.dir = os.path.join(work, "disk")
        os.makedirs(self.dir)
        self.base = os.path.getsize(ARGS.program) + (1 << 20)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % (self.base + room),
                           "tmpfs", self.dir], stderr=subprocess.DEVNULL).returncode != 0:
            print("skipped: no tmpfs can be mounted here")
            sys.exit(77)

    def resize(self, room):
        subprocess.run(["mount", "-o", "remount,size=%d" % (self.base + room), self.dir],
                       check=True)

    def close(self):
        subprocess.run(["umount", "-l", self.dir], check=False)


def staged_files(install, suffix):
    found = []
    for base, _, names in os.walk(install.path(STAGING)):
        found += [os.path.join(base, n) for n in names if n.endswith(suffix)]
    return found


def scenario_full_disk(work, port):
    """A full disk while downloading, unpacking and writing the local manifest: a clear error,
    the installation as it was, what arrived kept; the next run with room finishes."""
    if not ARGS.plugins or ARGS.probe:
        print("skipped: the terminal program only")
        sys.exit(77)
    disk = SmallDisk(work, 2 << 20)
    try:
        tree = Tree(os.path.join(work, "root"))
        v1 = [{"name": "a", "ver": 1, "file": "a.bin", "content": b"a" * 1000}]
        tree.publish("v1", v1)
        install = Install(disk.dir, "install")
        upstream = free_port()
        with Nginx(work, tree.root, upstream) as nginx:
            proxy = CuttingProxy(port, upstream)
            try:
                check(install.run([]).handed_off, "version 1")
                before = install.snapshot()

                # Downloading: a package larger than the room left.
                big = os.urandom(3 << 20)
                tree.publish("v2", v1 + [{"name": "big", "ver": 1, "file": "big.bin",
                                          "content": big}])
                r = install.run([], failure="install file item big err")
                expect_failure(r, "磁盘写入错误", "full disk while downloading")
                check("Write package" in install.log(), "log line names the package file")
                check(install.snapshot() == before, "installation untouched")
                parts = staged_files(install, ".part")
                check(len(parts) == 1 and os.path.getsize(parts[0]) > 0, "partial package kept")
                kept = os.path.getsize(parts[0])
                disk.resize(8 << 20)
                proxy.heads.clear()
                r = install.run([])
                check(r.handed_off, "with room again: " + r.detail)
                check(install.read("big.bin") == big, "big.bin")
                check(any("Range: bytes=%d-" % kept in h for h in proxy.heads),
                      "the partial package continued: %s" % proxy.heads)

                # Unpacking: content that compresses far below the room it needs.
                os.remove(install.path("big.bin"))
                disk.resize(2 << 20)
                before = install.snapshot()
                zeros = bytes(4 << 20)
                v3 = v1 + [{"name": "zeros", "ver": 1, "file": "zeros.bin", "content": zeros}]
                tree.publish("v3", v3)
                r = install.run([], failure=lambda: "Write file" in install.log())
                expect_failure(r, "磁盘写入错误", "full disk while unpacking")
                check(install.snapshot() == before, "installation untouched")
                check(len(staged_files(install, ".pkg")) == 1, "the package kept")
                disk.resize(8 << 20)
                nginx.clear_log()
                check(install.run([]).handed_off, "with room again")
                check(install.read("zeros.bin") == zeros, "zeros.bin")
                check(packages_fetched(nginx) == [], "nothing fetched again: %s"
                      % packages_fetched(nginx))

                # Writing the local manifest: a plug-in fills the disk during the install.
                fill = os.path.join(disk.dir, "fill")
                library = open(os.path.join(ARGS.plugins, "plugin_fill.so"), "rb").read()
                # Release 3's items stay: a removal would make room.
                v4 = v3 + [{"name": "filler", "ver": 1, "file": "filler.so", "init": True,
                            "content": library},
                           {"name": "c", "ver": 1, "file": "c.bin", "content": b"c" * 500}]
                tree.publish("v4", v4)
                r = install.run([], env={"AU_PLUGIN_FILL": fill},
                                failure=lambda: "Write local manifest" in install.log())
                expect_failure(r, "版本文件写入错误", "full disk while writing the manifest")
                check(install.read("c.bin") == b"c" * 500, "the install went through")
                os.remove(fill)
                nginx.clear_log()
                r = install.run([])
                check(r.handed_off, "with room again: " + r.detail)
                check(packages_fetched(nginx) == [], "nothing fetched again: %s"
                      % packages_fetched(nginx))
                check_installed(install, v4)
            finally:
                proxy.close()
    finally:
        disk.close()


def scenario_kill_download(work, port):
    """Killed in the middle of the downloads: the next run continues the partial package with
    a range and fetches none of the complete ones again."""
    terminal_only()
    tree = Tree(os.path.join(work, "root"))
    items = sample_items(4)
    tree.publish("v1", items)
    install = Install(work)
    upstream = free_port()
    with Nginx(work, tree.root, upstream):
        proxy = CuttingProxy(port, upstream, "/%s/v1/%s" % (CHANNEL, items[2]["file"]), 10000,
                             stall=True)
        try:
            run = install.start([])
            check(proxy.stalled.wait(60), "the run reached the stalled package")
            time.sleep(0.5)
            run.proc.kill()
            run.proc.communicate(timeout=20)
            check(not os.path.exists(install.path("s3ver.dat")), "no local manifest yet")
            # What reached the disk before the kill is what the next run continues.
            parts = staged_files(install, ".part")
            check(len(parts) == 1 and os.path.getsize(parts[0]) > 0, "the partial package kept")
            kept = os.path.getsize(parts[0])
            proxy.close()
            proxy = CuttingProxy(port, upstream)
            r = install.run([])
            check(r.handed_off, "the next run: " + r.detail)
            check_installed(install, items)
            asked = [h.split(" ")[1] for h in proxy.heads]
            for it in items[:2]:
                check("/%s/v1/%s" % (CHANNEL, it["file"]) not in asked,
                      "%s fetched again: %s" % (it["name"], asked))
            resumed = [h for h in proxy.heads if items[2]["file"] in h]
            check(len(resumed) == 1 and "Range: bytes=%d-" % kept in resumed[0],
                  "the partial package continued: %s" % resumed)
        finally:
            proxy.close()


def scenario_kill_install(work, port):
    """Killed while a plug-in registers: the next run knows what is in place, fetches nothing
    again, and finishes with every file and the plug-in registered."""
    terminal_only()
    tree, items, install, mark, hold, env = waiter_release(work)
    with Nginx(work, tree.root, port) as nginx:
        run = install.start([], env)
        try:
            kill_in_install(run, install, items[0], mark, hold)
        finally:
            if run.proc.poll() is None:
                run.proc.kill()
        nginx.clear_log()
        r = install.run([], env=env)
        check(r.handed_off, "the next run: " + r.detail)
        check(packages_fetched(nginx) == [], "packages fetched again: %s"
              % packages_fetched(nginx))
        check_installed(install, items)
        check(open(mark).read().endswith("registered\n"), "the plug-in registered")
        check(not os.path.exists(install.path(STAGING)), "staging folder removed")


def victim_folder(work):
    """A folder outside the installation with files a followed link would lose."""
    victim = os.path.join(work, "victim")
    os.makedirs(os.path.join(victim, "deep"), exist_ok=True)
    for rel in ("precious.txt", "deep/precious.txt"):
        with open(os.path.join(victim, rel), "wb") as f:
            f.write(b"keep me")
    return victim


def check_victim(victim, what):
    for rel in ("precious.txt", "deep/precious.txt"):
        path = os.path.join(victim, rel)
        check(os.path.isfile(path) and open(path, "rb").read() == b"keep me",
              "%s: %s outside the installation was touched" % (what, rel))


def scenario_links(work, port):
    """Links planted in place of the staging folder, of another release's folder in it and of a
    folder one level deeper: each run removes the links as links and the folder they point to
    keeps every file, whether the run has something to install or not."""
    tree = os.path.join(work, "root")
    files = sample_files()
    publish_game(work, tree, "v1", files)
    install = Install(work)
    victim = victim_folder(work)
    staging = install.path(STAGING)
    with Server(work, tree, port):
        r = install.run([])
        check(r.handed_off, "first run: " + r.detail)
        check_files(install, files)
        # Nothing to update, the staging folder a link.
        os.symlink(victim, staging)
        r = install.run([])
        check(r.handed_off, "run with nothing to do: " + r.detail)
        check_victim(victim, "run with nothing to do")
        # Wine shows a Unix link to a folder as a reparse point, as Windows shows a link, but
        # cannot remove it (Windows can): there it stays, and the program never goes through it.
        if ARGS.probe:
            os.remove(staging)
        check(not os.path.lexists(staging), "the link in place of the staging folder stays")
        # Something to update, links inside a real staging folder.
        os.makedirs(os.path.join(staging, "0123456789abcdef"))
        os.symlink(victim, os.path.join(staging, "0123456789abcdef", "deeper"))
        os.symlink(victim, os.path.join(staging, "fedcba9876543210"))
        files["data/item1.bin"] = b"changed\n" * 1000
        publish_game(work, tree, "v2", files)
        r = install.run([])
        check(r.handed_off, "update: " + r.detail)
        check_victim(victim, "update")
        check_files(install, files)
        check(ARGS.probe or not os.path.lexists(staging), "staging folder left behind")


def scenario_two_sessions(work, port):
    """Two users' (or sessions') copies update one installation at once: the second waits for
    the first, says so, and then finds the installation up to date."""
    terminal_only()
    tree, items, install, mark, hold, env = waiter_release(work)
    # Each copy its own runtime folder, as two users have: their single-instance guards differ.
    sessions = []
    for name in ("session-a", "session-b"):
        runtime = os.path.join(work, name)
        os.makedirs(runtime, mode=0o700)
        sessions.append(dict(env, XDG_RUNTIME_DIR=runtime))
    with Nginx(work, tree.root, port) as nginx:
        first = install.start([], sessions[0])
        deadline = time.time() + 60
        while not os.path.exists(mark) and first.proc.poll() is None and time.time() < deadline:
            time.sleep(0.05)
        check(os.path.exists(mark), "the first copy reached its install: " + install.log())
        nginx.clear_log()
        second = install.start([], sessions[1])
        seen = []
        waiting = threading.Event()

        def read_lines():
            for line in second.proc.stdout:
                seen.append(line.decode("utf-8", "replace"))
                if "waiting for another update" in seen[-1]:
                    waiting.set()
        reader = threading.Thread(target=read_lines, daemon=True)
        reader.start()
        check(waiting.wait(60), "the second copy did not say it waits: %s" % "".join(seen))
        check(second.proc.poll() is None, "the second copy did not wait for the first")
        os.remove(hold)
        a = PROGRAM.finish(first)
        check(a.handed_off, "first copy: " + a.detail)
        second.proc.wait(120)
        reader.join(10)
        check(second.proc.returncode == 0, "second copy: exit code %d: %s"
              % (second.proc.returncode, second.proc.stderr.read().decode("utf-8", "replace")))
        check(packages_fetched(nginx) == [], "the second copy fetched packages: %s"
              % packages_fetched(nginx))
        check_installed(install, items)


def measured_run(command):
    """Runs a program to its end: (exit code, its peak memory in MiB, seconds). GNU time
    measures it, so that the peak is the program's own and not the memory of this process,
    which a child started from it would count as its own."""
    with tempfile.NamedTemporaryFile("r") as report:
        started = time.time()
        code = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + command,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        seconds = time.time() - started
        return code, int(report.read().split()[-1]) / 1024.0, seconds


def scenario_huge(work, port):
    """A file above 4 GiB, for a build whose MAX_FILE_SIZE is raised: it installs, in memory
    that does not grow with it. Prints the program's peak memory."""
    size = (4 << 30) + 12345
    tail = b"the file's last bytes"
    if shutil.disk_usage(work).free < size + (2 << 30):
        print("skipped: less than %d GiB free" % ((size >> 30) + 2))
        sys.exit(77)
    compressor = lzma.LZMACompressor(format=lzma.FORMAT_ALONE, preset=0)
    block = bytes(1 << 24)
    left = size - len(tail)
    pieces = []
    while left > 0:
        pieces.append(compressor.compress(block[:min(left, len(block))]))
        left -= min(left, len(block))
    pieces += [compressor.compress(tail), compressor.flush()]
    raw = b"".join(pieces)
    package = raw[:5] + struct.pack("<Q", size) + raw[13:]
    tree = Tree(os.path.join(work, "root"))
    tree.publish("v1", [{"name": "huge", "ver": 1, "file": "huge.bin", "content": b"",
                         "package": package}])
    install = Install(work)
    with Nginx(work, tree.root, port):
        code, peak, seconds = measured_run([install.program])
    print("a file of %d bytes from a package of %d bytes: %.1f s, peak memory %.1f MiB"
          % (size, len(package), seconds, peak))
    check(code == 0, "exit code %d: %s" % (code, install.log()))
    target = install.path("huge.bin")
    check(os.path.getsize(target) == size, "size %d" % os.path.getsize(target))
    with open(target, "rb") as f:
        for offset in (0, (1 << 32) - 4096):
            f.seek(offset)
            check(f.read(8192) == bytes(8192), "zeros at %d" % offset)
        f.seek(size - (1 << 20))
        check(f.read() == bytes((1 << 20) - len(tail)) + tail, "the last bytes")
    check(peak < 256, "peak memory %.1f MiB grows with the file" % peak)


def scenario_kill_unpack(work, port):
    """Killed while a large package unpacks: the next run fetches nothing again and finishes."""
    terminal_only()
    tree = Tree(os.path.join(work, "root"))
    items = sample_items(3)
    # Just below the plain build's per-file limit: the longest unpack such a build makes.
    items.insert(0, {"name": "large", "ver": 1, "file": "large.bin", "content": bytes(15000000)})
    tree.publish("v1", items)
    install = Install(work)
    with Nginx(work, tree.root, port) as nginx:
        run = install.start([])
        try:
            deadline = time.time() + 120
            while not staged_files(install, ".new") and time.time() < deadline:
                time.sleep(0.005)
            check(staged_files(install, ".new"), "the run began to unpack")
        finally:
            run.proc.kill()
            run.proc.communicate(timeout=20)
        nginx.clear_log()
        r = install.run([])
        check(r.handed_off, "the next run: " + r.detail)
        # The package in the middle of its unpack had arrived whole; the downloads that went on
        # beside it may not have.
        check("/%s/v1/large.bin" % CHANNEL not in packages_fetched(nginx),
              "the unpacking package fetched again: %s" % packages_fetched(nginx))
        check_installed(install, items)


def kill_in_install(run, install, first, mark, hold):
    """Kills the run once the plug-in holds its install: the first item is in place and the
    local manifest gone. Then lets the plug-in go."""
    deadline = time.time() + 60
    while not os.path.exists(mark) and time.time() < deadline:
        time.sleep(0.05)
    check(os.path.exists(mark), "the install reached the plug-in: " + install.log())
    run.proc.kill()
    run.proc.communicate(timeout=20)
    check(install.read(target_of(first)) == first["content"], "first item in place")
    check(not os.path.exists(install.path("s3ver.dat")), "local manifest deleted")
    os.remove(hold)




def scenario_held_files(work, port):
    """The game holds files of the installation, opened without sharing: an up-to-date
    installation is left as it is (nothing fetched again); an update waits for a file that is
    let go and installs it; one held all along fails the run with its name, and the next run,
    once it is let go, installs it."""
    windows_only()
    tree = os.path.join(work, "root")
    files = sample_files()
    publish_game(work, tree, "v1", files)
    install = Install(work)
    driver = PROGRAM.driver
    with Server(work, tree, port) as nginx:
        check(install.run([]).handed_off, "first run")
        check_files(install, files)
        nginx.clear_log()
        with window_driver.Holder(driver, ARGS.hold, install.path("data/item1.bin")) as held:
            check(held.held, "hold: " + held.said)
            r = install.run([])
            check(r.handed_off, "up to date with a held file: " + r.detail)
            check(packages_fetched(nginx) == [], "fetched again: %s" % packages_fetched(nginx))

        files["data/item1.bin"] = b"changed while held\n" * 500
        publish_game(work, tree, "v2", files)
        with window_driver.Holder(driver, ARGS.hold, install.path("data/item1.bin")) as held:
            run = install.start([])
            deadline = time.time() + 120
            while not run.logged("item1.bin is held by another program, waiting"):
                check(time.time() < deadline and run.proc.poll() is None, "no wait logged")
                time.sleep(0.1)
            check(held.release(), "let go")
            r = PROGRAM.finish(run)
        check(r.handed_off, "let go during the wait: " + r.detail)
        check_files(install, files)

        files["data/Sub/item2.bin"] = b"changed, held all along\n" * 500
        publish_game(work, tree, "v3", files)
        target = install.path("data/sub/item2.bin")
        with window_driver.Holder(driver, ARGS.hold, target) as held:
            r = install.run([], failure="data/sub/item2.bin err: system error")
            expect_failure(r, "", "held all along")
            check(install.read("data/sub/item2.bin") != files["data/Sub/item2.bin"],
                  "the held file was replaced")
        r = install.run([])
        check(r.handed_off, "after the game let go: " + r.detail)
        check_files(install, files)


def scenario_read_only(work, port):
    """Read-only files of the installation, a target and the local manifest, are replaced."""
    tree = os.path.join(work, "root")
    files = sample_files()
    publish_game(work, tree, "v1", files)
    install = Install(work)
    with Server(work, tree, port):
        check(install.run([]).handed_off, "first run")
        # Wine shows a file without write permission as read-only.
        for rel in ("data/item1.bin", "s3ver.dat"):
            os.chmod(install.path(rel), 0o444)
        files["data/item1.bin"] = b"replaced although read-only\n" * 300
        publish_game(work, tree, "v2", files)
        r = install.run([])
        check(r.handed_off, "read-only target and local manifest: " + r.detail)
        check_files(install, files)
        r = install.run([])
        check(r.handed_off, "the next run: " + r.detail)


def scenario_long_paths(work, port):
    """Paths from MAX_PATH (260 characters) on: items and a plug-in installed far down an
    installation in a long folder (path maps put them there). The program's own path stays below
    MAX_PATH: Windows starts no program from a longer one."""
    windows_only()
    tree = os.path.join(work, "root")
    deep = "/".join(["folder%02d-" % i + "x" * 40 for i in range(5)])
    library = open(os.path.join(ARGS.plugins, "plugin_ok" + PROGRAM.plugin_suffix), "rb").read()
    files = {"far.bin": b"far down\n" * 300, "near.bin": b"near\n" * 20,
             "plugins/deep.dll": library}
    publish_game(work, tree, "v1", files, init=["plugins/*"],
                 extra=["--path-map", "far.bin=" + deep, "--path-map",
                        "plugins/*=" + deep + "/plugins"])
    install = Install(work, "install-" + "l" * max(20, 180 - len(work)))
    installed = {deep + "/far.bin": files["far.bin"], "near.bin": files["near.bin"],
                 deep + "/plugins/deep.dll": library}
    check(len(window_driver.windows_path(install.path(deep + "/far.bin"))) > 400,
          "the items' paths are short")
    mark = os.path.join(work, "mark.txt")
    with Server(work, tree, port):
        r = install.run(["p"], env={"AU_PLUGIN_MARK": mark})
        check(r.handed_off, "long paths: " + r.detail)
        check(install.launcher_args() == ["p"], "launcher %r" % install.launcher_args())
    check_files(install, installed)
    check(os.path.exists(mark), "the plug-in in the long path did not register")
    check("PARAM: p" in install.log(), "the log in the long path: " + install.log())


def gbk_release(tree, version, files):
    """A release as the publisher makes it on Linux, for names beyond ASCII: the manifest's names
    and the packages' file names in GBK bytes, as the client asks for them."""
    folder = os.path.join(tree, CHANNEL, version).encode()
    os.makedirs(folder, exist_ok=True)
    lines = [b'<?xml version="1.0"?>', b"<s3ver>", b"\t<programe>"]
    for rel, content in sorted(files.items()):
        name = rel.encode("gbk")
        path = os.path.dirname(name)
        attrs = b'name="%s" ver="1" file="%s"' % (name, name)
        lines.append(b"\t\t<file %s%s/>" % (attrs, b' path="%s"' % path if path else b""))
        os.makedirs(os.path.join(folder, path), exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(pack(content))
    lines += [b"\t</programe>", b"</s3ver>", b""]
    with open(os.path.join(folder, b"s3ver.dat"), "wb") as f:
        f.write(b"\n".join(lines))
    Tree(tree).set_config('<?xml version="1.0"?>\n<s3config><filever><version id="%s"/>'
                          "</filever></s3config>\n" % version)


CODE_PAGES = {1252: "en_US.UTF-8", 950: "zh_TW.UTF-8"}


def code_page_prefix(code_page):
    """A wine prefix beside the tests' own for programs whose system code page (ANSI and OEM) is
    `code_page`, and the environment that gives it. Wine takes the code page from the locale,
    and can name files beyond ASCII on the Unix side only in a locale that the C library has:
    the locale is compiled once into a folder of its own (localedef, from Debian's locales), so
    that nothing of the system changes."""
    locale = CODE_PAGES[code_page]
    locales = os.path.join(os.path.dirname(os.path.abspath(ARGS.wine_prefix)), "wine-locales")
    if not os.path.isdir(os.path.join(locales, locale)):
        os.makedirs(locales, exist_ok=True)
        language = locale.split(".")[0]
        subprocess.run(["localedef", "-i", language, "-f", "UTF-8",
                        os.path.join(locales, locale)], check=True)
    env = {"LOCPATH": locales, "LC_ALL": locale, "LANG": locale}
    prefix = os.path.abspath(ARGS.wine_prefix) + "-cp%d" % code_page
    if not os.path.exists(os.path.join(prefix, "system.reg")):
        subprocess.run([window_driver.WINE_RUN, prefix, "cmd", "/c", "exit", "0"],
                       env=dict(os.environ, **env), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
    return prefix, env


def scenario_code_pages(work, port):
    """On systems whose code page is not 936 (1252 and 950), items with Chinese names install
    under those names into a folder whose own name has no GBK form, and the launch parameter
    reaches the launcher as it was given."""
    windows_only()
    tree = os.path.join(work, "root")
    files = {"数据/地图.dat": b"the map\n" * 200, "说明.txt": b"read me\n",
             "data/plain.bin": b"plain\n" * 50}
    gbk_release(tree, "v1", files)
    saved = PROGRAM.driver
    try:
        for code_page in CODE_PAGES:
            prefix, env = code_page_prefix(code_page)
            PROGRAM.driver = window_driver.WindowDriver(prefix, ARGS.probe)
            acp = subprocess.run(PROGRAM.driver.command(ARGS.probe, "acp"), stdout=subprocess.PIPE,
                                 env=PROGRAM.driver.environment(env)).stdout.decode().strip()
            check(acp == str(code_page), "code page %s, not %d" % (acp, code_page))
            # A folder whose name has no GBK form: the program goes by its short name.
            install = Install(work, "install-\u0e44\u0e17\u0e22-cp%d" % code_page)
            with Server(work, tree, port):
                r = install.run(["-login", "x"], env=env)
                check(r.handed_off, "code page %d: %s" % (code_page, r.detail))
            check_files(install, files)
            check(install.launcher_args() == ["-login x"], "code page %d: launcher %r" %
                  (code_page, install.launcher_args()))
            PROGRAM.driver.shutdown()
            print("ok: code page %d" % code_page)
    finally:
        PROGRAM.driver = saved


SCENARIOS = {name[len("scenario_"):]: fn for name, fn in globals().items()
             if name.startswith("scenario_")}


def wait_port_free(port, seconds=180):
    """Another program (a demo, another test run) may hold the compiled-in port for a while."""
    check(window_driver.wait_port_free(port, seconds), "port %d stays in use" % port)


def main():
    global ARGS, PROGRAM
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--plugins", default="")
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--publish", required=True, help="autoupdate-publish")
    parser.add_argument("--probe", default="",
                        help="shell_probe.exe: the program is the window program, under wine64")
    parser.add_argument("--launcher", default="", help="the stand-in TlmLauncher.exe (--probe)")
    parser.add_argument("--wine-prefix", default="", help="the wine prefix (--probe)")
    parser.add_argument("--hold", default="",
                        help="hold_file.exe, which holds a file as a game does (--probe)")
    parser.add_argument("--old-program", default="",
                        help="rotation: an updater that trusts only the first test key")
    parser.add_argument("--server", choices=sorted(SERVERS), default="nginx",
                        help="the web server of the fresh, update, resume and names scenarios")
    parser.add_argument("--native-publish", default="",
                        help="the Linux autoupdate-publish, which makes patches (--probe)")
    parser.add_argument("--artefacts", default="", help="where screenshots go (--probe)")
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    ARGS = parser.parse_args()
    PROGRAM = WindowProgram() if ARGS.probe else TerminalProgram()
    port = int(ARGS.host.rsplit(":", 1)[1]) if ":" in ARGS.host else 80
    wait_port_free(port)
    work = tempfile.mkdtemp(prefix="autoupdate-e2e-")
    try:
        SCENARIOS[ARGS.scenario](work, port)
    finally:
        subprocess.run([ARGS.fixture, "stop", os.path.join(work, "nginx")], check=False)
        if ARGS.probe:
            PROGRAM.driver.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    print("ok: " + ARGS.scenario)


if __name__ == "__main__":
    main()
