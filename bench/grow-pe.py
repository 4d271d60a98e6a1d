#!/usr/bin/env python3
"""Writes a copy of a PE image grown to a given size by one initialised, read-only data section
(".bench", filled with random bytes), so that a small program becomes a client of realistic
size that still loads and runs.

    grow-pe.py IN OUT SIZE_BYTES
"""
import os
import struct
import sys


def align(value, to):
    return (value + to - 1) // to * to


def grow(image, target_size):
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    if image[pe : pe + 4] != b"PE\0\0":
        raise SystemExit("not a PE image")
    (sections,) = struct.unpack_from("<H", image, pe + 6)
    (optional_size,) = struct.unpack_from("<H", image, pe + 20)
    optional = pe + 24
    section_alignment, file_alignment = struct.unpack_from("<II", image, optional + 32)
    (headers_size,) = struct.unpack_from("<I", image, optional + 60)
    table = optional + optional_size
    new_header = table + 40 * sections
    if new_header + 40 > headers_size:
        raise SystemExit("no room for another section header")

    virtual_end = 0
    for i in range(sections):
        vsize, vaddr = struct.unpack_from("<II", image, table + 40 * i + 8)
        virtual_end = max(virtual_end, vaddr + vsize)
    raw_offset = align(len(image), file_alignment)
    raw_size = align(max(target_size - raw_offset, file_alignment), file_alignment)
    vaddr = align(virtual_end, section_alignment)

    image.extend(b"\0" * (raw_offset - len(image)))
    block = os.urandom(1 << 20)
    remaining = raw_size
    while remaining:
        part = block[: min(remaining, len(block))]
        image.extend(part)
        remaining -= len(part)

    characteristics = 0x40000040  # initialised data, readable
    struct.pack_into("<8sIIIIIIHHI", image, new_header, b".bench", raw_size, vaddr, raw_size,
                     raw_offset, 0, 0, 0, 0, characteristics)
    struct.pack_into("<H", image, pe + 6, sections + 1)
    (initialised,) = struct.unpack_from("<I", image, optional + 8)
    struct.pack_into("<I", image, optional + 8, initialised + raw_size)
    struct.pack_into("<I", image, optional + 56, align(vaddr + raw_size, section_alignment))


def main(argv):
    if len(argv) != 4:
        raise SystemExit(__doc__)
    with open(argv[1], "rb") as f:
        image = bytearray(f.read())
    grow(image, int(argv[3]))
    with open(argv[2], "wb") as f:
        f.write(image)


if __name__ == "__main__":
    main(sys.argv)
