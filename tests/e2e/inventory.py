#!/usr/bin/env python3
"""Prints an archive's members as its own archiver unpacks them: "PATH<TAB>SIZE<TAB>CRC32",
sorted, one a line, or "unreadable" when the archiver cannot unpack it. A reference for the
batch's tests that does not go through the batch's own header readers.
    inventory.py TYPE ARCHIVE                       the lines on standard output
    inventory.py TYPE ARCHIVE OUTPUT [TYPE ARCHIVE OUTPUT]...
                                                    each archive's lines into its OUTPUT file,
                                                    in byte order (as LC_ALL=C sort), one start
                                                    for many archives"""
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


def members(kind, archive):
    """The lines of one archive, or ["unreadable"]."""
    work = tempfile.mkdtemp(prefix="inventory.")
    try:
        copy = os.path.join(work, "x" + EXTENSION[kind])
        shutil.copyfile(archive, copy)
        out = os.path.join(work, "out")
        os.mkdir(out)
        done = subprocess.run(EXTRACT[kind](copy), cwd=out, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if done.returncode != 0:
            return ["unreadable"]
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
        return sorted(lines, key=str.upper)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    args = sys.argv[1:]
    if len(args) == 2:
        print("\n".join(members(args[0], args[1])))
        return
    if len(args) < 3 or len(args) % 3 != 0:
        sys.exit("usage: inventory.py TYPE ARCHIVE [OUTPUT] [TYPE ARCHIVE OUTPUT]...")
    for i in range(0, len(args), 3):
        kind, archive, output = args[i:i + 3]
        try:
            lines = members(kind, archive)
        except OSError as e:
            lines = [f"no archive to read: {e.strerror}"]
        lines.sort(key=lambda line: line.encode("utf-8", "surrogateescape"))
        with open(output, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write("".join(line + "\n" for line in lines))


if __name__ == "__main__":
    main()
