#!/usr/bin/env bash
# No name defined in two libraries; each shared library exports exactly the
# names listed in scripts/exports/<library>.txt. Runs over the plain CI build.
set -euo pipefail
cd "$(dirname "$0")/../.."
python3 scripts/check_symbols.py "${ZV_CI_BUILD:-build/ci-plain}"
