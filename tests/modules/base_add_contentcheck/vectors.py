#!/usr/bin/env python3
"""Writes a package folder and the fingerprint and login responses expected
for it, computed here with hashlib and hmac alone, for the content-check
tests to compare against.

    vectors.py <folder> [<package folder>]
        -> the packages in <package folder> (default <folder>/packages),
           the expected values in <folder>/vectors.txt, and a folder of
           packages whose keys collide in <folder>/duplicates, and another
           whose colliding names hold a line separator in
           <folder>/forged-duplicates
"""
import hashlib
import hmac
import os
import shutil
import struct
import sys

# The deployment's labels, as the client carries them.
DOMAIN_LABEL = b"TARNIVELLE-PKG-FP\x00"
LOGIN_LABEL = b"TARNIVELLE-LOGIN-PROOF1"

MIB = 1024 * 1024


def content(seed, size):
    """Deterministic bytes that differ from file to file."""
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(b"%d:%d" % (seed, counter)).digest()
        counter += 1
    return bytes(out[:size])


# Four folders deep, the path of a package under them passes the 260
# characters a plain Windows path may hold.
LONG = "/".join("Deep-%d-%s" % (level, "x" * 56) for level in range(4))

# (relative path, size, selected by the client's selection)
PACKAGES = [
    ("VantorGame.upk", 3 * MIB + 17, True),
    ("VS-Alpha.UPK", MIB, True),
    ("vs-beta.upk", MIB + 1, True),
    ("CO-Empty.upk", 0, True),
    ("Menus/Deep/Front_SF.upk", 4099, True),
    ("VS-\u00dcber.upk", 333, True),
    ("co-Zulu.upk", 70000, True),
    ("VSx.upk", 100, False),
    ("Front_SF.upk.bak", 100, False),
    ("Menus/VS-notes.txt", 10, False),
    ("XCO-a.upk", 10, False),
    ("Maps/" + LONG + "/VS-Deep.upk", 2049, True),
    ("Docs/" + LONG + "/readme.txt", 10, False),
]

# (challenge, player id as it lies in memory)
CHALLENGES = [
    ("0aB1c2D3.ZPI4.00112233445566778899aabbccddeeff", bytes(range(16))),
    ("FFFFFFFF.ZPI4.0123456789abcdef0123456789abcdef", bytes([0xA5] * 16)),
    ("12345678.ZPI4.ffffffffffffffffffffffffffffffff", bytes(16)),
]


def lower_ascii(data):
    return bytes(b + 32 if 0x41 <= b <= 0x5A else b for b in data)


def main():
    root = sys.argv[1]
    folder = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "packages")
    os.makedirs(root, exist_ok=True)
    shutil.rmtree(folder, ignore_errors=True)
    selected = []
    for seed, (path, size, chosen) in enumerate(PACKAGES):
        data = content(seed, size)
        full = os.path.join(folder, *path.split("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        if chosen:
            selected.append((lower_ascii(path.encode("utf-8")), size, hashlib.sha256(data).digest()))

    # Two names whose keys are the same: only a case-sensitive volume holds
    # both, and only a program outside the system's file functions makes them.
    # The second pair's key holds U+2028, which a log reader takes for the
    # end of a line.
    for folder, names in (("duplicates", ("VS-A.upk", "vs-a.upk")),
                          ("forged-duplicates", ("VS-A\u2028X.upk", "vs-a\u2028x.upk"))):
        duplicates = os.path.join(root, folder)
        shutil.rmtree(duplicates, ignore_errors=True)
        os.makedirs(duplicates)
        for name in ("VantorGame.upk",) + names:
            with open(os.path.join(duplicates, name), "wb") as f:
                f.write(content(len(name), 64))

    selected.sort(key=lambda p: p[0])
    layout = DOMAIN_LABEL + struct.pack(">I", len(selected))
    for key, size, digest in selected:
        layout += struct.pack(">I", len(key)) + key + struct.pack(">Q", size) + digest
    fingerprint = hashlib.sha256(layout).hexdigest()

    lines = ["fingerprint %s %d %d" % (fingerprint, len(selected), sum(p[1] for p in selected))]
    key = bytes.fromhex(fingerprint)
    for challenge, player in CHALLENGES:
        message = LOGIN_LABEL + b"\x00" + challenge[14:].encode("ascii") + player
        assert len(message) == 72
        proof = "4-" + hmac.new(key, message, hashlib.sha256).hexdigest()
        lines.append("response %s %s %s" % (challenge, player.hex(), proof))
    with open(os.path.join(root, "vectors.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
