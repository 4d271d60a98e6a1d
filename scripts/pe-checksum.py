#!/usr/bin/env python3
"""Gives a PE file the form that signing gives it: length padded to a multiple of 8 and the
optional header's CheckSum set. The linker leaves the checksum zero; osslsigncode pads the file
and fills it in when it signs, and `osslsigncode remove-signature` fills it in again. Unsigned
release files in this form are therefore exactly what removing the signature from the signed
ones gives back, which lets anyone check a signed release against a rebuild.

    pe-checksum.py FILE...
"""
import struct
import sys


def pe_checksum(data, checksum_offset):
    total = 0
    for i in range(0, len(data), 4):
        if i == checksum_offset:
            continue
        (word,) = struct.unpack_from("<I", data, i)
        total += word
        total = (total & 0xFFFFFFFF) + (total >> 32)
    total = (total & 0xFFFF) + (total >> 16)
    total = (total + (total >> 16)) & 0xFFFF
    return total + len(data)


def normalize(path):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    if data[:2] != b"MZ":
        sys.exit(f"{path}: not a PE file")
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe : pe + 4] != b"PE\0\0":
        sys.exit(f"{path}: not a PE file")
    data += b"\0" * (-len(data) % 8)
    checksum_offset = pe + 24 + 64  # CheckSum: same place in PE32 and PE32+ optional headers
    struct.pack_into("<I", data, checksum_offset, pe_checksum(data, checksum_offset))
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    for name in sys.argv[1:]:
        normalize(name)
