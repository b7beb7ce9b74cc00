#!/usr/bin/env bash
# One idiom per concern: no new private byte-order reader, private allocator
# or allocation-fault loop with a literal bound (scripts/check_idioms.py).
set -euo pipefail
cd "$(dirname "$0")/../.."
python3 scripts/check_idioms.py
