#!/usr/bin/env python3
"""The fenced examples of the integrator's guide (docs/INTEGRATING.md), for the tests that check
them. The one reader of the guide's examples: the browser tests take them as JSON, the build
turns them into C++ for the launcher-side tests.

An example is a fenced block whose info string is "<language> <kind>[:<bitness>]", for instance
"xml install-config:32". A fence opens and closes at the start of a line with three back-ticks.

    guide_examples.py json GUIDE            every block as JSON, on standard output
    guide_examples.py cpp GUIDE OUTDIR      OUTDIR/GuideBlocks.h (every block as data) and
                                            OUTDIR/GuideInstallWriter.cpp (the install-writer
                                            example, compiled as it stands in the guide)
"""
import json
import os
import re
import sys

FENCE = re.compile(r"^```(.*)$")


def blocks(text):
    """Every fenced block: its first content line (1-based), language, kind, bitness, text."""
    found = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        opening = FENCE.match(lines[i])
        if not opening:
            i += 1
            continue
        words = opening.group(1).split()
        start = i + 1
        end = start
        while end < len(lines) and lines[end].rstrip() != "```":
            end += 1
        if end == len(lines):
            raise SystemExit(f"guide line {i + 1}: the fenced block is never closed")
        kind, _, bitness = (words[1] if len(words) > 1 else "").partition(":")
        found.append({
            "line": start + 1,
            "language": words[0] if words else "",
            "kind": kind,
            "bitness": bitness,
            "info": opening.group(1).strip(),
            "text": "\n".join(lines[start:end]) + "\n",
        })
        i = end + 1
    return found


def cpp_raw(text):
    delimiter = "guide"
    if f"){delimiter}\"" in text:
        raise SystemExit("an example holds the raw-string delimiter )guide\"")
    return f'R"{delimiter}({text}){delimiter}"'


def write_if_changed(path, content):
    """Leaves an unchanged file alone, so that nothing is rebuilt for it."""
    if os.path.exists(path):
        with open(path, encoding="utf-8") as existing:
            if existing.read() == content:
                return
    with open(path, "w", encoding="utf-8") as out:
        out.write(content)


def write_cpp(guide, found, outdir):
    os.makedirs(outdir, exist_ok=True)
    rows = "".join(
        f'    {{{b["line"]}, "{b["kind"]}", "{b["bitness"]}", {cpp_raw(b["text"])}}},\n'
        for b in found)
    write_if_changed(os.path.join(outdir, "GuideBlocks.h"),
                     "#pragma once\n"
                     "// Made by tests/guide/guide_examples.py from the integrator's guide.\n"
                     '#include "GuideBlock.h"\n\n'
                     "inline const GuideBlock kGuideBlocks[] = {\n" + rows + "};\n")
    writers = [b for b in found if b["kind"] == "install-writer"]
    if len(writers) != 1:
        raise SystemExit(f"{guide}: expected one install-writer example, found {len(writers)}")
    writer = writers[0]
    write_if_changed(os.path.join(outdir, "GuideInstallWriter.cpp"),
                     f'#line {writer["line"]} "{guide}"\n' + writer["text"])


def main(argv):
    if len(argv) < 3 or argv[1] not in ("json", "cpp") or (argv[1] == "cpp") != (len(argv) == 4):
        raise SystemExit(__doc__)
    guide = os.path.abspath(argv[2])
    with open(guide, encoding="utf-8") as source:
        found = blocks(source.read())
    if argv[1] == "json":
        json.dump(found, sys.stdout, ensure_ascii=False, indent=1)
    else:
        write_cpp(guide, found, argv[3])


if __name__ == "__main__":
    main(sys.argv)
