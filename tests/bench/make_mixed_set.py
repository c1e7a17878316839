#!/usr/bin/env python3
"""Writes the benchmarks' set of 40 files, about 150 MB, of mixed compressibility (incompressible,
text, sparse, half and half; each under the package limit) into DIR and prints its size.
The sizes and the text repeat from run to run; the incompressible bytes do not.
    make_mixed_set.py DIR
"""
import os
import random
import sys

game = sys.argv[1]
os.makedirs(game, exist_ok=True)
rnd = random.Random(1)
words = [bytes(rnd.choice(b"etaoinshrdlucmfwyp") for _ in range(rnd.randint(2, 9)))
         for _ in range(5000)]
text = b" ".join(rnd.choice(words) for _ in range(300000))  # about 1.8 MB of word salad
total = 0
for i in range(40):
    size = 1500000 + (i % 8) * 600000 + rnd.randint(0, 200000)
    kind = i % 4
    if kind == 0:    # incompressible
        data = os.urandom(size)
    elif kind == 1:  # text
        start = rnd.randint(0, len(text) // 2)
        data = (text[start:] + text) * (size // len(text) + 2)
        data = data[:size]
    elif kind == 2:  # sparse: mostly zeros
        block = bytearray(size)
        for _ in range(size // 500):
            block[rnd.randrange(size)] = rnd.getrandbits(8)
        data = bytes(block)
    else:            # half random, half text
        half = size // 2
        data = os.urandom(half) + text[:size - half]
    with open(os.path.join(game, "file%02d.bin" % i), "wb") as f:
        f.write(data)
    total += size
print("%d bytes of content" % total)
