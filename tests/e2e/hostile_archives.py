#!/usr/bin/env python3
"""Writes the hostile uploads of batch_hostile_archives_test.sh into a folder: zips whose
headers tell two stories, Unicode Path names, 7z header bombs and a zip of millions of entries
pointing at one member. Made byte by byte: no archiver writes them."""
import lzma
import os
import sys
import zlib


def le(value, width):
    return value.to_bytes(width, "little")


def unicode_path(raw, name):
    body = b"\x01" + le(zlib.crc32(raw), 4) + name.encode()
    return le(0x7075, 2) + le(len(body), 2) + body


def stored(name, data, extra=b""):
    header = {"name": name.encode() if isinstance(name, str) else name, "flags": 0,
              "crc": zlib.crc32(data), "packed": len(data), "size": len(data), "extra": extra}
    return {"local": dict(header), "central": dict(header), "data": data}


def zip_of(entries, repeat_central=1):
    out, central = b"", b""
    for entry in entries:
        at = len(out)

        def fields(h):
            return (le(h["flags"], 2) + le(0, 2) + le(0x5000, 4) + le(h["crc"], 4) +
                    le(h["packed"], 4) + le(h["size"], 4) + le(len(h["name"]), 2) +
                    le(len(h["extra"]), 2))
        local, cen = entry["local"], entry["central"]
        out += b"PK\x03\x04" + le(20, 2) + fields(local) + local["name"] + local["extra"]
        out += entry["data"]
        central += (b"PK\x01\x02" + le(0x031E, 2) + le(20, 2) + fields(cen) + le(0, 6) +
                    le(0o100644 << 16, 4) + le(at, 4) + cen["name"] + cen["extra"])
    count = len(entries) * repeat_central
    central *= repeat_central
    zip64 = count > 0xFFFF
    end = b""
    if zip64:
        record = (b"PK\x06\x06" + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 8) + le(count, 8) +
                  le(count, 8) + le(len(central), 8) + le(len(out), 8))
        locator = b"PK\x06\x07" + le(0, 4) + le(len(out) + len(central), 8) + le(1, 4)
        end = record + locator
    return (out + central + end + b"PK\x05\x06" + le(0, 4) + le(min(count, 0xFFFF), 2) * 2 +
            le(len(central), 4) + le(len(out), 4) + le(0, 2))


def game():
    return bytes((i * 7919 + i // 7) % 251 for i in range(3000))


def seven_number(value):
    extra = 0
    while extra < 8 and value >> (8 * extra + 7 - extra) != 0:
        extra += 1
    first = 0xFF if extra == 8 else ((0xFF00 >> extra) & 0xFF) | (value >> (8 * extra))
    return bytes([first & 0xFF]) + le(value, 8)[:extra]


def seven_zip(packed, coder, unpacked):
    n = seven_number
    header = (b"\x17\x06" + n(0) + n(1) + b"\x09" + n(len(packed)) + b"\x00" + b"\x07\x0b" +
              n(1) + b"\x00" + n(1) + coder + b"\x0c" + n(unpacked) + b"\x00\x00")
    start = le(len(packed), 8) + le(len(header), 8) + le(zlib.crc32(header), 4)
    return b"7z\xbc\xaf\x27\x1c\x00\x04" + le(zlib.crc32(start), 4) + start + packed + header


def main():
    folder, what = sys.argv[1], sys.argv[2:]
    readme = stored("README.TXT", b"Read me.\r\n")
    made = {}
    if "zips" in what:
        # GAME.EXE's central size runs over JUNK.TXT's local header: zip's delete copies it so.
        e = [stored("GAME.EXE", game()), stored("JUNK.TXT", b"junk\r\n"), readme]
        e[0]["central"]["packed"] += 60
        made["OVERLAP.ZIP"] = zip_of(e)
        # The same told by a zip64 field that lies about the packed size.
        e = [stored("GAME.EXE", game()), stored("JUNK.TXT", b"junk\r\n"), readme]
        e[0]["central"]["packed"] = e[0]["central"]["size"] = 0xFFFFFFFF
        e[0]["central"]["extra"] = le(1, 2) + le(16, 2) + le(3000, 8) + le(3060, 8)
        made["ZIP64LIE.ZIP"] = zip_of(e)
        # Listed as GAME.EXE by unzip and 7zz, deleted as JUNK.TXT by zip; and the reverse.
        e = [stored("JUNK.TXT", game(), unicode_path(b"JUNK.TXT", "GAME.EXE")), readme]
        made["UNIJUNK.ZIP"] = zip_of(e)
        e = [stored("GAME.EXE", b"junk\r\n", unicode_path(b"GAME.EXE", "JUNK.TXT")), readme]
        made["UNIGAME.ZIP"] = zip_of(e)
        # Raw and Unicode names that agree: junk both ways, a game both ways.
        e = [stored("DOCS/JUNK.TXT", b"junk\r\n", unicode_path(b"DOCS/JUNK.TXT", "DOCS/Junk.txt")),
             stored("GAME~1.EXE", game(), unicode_path(b"GAME~1.EXE", "G\u00e4me.exe")), readme]
        made["UNIOK.ZIP"] = zip_of(e)
    if "fuzz" in what:
        e = [stored("GAME.EXE", game()[:200]), stored("JUNK.TXT", b"junk\r\n")]
        e[0]["central"]["packed"] += 30
        e[0]["local"]["packed"] += 30
        made["overlap.zip"] = zip_of(e)
        e = [stored("JUNK.TXT", b"game", unicode_path(b"JUNK.TXT", "GAME.EXE")),
             stored("DOCS/A.TXT", b"a", unicode_path(b"DOCS/A.TXT", "DOCS/\u00c4.txt"))]
        made["unicode.zip"] = zip_of(e)
    if "many" in what:
        # 4.8 million central entries, every one of them the one member's.
        made["MANY.ZIP"] = zip_of([stored("GAME.EXE", game())], repeat_central=4_800_000)
    if "sevenzip" in what:
        # A header packed by LZMA that unpacks to 1 GiB of zeros.
        compressor = lzma.LZMACompressor(format=lzma.FORMAT_RAW, filters=[
            {"id": lzma.FILTER_LZMA1, "preset": 0, "dict_size": 1 << 20}])
        zeros = bytes(1 << 24)
        packed = b"".join(compressor.compress(zeros) for _ in range(64)) + compressor.flush()
        lzma_coder = b"\x23\x03\x01\x01\x05" + bytes([0x5D]) + le(1 << 20, 4)
        made["BOMB.7Z"] = seven_zip(packed, lzma_coder, 1 << 30)
        # A header of a coder only 7zz unpacks, PPMd, asking for a model of 1 GiB.
        ppmd_coder = b"\x23\x03\x04\x01\x05" + bytes([6]) + le(1 << 30, 4)
        made["PPMD.7Z"] = seven_zip(bytes(64), ppmd_coder, 1 << 20)
    for name, data in made.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


main()
