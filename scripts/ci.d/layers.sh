#!/usr/bin/env bash
# Every include points down the layers (or stays in its own folder).
set -euo pipefail
cd "$(dirname "$0")/../.."
python3 scripts/check_layers.py
