#!/usr/bin/env bash
# The README's first session, run as a newcomer would paste it, on the plain
# build's host: every command prints what the README shows and exits with the
# code it says (0 where it says none).
set -euo pipefail
cd "$(dirname "$0")/../.."
python3 scripts/check_readme.py --host "${ZV_CI_BUILD:-build/ci-plain}/tools/zvhost/zvhost"
