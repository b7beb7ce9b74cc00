#!/usr/bin/env python3
"""Runs the README's first session as a newcomer would paste it, and checks
that every command prints what the README shows, and that the demo ends
with the line the README promises.

In the session, a line `$ COMMAND` is run with bash from a fresh folder that
holds the clone's samples; the lines after it, up to the next command or the
end of its block, are what it prints (stdout and stderr together). A line
`...` stands for any number of lines.

usage: check_readme.py [--readme README.md] [--host PATH/TO/zvhost]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

SESSION = "## A first session"


def session_commands(text):
    """The (command, expected lines) pairs of the session section."""
    start = text.index(SESSION)
    end = text.find("\n## ", start + len(SESSION))
    body = text[start:end if end >= 0 else len(text)].split("\n")
    pairs = []
    current = None
    for line in body:
        if line.startswith("    "):
            code = line[4:]
            if code.startswith("$ "):
                current = (code[2:], [])
                pairs.append(current)
            elif current is not None:
                current[1].append(code)
        else:
            # Prose ends the output of the block's last command.
            current = None
    return pairs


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
        for command, expected in pairs:
            code, got = run(command, folder, env)
            if not matches(expected, got):
                failures += 1
                print(f"readme: `{command}` (exit {code}) printed:")
                print("\n".join("    " + line for line in got))
                print("  the README shows:")
                print("\n".join("    " + line for line in expected))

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
    print(f"readme: the first session's {len(pairs)} commands and the demo's last line are as shown")
    return 0


if __name__ == "__main__":
    sys.exit(main())
