#!/usr/bin/env python3
"""Symbol checks over a finished build tree.

1. No global name is defined in two static libraries of the project (nor
   twice in one): such a pair links only by luck of archive order.
2. Each shared library named in scripts/exports/<file name>.txt exports
   exactly the names listed there (one per line, '#' starts a comment).
   Weak instantiations of the C++ runtime's own templates (namespace std)
   are identical wherever they come from and are not listed.
3. Every listed name is declared in one of its library's public headers
   (PUBLIC below): nothing is exported that a user cannot see declared.
   C++ names (mangled, the platform stand-in's classes) are not checked.

Usage: check_symbols.py BUILD_DIR
"""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXPORTS = os.path.join(ROOT, "scripts", "exports")
STD_PREFIXES = ("_ZNSt", "_ZNKSt", "_ZSt", "_ZTISt", "_ZTSSt", "_ZTVSt", "_ZGVZNSt", "_ZZNSt", "_ZN9__gnu_cxx",
                "_ZNK9__gnu_cxx")


# Shared library -> its public headers (globs relative to the project root).
PUBLIC = {
    "libzorva.so": ["lib/api/zorva_api.h", "lib/sensor/zorva_sensor.h"],
    "libzorva_engine.so": ["engine_adapter/EngineAdapter.h"],
    "libzv_platform.so": ["platform/*.h"],
}


def check_declared(so_name, names):
    import glob
    import re

    text = ""
    for pattern in PUBLIC.get(so_name, []):
        for path in sorted(glob.glob(os.path.join(ROOT, pattern))):
            with open(path, encoding="utf-8", errors="replace") as fh:
                text += fh.read() + "\n"
    # A function is declared where its name is followed by its parameter list.
    tail = r"\b" if so_name == "libzv_platform.so" else r"\s*\("
    missing = [n for n in sorted(names) if not n.startswith("_Z") and not re.search(r"\b" + re.escape(n) + tail, text)]
    for n in missing:
        print(f"{so_name}: exports {n}, which no public header declares ({', '.join(PUBLIC.get(so_name, []))})")
    return not missing


def nm(args):
    out = subprocess.run(["nm"] + args, check=True, capture_output=True, text=True).stdout
    return out.splitlines()


def project_archives(build):
    found = []
    for folder, _, files in os.walk(build):
        if "CMakeFiles" in folder or os.sep + "_deps" in folder:
            continue
        for f in files:
            if f.startswith("libzv_") and f.endswith(".a") and f != "libzv_test_support.a":
                found.append(os.path.join(folder, f))
    return sorted(found)


def check_duplicates(build):
    owners = {}
    for lib in project_archives(build):
        for line in nm(["--defined-only", "-g", "-A", lib]):
            # archive.a:member.o:address KIND name
            parts = line.split()
            if len(parts) != 3:
                continue
            where, kind, name = parts
            if kind in ("W", "V", "u", "w", "v"):
                continue  # weak and unique (inline, template) definitions merge
            owners.setdefault(name, []).append(where.rsplit(":", 1)[0])
    bad = {n: o for n, o in owners.items() if len(o) > 1}
    for name in sorted(bad):
        print(f"defined more than once: {name}: " + ", ".join(os.path.relpath(p, build) for p in bad[name]))
    return not bad


def exported(so):
    names = set()
    for line in nm(["-D", "--defined-only", so]):
        parts = line.split()
        if len(parts) < 3:
            continue
        name = parts[-1]
        if name.startswith(STD_PREFIXES):
            continue
        names.add(name)
    return names


def check_exports(build):
    ok = True
    lists = sorted(f for f in os.listdir(EXPORTS) if f.endswith(".txt")) if os.path.isdir(EXPORTS) else []
    for listing in lists:
        so_name = listing[: -len(".txt")]
        hits = [os.path.join(d, so_name) for d, _, files in os.walk(build) if so_name in files and "CMakeFiles" not in d]
        if not hits:
            print(f"{so_name}: listed in scripts/exports but not built")
            ok = False
            continue
        with open(os.path.join(EXPORTS, listing)) as fh:
            want = {l.split("#", 1)[0].strip() for l in fh} - {""}
        have = exported(hits[0])
        for n in sorted(have - want):
            print(f"{so_name}: exports {n}, which is not in scripts/exports/{listing}")
        for n in sorted(want - have):
            print(f"{so_name}: does not export {n}, listed in scripts/exports/{listing}")
        ok &= have == want
        declared = check_declared(so_name, want)
        ok &= declared
        if have == want and declared:
            print(f"{so_name}: {len(have)} exported names as listed, each declared in a public header")
    return ok


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    build = sys.argv[1]
    ok = check_duplicates(build)
    if ok:
        print(f"no name defined twice in {len(project_archives(build))} libraries")
    ok &= check_exports(build)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
