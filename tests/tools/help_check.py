#!/usr/bin/env python3
"""Runs a program with --help and with -h (or with each --flag given), and checks that each exits
with 0 and prints every expected text on standard output.
Usage: help_check.py [--flag FLAG]... --expect TEXT [--expect TEXT]... -- [EMULATOR...] PROGRAM
       [ARGS...]"""
import subprocess
import sys

args = sys.argv[1:]
split = args.index("--")
expected = [args[i + 1] for i in range(0, split, 2) if args[i] == "--expect"]
flags = [args[i + 1] for i in range(0, split, 2) if args[i] == "--flag"] or ["--help", "-h"]
command = args[split + 1:]

ok = True
for flag in flags:
    proc = subprocess.run(command + [flag], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=120)
    out = proc.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    missing = [text for text in expected if text not in out]
    print("%s: exit %d, %d bytes on stdout%s" % (flag, proc.returncode, len(out),
          "; missing " + repr(missing) if missing else ""))
    if proc.returncode != 0 or missing:
        print("stdout:", repr(out))
        print("stderr:", repr(proc.stderr.decode("utf-8", "replace")))
        ok = False
print("PASS" if ok else "FAIL")
sys.exit(0 if ok else 1)
