#!/usr/bin/env python3
"""Derives broken copies of a signed PE image for the signature-check tests.

    pefixture.py COMMAND IN OUT [ARGS]

  two-entries             append a second copy of the first attribute certificate entry to the
                          table (8-byte aligned) and grow the security directory to cover it
  entry-length N [T]      set the first entry's length field to N; with T, also set the
                          security directory's size to T. N and T are numbers, or "file+K" for
                          the input's size plus K
  change-marker TEXT      change one byte of the first occurrence of TEXT (code or data that
                          the signature covers)
"""
import struct
import sys

SECURITY_DIRECTORY = 4


def security_directory_offset(image):
    """File offset of the security directory entry (file offset, size) in the optional header."""
    (pe_offset,) = struct.unpack_from("<I", image, 0x3C)
    if image[pe_offset : pe_offset + 4] != b"PE\0\0":
        raise SystemExit("not a PE image")
    optional_header = pe_offset + 4 + 20
    (magic,) = struct.unpack_from("<H", image, optional_header)
    directories = optional_header + {0x10B: 96, 0x20B: 112}[magic]
    return directories + 8 * SECURITY_DIRECTORY


def read_table(image):
    entry = security_directory_offset(image)
    offset, size = struct.unpack_from("<II", image, entry)
    if offset == 0 or size == 0:
        raise SystemExit("image has no attribute certificate table")
    return entry, offset, size


def number(text, image):
    if text.startswith("file+"):
        return len(image) + int(text[5:], 0)
    return int(text, 0)


def two_entries(image, args):
    entry, offset, size = read_table(image)
    (length,) = struct.unpack_from("<I", image, offset)
    first = bytes(image[offset : offset + length])
    aligned = (length + 7) & ~7
    if offset + size != len(image):
        raise SystemExit("attribute certificate table is not at the end of the image")
    # The table's first entry is padded to 8 bytes; the copy starts on the next boundary.
    del image[offset + aligned :]
    image.extend(b"\0" * (offset + aligned - len(image)))
    image.extend(first + b"\0" * (aligned - length))
    struct.pack_into("<I", image, entry + 4, 2 * aligned)


def entry_length(image, args):
    entry, offset, _ = read_table(image)
    struct.pack_into("<I", image, offset, number(args[0], image))
    if len(args) > 1:
        struct.pack_into("<I", image, entry + 4, number(args[1], image))


def change_marker(image, args):
    marker = args[0].encode()
    at = image.find(marker)
    if at < 0:
        raise SystemExit("marker not found")
    image[at] ^= 0x20


COMMANDS = {"two-entries": two_entries, "entry-length": entry_length, "change-marker": change_marker}


def main(argv):
    if len(argv) < 4 or argv[1] not in COMMANDS:
        raise SystemExit(__doc__)
    with open(argv[2], "rb") as f:
        image = bytearray(f.read())
    COMMANDS[argv[1]](image, argv[4:])
    with open(argv[3], "wb") as f:
        f.write(image)


if __name__ == "__main__":
    main(sys.argv)
