#!/usr/bin/env python3
"""Lays out a folder of files and symbolic links made by the host system,
which the program under Wine can only read: Wine has no way to make a link
from inside.

    links.py <root> <entry>...
        file:<path>=<text>     a file holding <text>
        link:<path>=<target>   a symbolic link to <target>, as written
                               (relative to the link's own folder)
    Every <path> is relative to <root>; folders are made as needed. <root>
    is removed first, without following any link in it.
"""
import os
import shutil
import sys


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = argv[1]
    if os.path.lexists(root):
        shutil.rmtree(root)
    os.makedirs(root)
    for entry in argv[2:]:
        kind, _, rest = entry.partition(":")
        path, _, value = rest.partition("=")
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full) or root, exist_ok=True)
        if kind == "file":
            with open(full, "w", newline="") as out:
                out.write(value.replace("\\n", "\r\n"))
        elif kind == "link":
            os.symlink(value, full)
        else:
            print("unknown entry kind: " + entry, file=sys.stderr)
            return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
