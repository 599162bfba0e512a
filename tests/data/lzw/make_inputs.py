#!/usr/bin/env python3
"""Writes the originals *.bin of this folder (deterministic)."""
import random

r = random.Random(7)
words = [''.join(r.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(r.randint(1, 8))) for _ in range(300)]
text = []
n = 0
while n < 12000:
    w = r.choice(words); text.append(w); n += len(w) + 1
open('text.bin', 'wb').write((' '.join(text))[:12000].encode())
b = bytearray()
while len(b) < 12000:
    k = r.randrange(4)
    if k == 0: b += bytes([r.randrange(64), 0, 0, 0])
    elif k == 1: b += bytes([0x55, 0x89, 0xE5, 0x83, 0xEC, 0x18][:r.randint(2, 6)])
    elif k == 2: b += bytes(r.randint(1, 20))
    else: b.append(r.randrange(256))
open('binary.bin', 'wb').write(bytes(b[:12000]))
open('random.bin', 'wb').write(bytes(r.randrange(256) for _ in range(3000)))
open('run.bin', 'wb').write(b'a' * 20000)
open('empty.bin', 'wb').write(b'')
open('one.bin', 'wb').write(b'Z')
