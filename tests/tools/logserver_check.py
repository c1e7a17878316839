#!/usr/bin/env python3
"""Runs autoupdate-logserver on a free port, sends it a good and a bad datagram, and checks
what it prints. Usage: logserver_check.py PATH-TO-autoupdate-logserver [EMULATOR...]"""
import socket
import struct
import subprocess
import sys
import time

program = sys.argv[1:]
probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
probe.bind(("127.0.0.1", 0))
port = probe.getsockname()[1]
probe.close()

proc = subprocess.Popen(program + ["--port", str(port), "--count", "2"],
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
line = b"[09:05:03 7] MAIN(ERR): connect err\r\n"
good = struct.pack("<iii", len(line), 0, 1) + line
bad = struct.pack("<iii", 99, 0, 1) + b"short\r\n"
try:
    # The datagrams are sent until the server has taken two: it may still be starting.
    deadline = time.time() + 60
    while proc.poll() is None and time.time() < deadline:
        sender.sendto(good, ("127.0.0.1", port))
        sender.sendto(bad, ("127.0.0.1", port))
        time.sleep(0.3)
    if proc.poll() is None:
        proc.kill()
    out, err = proc.communicate()
finally:
    sender.close()

text = out.decode("latin-1")
errors = err.decode("latin-1")
ok = "[09:05:03 7] MAIN(ERR): connect err\n" in text.replace("\r\n", "\n") and \
    "has a length field of 99 (expected 7)" in errors and proc.returncode == 0
print("stdout:", repr(text))
print("stderr:", repr(errors))
print("PASS" if ok else "FAIL")
sys.exit(0 if ok else 1)
