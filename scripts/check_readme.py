#!/usr/bin/env python3
"""Runs the README's first session as a newcomer would paste it, and checks
that its commands print what the README shows and exit as it says, and that
the demo ends with the line the README promises.

In the session, an indented block is either commands, run with bash one
after the other from a fresh folder that holds the clone's samples, or,
where the prose before it ends with "print:" or "prints:" (its last line
may add a parenthesis before the colon), what the commands of the block
before it print together (stdout and stderr). A line `...` stands for any
number of lines.

Exit codes: every command of a commands block must exit 0, unless the
paragraph of prose right before the commands block, or right before its
output block, says "exits N" (or "exit N"): then every command of that
block must exit N. So "It prints (and exits 1, as one capture was
refused):" before an output block sets the code of the commands above it.
A paragraph that names two different codes is refused as unclear.

usage: check_readme.py [--readme README.md] [--host PATH/TO/zvhost]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

SESSION = "## A first session"


def exit_code_said(paragraph):
    """The exit code a paragraph of prose says ("exits N"), or None."""
    codes = set(re.findall(r"\bexits? (\d+)\b", paragraph))
    if len(codes) > 1:
        raise SystemExit(f"readme: prose names more than one exit code: {paragraph}")
    return int(codes.pop()) if codes else None


def session_commands(text):
    """The (commands, expected lines, expected exit code) of each commands
    block of the session section."""
    start = text.index(SESSION)
    end = text.find("\n## ", start + len(SESSION))
    lines = text[start:end if end >= 0 else len(text)].split("\n")
    blocks = []  # (the paragraph before the block, its last line, the block's lines)
    paragraph, block, closed = [], None, False
    for line in lines:
        if line.startswith("    "):
            if block is None:
                block, closed = [], False
                blocks.append((" ".join(paragraph), paragraph[-1] if paragraph else "", block))
            block.append(line[4:])
        elif line.strip():
            if block is not None or closed:
                paragraph, block, closed = [], None, False
            paragraph.append(line.strip())
        elif block is not None:
            # A block's prose is the paragraph right before it, not one
            # before an earlier block.
            paragraph, block = [], None
        else:
            closed = True
    triples = []  # [commands, expected lines or None, exit code]
    for said, last, block in blocks:
        code = exit_code_said(said)
        if re.search(r"prints?( \(.*\))?:$", last):
            if not triples or triples[-1][1] is not None:
                raise SystemExit(f"readme: output with no commands before it: {block[0]}")
            if code is not None and triples[-1][2] is not None and code != triples[-1][2]:
                raise SystemExit(f"readme: two exit codes said for `{'; '.join(triples[-1][0])}`")
            triples[-1][1] = block
            if code is not None:
                triples[-1][2] = code
        else:
            triples.append([block, None, code])
    return [(commands, expected or [], 0 if code is None else code) for commands, expected, code in triples]


def matches(expected, got):
    """Whether got's lines match expected's, `...` standing for any lines."""
    if not expected:
        return not got
    if expected[0] == "...":
        return any(matches(expected[1:], got[i:]) for i in range(len(got) + 1))
    return bool(got) and got[0] == expected[0] and matches(expected[1:], got[1:])


def run(command, cwd, env):
    done = subprocess.run(["bash", "-c", command], cwd=cwd, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    return done.returncode, done.stdout.decode("utf-8", "replace").rstrip("\n").split("\n")


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--readme", default=os.path.join(top, "README.md"))
    parser.add_argument("--host", default=os.path.join(top, "build/ci-plain/tools/zvhost/zvhost"))
    args = parser.parse_args()
    host = os.path.abspath(args.host)
    if not os.access(host, os.X_OK):
        print(f"readme: no host at {host}; build it first")
        return 1
    text = open(args.readme, encoding="utf-8").read()
    pairs = session_commands(text)
    if not pairs:
        print(f"readme: no commands under '{SESSION}'")
        return 1

    env = dict(os.environ)
    env["PATH"] = os.path.dirname(host) + os.pathsep + env.get("PATH", "")
    # The session must not depend on the reader's own settings or records.
    env.pop("XDG_DATA_HOME", None)
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        env["HOME"] = folder
        os.symlink(os.path.join(top, "samples"), os.path.join(folder, "samples"))
        for commands, expected, code in pairs:
            got, wrong = [], False
            for command in commands:
                exited, out = run(command, folder, env)
                got += [line for line in out if line]
                if exited != code:
                    wrong = True
                    print(f"readme: `{command}` exited {exited}; the README expects {code}")
            if not matches(expected, got):
                wrong = True
                print(f"readme: `{'; '.join(commands)}` printed:")
                print("\n".join("    " + line for line in got))
                print("  the README shows:")
                print("\n".join("    " + line for line in expected))
            failures += wrong

        # The quick start's promise: the demo's last line.
        row = re.search(r"^\| `\./scripts/demo\.sh` \|.*\| `([^`]*)` \|$", text, re.M)
        if not row:
            failures += 1
            print("readme: the quick start names no last line of the demo")
        else:
            code, got = run(f"'{host}' demo", folder, env)
            if code != 0 or got[-1] != row.group(1):
                failures += 1
                print(f"readme: the demo (exit {code}) ends with '{got[-1]}', "
                      f"the README says '{row.group(1)}'")
    if failures:
        print(f"readme: {failures} of {len(pairs) + 1} checks failed")
        return 1
    print(f"readme: the first session's {sum(len(c) for c, _, _ in pairs)} commands print and exit "
          "as shown, and the demo's last line is as shown")
    return 0


if __name__ == "__main__":
    sys.exit(main())
