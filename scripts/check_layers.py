#!/usr/bin/env python3
"""Rejects an include that points up the layers.

Each folder may include its own files and those of the folders below it
(ARCHITECTURE.md, "Layers and folders"). Quoted includes are resolved the
way the build does (beside the file, then lib/, then the project root);
system includes are not checked. Tests, tools and benchmarks sit above
everything and are not checked.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

LIB = ["lib/core", "lib/toolkit", "lib/quality", "lib/nn", "lib/enhance", "lib/templates", "lib/sensor", "lib/api",
       "lib/flows"]
# folder -> folders it may include (besides itself)
ALLOWED = {
    "lib/core": [],
    "lib/toolkit": ["lib/core"],
    "lib/quality": ["lib/core", "lib/toolkit"],
    "lib/nn": ["lib/core", "lib/toolkit"],
    "lib/enhance": ["lib/core", "lib/toolkit", "lib/quality", "lib/nn"],
    "lib/templates": ["lib/core", "lib/toolkit", "lib/quality", "lib/nn", "lib/enhance"],
    "lib/sensor": ["lib/core", "lib/toolkit", "lib/quality", "lib/nn", "lib/enhance", "lib/templates"],
    "lib/api": ["lib/core", "lib/toolkit", "lib/quality", "lib/nn", "lib/enhance", "lib/templates", "lib/sensor"],
    "lib/flows": [l for l in LIB if l != "lib/flows"],
    "platform": ["lib/core"],
    "common/src": ["lib/core", "platform"],
    "algo/src": LIB + ["platform", "common/src"],
    "engine_adapter": LIB + ["platform", "common/src", "algo/src"],
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(rel):
    for f in sorted(ALLOWED, key=len, reverse=True):
        if rel == f or rel.startswith(f + "/"):
            return f
    return None


def resolve(src_dir, name):
    for base in (src_dir, os.path.join(ROOT, "lib"), ROOT):
        p = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(p):
            return os.path.relpath(p, ROOT)
    return None


def main():
    bad = 0
    checked = 0
    for folder in ALLOWED:
        top = os.path.join(ROOT, folder)
        for d, _, files in os.walk(top):
            for f in files:
                if not f.endswith((".h", ".hpp", ".c", ".cpp", ".inc")):
                    continue
                path = os.path.join(d, f)
                rel = os.path.relpath(path, ROOT)
                own = folder_of(rel)
                with open(path, encoding="utf-8", errors="replace") as fh:
                    text = fh.read()
                for name in INCLUDE.findall(text):
                    checked += 1
                    target = resolve(d, name)
                    if target is None:
                        continue  # generated or system header: the compiler judges it
                    tf = folder_of(target)
                    if tf is None or tf == own or tf in ALLOWED[own]:
                        if tf is None and not target.startswith(("lib/", "platform/", "common/", "algo/", "engine_adapter/")):
                            print(f"{rel}: includes {target}, outside the library folders")
                            bad += 1
                        continue
                    print(f"{rel}: includes {name} ({tf}), which is not below {own}")
                    bad += 1
    if bad:
        print(f"{bad} include(s) point up the layers")
        return 1
    print(f"layers: {checked} includes checked, none points up")
    return 0


if __name__ == "__main__":
    sys.exit(main())
