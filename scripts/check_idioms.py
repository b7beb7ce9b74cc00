#!/usr/bin/env python3
"""Fails when a change adds a second way of doing what has one home.

- Byte order: little-endian fields are read and written with core/zv_le.h;
  a line that assembles a number from subscripted bytes with shifts of 8, 16
  or 24 is a private reader.
- Allocation: blocks come from ZvSafeAlloc through toolkit/zv_scratch.h; a
  function named *Alloc* whose body calls ZvSafeAlloc or malloc, or any
  function that returns such a call's block, is a private allocator; in lib/
  a ZvSafeAlloc call outside toolkit's image/scratch files is a raw
  allocation (zvt::TakeBlock or zvt::Scratch sizes the block in elements).
- Allocation-fault tests walk every failure with ForEachAllocFailure
  (tests/support/alloc_fault.h); a loop with a literal bound that injects a
  fault guesses how many allocations there are.
- Log prefix: library lines get the library's name from ZV_LIB_LOG /
  ZV_LIB_PREFIX (core/zv_log.h); a literal that types it out again is a
  second copy of the name.

What was there when the check came is counted per file in
scripts/idiom_baseline.json: a file may lose such places, never gain them.
`--write-baseline` records today's counts (after a clean-up, to lower them).
"""
import json
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BASELINE = os.path.join(ROOT, "scripts", "idiom_baseline.json")
CODE = ("lib", "algo", "common", "engine_adapter", "platform", "tools")
HOMES = {"lib/core/zv_le.h", "lib/core/zv_log.h", "lib/toolkit/zv_scratch.h", "lib/toolkit/zv_image.cpp"}
SOURCE = (".h", ".hpp", ".c", ".cpp", ".inc")
ALLOCATOR_DECL = "lib/toolkit/zv_image.h"  # declares ZvSafeAlloc, calls nothing

BYTE_READ = re.compile(r"\w\s*\[[^\]]*\]\s*\)?\s*<<\s*(?:8|16|24)\b.*\||\|.*\w\s*\[[^\]]*\]\s*\)?\s*<<\s*(?:8|16|24)\b")
ALLOC_DEF = re.compile(r"^\s*(?:static\s+|inline\s+)*[\w:<>]+\s*\*\s*(\w*Alloc\w*)\s*\([^;{]*\)\s*(?:const\s*)?(?:\{.*)?$")
PTR_DEF = re.compile(r"^\s*(?:static\s+|inline\s+)*[\w:<>]+\s*\*\s*\w+\s*\([^;{]*\)\s*(?:const\s*)?(?:\{.*)?$")
RETURN_BLOCK = re.compile(r"\breturn\s+(?:static_cast<[^>]*>\s*\(\s*|\(\s*[\w:]+\s*\*\s*\)\s*)?(?:std::)?(?:ZvSafeAlloc|malloc|calloc|realloc)\s*\(")
ALLOC_CALL = re.compile(r"\b(?:ZvSafeAlloc|malloc|calloc|realloc)\s*\(")
RAW_CALL = re.compile(r"\bZvSafeAlloc\s*\(")
LITERAL_LOOP = re.compile(r"\bfor\s*\([^;]*;\s*(\w+)\s*<=?\s*\d+\s*;")
LOG_PREFIX = re.compile(r'"zorvanite-lib:')
STRING = re.compile(r'"(?:[^"\\]|\\.)*"')  # a log line naming the allocator is no call
FAULT = re.compile(r"\b(?:AllocFault|FailAllocAfter|ZvPlatHeapFailAfter)\b")


def files(tops):
    for top in tops:
        for d, _, names in os.walk(os.path.join(ROOT, top)):
            for n in sorted(names):
                if n.endswith(SOURCE):
                    path = os.path.join(d, n)
                    yield os.path.relpath(path, ROOT), path


def faulted(line, var):
    """The line injects a fault at the loop's own counter (a loop that only
    walks pixels next to a single fault is no guess at a count)."""
    return any(re.search(r"[({]\s*" + re.escape(var) + r"\b", line[m.end():]) for m in FAULT.finditer(line))


def body(code):
    """The function's own lines: the definition line alone when it closes
    there, else up to the closing brace in column 0 (at most six lines)."""
    if code[0].rstrip().endswith("}"):
        return code[:1]
    for k, line in enumerate(code[:6]):
        if line.startswith("}"):
            return code[:k + 1]
    return code[:6]


def strip_comment(line):
    return line.split("//", 1)[0]


def count(rel, path):
    if rel in HOMES:
        return {}
    with open(path, encoding="utf-8", errors="replace") as fh:
        lines = [strip_comment(l) for l in fh.read().splitlines()]
    found = {}
    if not rel.startswith("tests/"):
        found["byte-order reader"] = sum(1 for l in lines if BYTE_READ.search(l))
        allocs = 0
        for i, l in enumerate(lines):
            code = [STRING.sub('""', b) for b in lines[i:i + 10]]
            named = ALLOC_DEF.match(l) and any(ALLOC_CALL.search(b) for b in code)
            # Any other name that hands out a fresh block is one as well.
            hands_out = PTR_DEF.match(l) and any(RETURN_BLOCK.search(b) for b in body(code))
            if named or hands_out:
                allocs += 1
        found["private allocator"] = allocs
        if rel.startswith("lib/"):
            found["typed-out log prefix"] = sum(1 for l in lines if LOG_PREFIX.search(l))
            if rel != ALLOCATOR_DECL:
                found["raw allocation"] = sum(1 for l in lines if RAW_CALL.search(STRING.sub('""', l)))
    else:
        found["literal-bound fault loop"] = sum(
            1 for i, l in enumerate(lines) if (m := LITERAL_LOOP.search(l)) and any(
                faulted(b, m.group(1)) for b in lines[i:i + 5]))
    return {k: v for k, v in found.items() if v}


def measure():
    out = {}
    for rel, path in list(files(CODE)) + list(files(("tests",))):
        c = count(rel, path)
        if c:
            out[rel] = c
    return out


def main():
    now = measure()
    if "--write-baseline" in sys.argv:
        with open(BASELINE, "w", encoding="utf-8") as fh:
            json.dump(now, fh, indent=1, sort_keys=True)
            fh.write("\n")
        print(f"idioms: baseline written, {sum(sum(v.values()) for v in now.values())} places in {len(now)} files")
        return 0
    with open(BASELINE, encoding="utf-8") as fh:
        base = json.load(fh)
    bad = 0
    for rel, kinds in sorted(now.items()):
        for kind, n in sorted(kinds.items()):
            allowed = base.get(rel, {}).get(kind, 0)
            if n > allowed:
                print(f"{rel}: {n} {kind} place(s), {allowed} allowed: use the shared one")
                bad += 1
    total = sum(sum(v.values()) for v in now.values())
    if bad:
        print(f"idioms: {bad} file(s) add a private way")
        return 1
    print(f"idioms: no new private reader, allocator, raw allocation, typed-out log prefix or literal-bound fault loop ({total} older places left)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
