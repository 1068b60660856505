#!/usr/bin/env python3
"""Prints an archive's members as its own archiver unpacks them: "PATH<TAB>SIZE<TAB>CRC32",
sorted, one a line, or "unreadable" when the archiver cannot unpack it. A reference for the
batch's tests that does not go through the batch's own header readers."""
import os
import shutil
import subprocess
import sys
import tempfile
import zlib

EXTRACT = {
    "zip": lambda a: ["unzip", "-qq", "-o", a],
    "7z": lambda a: ["7zz", "x", "-bso0", "-bsp0", "-bse0", "-y", "-p-", a],
    "arj": lambda a: ["arj", "x", "-y", a],
    "lha": lambda a: ["lha", "xq", a],
    "arc": lambda a: ["arc", "x", a],
}
EXTENSION = {"zip": ".zip", "7z": ".7z", "arj": ".arj", "lha": ".lzh", "arc": ".arc"}


def main():
    kind, archive = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="inventory.")
    try:
        copy = os.path.join(work, "x" + EXTENSION[kind])
        shutil.copyfile(archive, copy)
        out = os.path.join(work, "out")
        os.mkdir(out)
        done = subprocess.run(EXTRACT[kind](copy), cwd=out, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if done.returncode != 0:
            print("unreadable")
            return
        lines = []
        for top, dirs, files in os.walk(out):
            for name in files:
                path = os.path.join(top, name)
                with open(path, "rb") as f:
                    data = f.read()
                rel = os.path.relpath(path, out)
                lines.append(f"{rel}\t{len(data)}\t{zlib.crc32(data):08x}")
            for name in dirs:
                if not os.listdir(os.path.join(top, name)):
                    lines.append(os.path.relpath(os.path.join(top, name), out) + "/\t0\t-")
        print("\n".join(sorted(lines, key=str.upper)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
