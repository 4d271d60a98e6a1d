#!/usr/bin/env python3
"""Writes what a release folder must carry about the software in it (release.sh calls it):

  THIRD-PARTY-NOTICES.txt  the licence texts of the toolchain's runtime components that every
                           program is statically linked with, taken from the copyright files of
                           the installed packages that hold them
  sbom.spdx.json           an SPDX 2.3 bill of materials: our programs with their SHA-256, and
                           those components with their package versions

  third-party.py FOLDER --compiler CXX --version VERSION --target TARGET --publisher NAME
                 --created EPOCH

Every program in FOLDER (and below it) is named in the bill of materials. The creation time is
EPOCH (the commit's time), never the clock: the same commit gives the same files anywhere.
Exit codes: 0 done, 1 a component, package or copyright file could not be found or read.
"""
import argparse
import datetime
import hashlib
import json
import os
import re
import subprocess
import sys
import uuid

NOTICES = "THIRD-PARTY-NOTICES.txt"
SBOM = "sbom.spdx.json"


class Failure(Exception):
    pass


# The runtime components that the compiler links into every program (-static, -static-libgcc,
# -static-libstdc++, the -posix thread model and -fstack-protector-strong). `library` is the file
# that the compiler links for it; its package is the one whose copyright file holds the licence.
COMPONENTS = [
    {
        "id": "libstdcxx",
        "name": "libstdc++",
        "library": "libstdc++.a",
        "what": "the GCC C++ standard library",
        "license": "GPL-3.0-or-later WITH GCC-exception-3.1",
        "gcc_name": "libstdc++-v3",
    },
    {
        "id": "libgcc",
        "name": "libgcc",
        "library": "libgcc.a",
        "what": "the GCC low-level runtime (with its exception unwinder, libgcc_eh)",
        "license": "GPL-3.0-or-later WITH GCC-exception-3.1",
        "gcc_name": "libgcc",
    },
    {
        "id": "libssp",
        "name": "libssp",
        "library": "libssp.a",
        "what": "the GCC stack-protector runtime (stack cookies and checked string calls)",
        "license": "GPL-3.0-or-later WITH GCC-exception-3.1",
        "gcc_name": "libssp",
    },
    {
        "id": "winpthreads",
        "name": "winpthreads",
        "library": "libwinpthread.a",
        "what": "the mingw-w64 POSIX threads library (the C++ runtime's threads and locks)",
        "license": "NOASSERTION",
        "dep5_files": r"^mingw-w64-libraries/winpthreads/(?!tests_pthread/)",
    },
    {
        "id": "mingw-w64-runtime",
        "name": "mingw-w64 runtime",
        "library": "crt2.o",
        "what": "the mingw-w64 C runtime start-up code and libraries (crt2.o, libmingwex, libmingw32)",
        "license": "NOASSERTION",
        # The project's own licence ("*") and the runtime's files; not the profiling start-up
        # code (profile/), which only programs built for gprof link.
        "dep5_files": r"^(\*$|mingw-w64-crt/(?!profile/))",
    },
]


def run(*command):
    try:
        return subprocess.run(command, check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        raise Failure(f"{' '.join(command)} failed: {getattr(e, 'stderr', '') or e}")


def package_of(compiler, library):
    path = run(compiler, f"-print-file-name={library}").strip()
    if not os.path.isabs(path):
        raise Failure(f"{compiler} does not link {library}")
    for candidate in (os.path.normpath(path), os.path.realpath(path)):
        try:
            owner = subprocess.run(["dpkg-query", "-S", candidate], check=True,
                                   capture_output=True, text=True).stdout
        except (OSError, subprocess.CalledProcessError):
            continue
        name = owner.split(":", 1)[0].strip()
        version = run("dpkg-query", "-W", "-f=${Version}", name).strip()
        arch = run("dpkg-query", "-W", "-f=${Architecture}", name).strip()
        return {"name": name, "version": version, "arch": arch}
    raise Failure(f"no installed package holds {path}")


def copyright_text(package):
    path = f"/usr/share/doc/{package}/copyright"
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError as e:
        raise Failure(f"cannot read the copyright file of {package}: {e}")


def between(text, start, end, what):
    """The text from `start` up to the next `end` (which is left out)."""
    i = text.find(start)
    j = text.find(end, i + 1) if i >= 0 else -1
    if i < 0 or j < 0:
        raise Failure(f"the GCC copyright file no longer has {what} where expected")
    return text[i:j].rstrip() + "\n"


def gcc_notice(text, components):
    statements = between(text, "GCC is Copyright (C)", "The libbacktrace library",
                         "its copyright statements")
    listed = re.findall(r"^ - (\S+)", statements, re.M)
    for c in components:
        if c["gcc_name"] not in listed:
            raise Failure(f"the GCC copyright file does not list {c['gcc_name']} among the "
                          "runtime libraries under the runtime library exception")
    exception = between(text, "GCC RUNTIME LIBRARY EXCEPTION", "\nlibquadmath/",
                        "the runtime library exception")
    if not exception.rstrip().endswith("requirements of the license of GCC."):
        raise Failure("the runtime library exception in the GCC copyright file is not whole")
    gpl_file = re.search(r"version 3 of this\s+license in `(/usr/share/common-licenses/GPL-3)'",
                         text)
    if not gpl_file:
        raise Failure("the GCC copyright file no longer names the GPL-3 text's file")
    try:
        with open(gpl_file.group(1), encoding="utf-8") as f:
            gpl = f.read()
    except OSError as e:
        raise Failure(f"cannot read {gpl_file.group(1)}: {e}")
    return f"{statements}\n{exception}\n{gpl}"


def dep5_paragraphs(text):
    paragraphs = []
    for block in re.split(r"\n\s*\n", text):
        fields, key = {}, None
        for line in block.split("\n"):
            if line and not line[0].isspace() and ":" in line:
                key, value = line.split(":", 1)
                fields[key] = [value.strip()]
            elif key:
                fields[key].append(line)
        if fields:
            paragraphs.append((block.strip("\n"), fields))
    return paragraphs


def dep5_notice(text, pattern, what):
    """The paragraphs whose Files match `pattern`, then the texts of the licences they name that
    are given in paragraphs of their own."""
    paragraphs = dep5_paragraphs(text)
    standalone = {f["License"][0]: block for block, f in paragraphs
                  if "Files" not in f and "License" in f}
    chosen, names = [], []
    for block, fields in paragraphs:
        files = " ".join(fields.get("Files", [])).split()
        if any(re.match(pattern, f) for f in files):
            chosen.append(block)
            for name in re.split(r"\s+(?:and|or)\s+", fields.get("License", [""])[0]):
                if name and name in standalone and name not in names:
                    names.append(name)
    if not chosen:
        raise Failure(f"the mingw-w64 copyright file has no paragraph for {what}")
    return "\n\n".join(chosen + [standalone[n] for n in names]) + "\n"


def heading(components, package):
    rule = "=" * 78
    return f"\n{rule}\n{components}\n(from /usr/share/doc/{package}/copyright)\n{rule}\n\n"


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def spdx_id(text):
    return re.sub(r"[^A-Za-z0-9.-]", "-", text)


def purl(package):
    quoted = lambda s: s.replace("%", "%25").replace("+", "%2B").replace(":", "%3A")
    return (f"pkg:deb/debian/{quoted(package['name'])}@{quoted(package['version'])}"
            f"?arch={package['arch']}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    for option in ("--compiler", "--version", "--target", "--publisher", "--created"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    created = datetime.datetime.fromtimestamp(int(args.created), datetime.timezone.utc)
    release = f"Wrenmail-{args.version}-{args.target}"

    for c in COMPONENTS:
        c["package"] = package_of(args.compiler, c["library"])

    notices = [
        f"Third-party software in {release}\n",
        "Every program in this folder and in tools/ is linked statically with these runtime\n"
        "components of the toolchain that built it. Their licence texts follow, as the copyright\n"
        "files of the installed toolchain packages give them.\n",
    ]
    for c in COMPONENTS:
        p = c["package"]
        notices.append(f"  {c['name']:<18} {c['what']}\n"
                       f"  {'':<18} package {p['name']} {p['version']}\n")
    # The GCC packages share one copyright file: its text is given once for all of them.
    gcc_components = [c for c in COMPONENTS if "gcc_name" in c]
    packages = sorted({c["package"]["name"] for c in gcc_components})
    text = copyright_text(packages[0])
    for other in packages[1:]:
        if copyright_text(other) != text:
            raise Failure(f"the copyright files of {packages[0]} and {other} differ")
    notices.append(heading(", ".join(c["name"] for c in gcc_components), packages[0]) +
                   gcc_notice(text, gcc_components))
    for c in COMPONENTS:
        if "dep5_files" in c:
            name = c["package"]["name"]
            notices.append(heading(c["name"], name) +
                           dep5_notice(copyright_text(name), c["dep5_files"], c["name"]))

    programs = []
    for top, folders, files in os.walk(args.folder):
        folders.sort()
        for name in sorted(files):
            if name.lower().endswith(".exe"):
                path = os.path.join(top, name)
                programs.append(os.path.relpath(path, args.folder).replace(os.sep, "/"))
    if not programs:
        raise Failure(f"no program in {args.folder}")
    packages = []
    relationships = []
    for program in sorted(programs):
        ref = "SPDXRef-Program-" + spdx_id(program)
        packages.append({
            "SPDXID": ref,
            "name": os.path.splitext(os.path.basename(program))[0],
            "versionInfo": args.version,
            "packageFileName": program,
            "supplier": f"Organization: {args.publisher}",
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "checksums": [{"algorithm": "SHA256",
                           "checksumValue": sha256(os.path.join(args.folder, program))}],
            "licenseConcluded": "NOASSERTION",
            "licenseDeclared": "NOASSERTION",
            "copyrightText": "NOASSERTION",
            "primaryPackagePurpose": "APPLICATION",
        })
        relationships.append({"spdxElementId": "SPDXRef-DOCUMENT",
                              "relationshipType": "DESCRIBES", "relatedSpdxElement": ref})
        for c in COMPONENTS:
            relationships.append({"spdxElementId": ref, "relationshipType": "STATIC_LINK",
                                  "relatedSpdxElement": "SPDXRef-Runtime-" + c["id"]})
    for c in COMPONENTS:
        p = c["package"]
        entry = {
            "SPDXID": "SPDXRef-Runtime-" + c["id"],
            "name": c["name"],
            "versionInfo": p["version"],
            "supplier": "Organization: Debian",
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "sourceInfo": f"{c['library']} of the Debian package {p['name']} {p['version']}",
            "licenseConcluded": "NOASSERTION",
            "licenseDeclared": c["license"],
            "copyrightText": "NOASSERTION",
            "comment": c["what"],
            "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                              "referenceLocator": purl(p)}],
            "primaryPackagePurpose": "LIBRARY",
        }
        if c["license"] == "NOASSERTION":
            entry["licenseComments"] = f"Several licences by file: see {NOTICES}."
        packages.append(entry)
    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": release,
        "creationInfo": {
            "created": created.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "creators": [f"Organization: {args.publisher}", "Tool: scripts/release.sh"],
        },
        "packages": packages,
        "relationships": relationships,
    }
    # A namespace of its own for every distinct document, the same for the same content.
    content = json.dumps(document, sort_keys=True).encode("utf-8")
    document["documentNamespace"] = (
        f"https://spdx.org/spdxdocs/{release}-{uuid.uuid5(uuid.NAMESPACE_URL, content.hex())}")

    with open(os.path.join(args.folder, NOTICES), "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(notices))
    with open(os.path.join(args.folder, SBOM), "w", encoding="utf-8", newline="\n") as f:
        json.dump(document, f, indent=2, ensure_ascii=False)
        f.write("\n")


if __name__ == "__main__":
    try:
        main()
    except Failure as e:
        print(f"third-party: error: {e}", file=sys.stderr)
        sys.exit(1)
