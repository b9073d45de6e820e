#!/usr/bin/env python3
"""Writes small test archives of kinds that the usual tools here cannot make.

  make_archive.py KIND OUTPUT [--copies N | --nest N] NAME=FILE [NAME=FILE ...]

KIND is one of:
  rar4        RAR 4 archive, members stored
  rar5        RAR 5 archive, members stored
  rar5-1g     the same, each member declaring a dictionary of 1 GB (RAR 5's
              largest, as WinRAR -md1g writes it; stored members need none)
  rar4-enc    RAR 4, each member marked encrypted (file flag 0x04) and its
              bytes left as they are
  rar5-enc    RAR 5, each member marked encrypted only by an encryption
              record in its header's extra area, its bytes left as they are
  rar5-fifo   RAR 5, each member a FIFO of a Unix host, its bytes as data
  rar5-1g-overstated
              rar5-1g, each member's size declared 40 bytes more than it has
  zip-lzma    ZIP, members compressed with LZMA (method 14)
  zip-bzip2   ZIP, members compressed with bzip2 (method 12)
  zip-xz      ZIP, members compressed with xz (method 95)
  zip-zstd    ZIP, members compressed with zstd (method 93; needs the zstd program)
  zip-wavpack ZIP naming WavPack (method 97), the members' bytes as they are
  zip-shrink  ZIP, members shrunk (method 1, as PKZIP 1.x wrote them)
Each member NAME is stored with the bytes of FILE; with --copies N, N times,
as NAME.1 ... NAME.N; with --nest N, the archive is put N times into an
archive of its kind as the member NAME.
"""
import lzma
import struct
import subprocess
import sys
import zipfile
import zlib


def crc32(data):
    return zlib.crc32(data) & 0xFFFFFFFF


# RAR 4: a marker block, then blocks that each start with the low 16 bits of
# the CRC32 of the block header (from the type byte on), the type, flags and
# header size.
def rar4_block(kind, flags, body):
    rest = struct.pack("<BHH", kind, flags, 7 + len(body)) + body
    return struct.pack("<H", crc32(rest) & 0xFFFF) + rest


def rar4(members, encrypted=False):
    out = b"Rar!\x1a\x07\x00"
    out += rar4_block(0x73, 0, struct.pack("<HI", 0, 0))
    for name, data in members:
        name = name.encode()
        body = struct.pack("<IIBIIBBHI", len(data), len(data), 2, crc32(data),   # Windows host
                           0x5A210000, 20, 0x30, len(name), 0x20) + name          # stored, archive bit
        if encrypted:
            body += bytes(8)                                                      # the salt
        out += rar4_block(0x74, 0x8000 | (0x0400 | 0x04 if encrypted else 0), body) + data
    out += rar4_block(0x7B, 0x4000, b"")
    return out


# RAR 5: variable-length integers (7 bits a byte, low first); each header
# is CRC32, header size, then the header from its type on.
def vint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def rar5_header(fields):
    data = vint(len(fields)) + fields
    return struct.pack("<I", crc32(data)) + data


def rar5(members, dictionary=0, encrypted=False, fifo=False, overstated=0):
    out = b"Rar!\x1a\x07\x01\x00"
    out += rar5_header(vint(1) + vint(0) + vint(0))                # main header, no flags
    for name, data in members:
        name = name.encode()
        extra = b""
        if encrypted:                                               # AES-256, 2^15 rounds, salt, IV
            record = vint(0x01) + vint(0) + vint(0) + bytes([15]) + bytes(range(16)) + bytes(range(16, 32))
            extra = vint(len(record)) + record
        fields = (vint(2) + vint(0x02 | (0x01 if extra else 0))    # file header with a data area
                  + (vint(len(extra)) if extra else b"")            # (and an extra area)
                  + vint(len(data))
                  + vint(0x04) + vint(len(data) + overstated)       # CRC32 present, size,
                  + vint(0o010644 if fifo else 0x20)                # a FIFO's mode, or the archive bit
                  + struct.pack("<I", crc32(data))
                  + vint(dictionary << 10)                          # version 0, method 0: stored;
                                                                    # dictionary 128 KB << n
                  + vint(1 if fifo else 0)                          # Unix host, or Windows
                  + vint(len(name)) + name + extra)
        out += rar5_header(fields) + data
    out += rar5_header(vint(5) + vint(0) + vint(0))                # end of archive
    return out


# ZIP with a method that Python's zipfile cannot write: the members' data
# compressed beforehand, headers written here.
def zip_raw(method, pack, members):
    out = b""
    central = b""
    packs = {}  # copies of one member are packed once
    for name, data in members:
        name = name.encode()
        if id(data) not in packs:
            packs[id(data)] = pack(data)
        packed = packs[id(data)]
        fixed = struct.pack("<HHHHHIIIHH", 63, 0, method, 0, 0x21, crc32(data),
                            len(packed), len(data), len(name), 0)
        central += (struct.pack("<IH", 0x02014B50, 63) + fixed
                    + struct.pack("<HHHII", 0, 0, 0, 0, len(out)) + name)
        out += struct.pack("<I", 0x04034B50) + fixed + name + packed
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members),
                      len(central), len(out), 0)
    return out + central + end


# Shrinking: LZW of 9 to 13 bits, low bit first; code 256 then 1 tells
# the reader that codes grow by a bit. The table is never cleared: once
# it is full, codes are only used.
def shrink(data):
    out, acc, nbits = bytearray(), 0, 0

    def emit(code, width):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    table = {bytes([i]): i for i in range(256)}
    width, next_code, w = 9, 257, b""
    for c in data:
        wc = w + bytes([c])
        if wc in table:
            w = wc
            continue
        emit(table[w], width)
        if next_code < 8192:
            table[wc] = next_code
            next_code += 1
            if next_code == 1 << width and width < 13:
                emit(256, width)
                emit(1, width)
                width += 1
        w = bytes([c])
    if w:
        emit(table[w], width)
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def zstd(data):
    return subprocess.run(["zstd", "-q", "-c"], input=data, stdout=subprocess.PIPE,
                          check=True).stdout


def zip_python(method, path, members):
    with zipfile.ZipFile(path, "w", compression=method) as z:
        for name, data in members:
            z.writestr(name, data)


def main():
    kind, path, args = sys.argv[1], sys.argv[2], sys.argv[3:]
    copies = nest = 0
    if args[:1] == ["--copies"]:
        copies, args = int(args[1]), args[2:]
    if args[:1] == ["--nest"]:
        nest, args = int(args[1]), args[2:]
    members = []
    for arg in args:
        name, file = arg.split("=", 1)
        with open(file, "rb") as f:
            data = f.read()
        if copies:
            members += [("%s.%d" % (name, i), data) for i in range(1, copies + 1)]
        else:
            members.append((name, data))
    if kind == "zip-lzma":
        return zip_python(zipfile.ZIP_LZMA, path, members)
    if kind == "zip-bzip2":
        return zip_python(zipfile.ZIP_BZIP2, path, members)
    writers = {
        "rar4": rar4,
        "rar5": rar5,
        "rar5-1g": lambda m: rar5(m, 13),
        "rar4-enc": lambda m: rar4(m, True),
        "rar5-enc": lambda m: rar5(m, 0, True),
        "rar5-fifo": lambda m: rar5(m, 0, False, True),
        "rar5-1g-overstated": lambda m: rar5(m, 13, False, False, 40),
        "zip-xz": lambda m: zip_raw(95, lambda d: lzma.compress(d, format=lzma.FORMAT_XZ), m),
        "zip-zstd": lambda m: zip_raw(93, zstd, m),
        "zip-wavpack": lambda m: zip_raw(97, lambda d: d, m),
        "zip-shrink": lambda m: zip_raw(1, shrink, m),
    }
    data = writers[kind](members)
    for _ in range(nest):
        data = writers[kind]([(members[0][0], data)])
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
