#!/usr/bin/env bash
# The accuracy pictures' script refuses bad input with the C++ tools' exit
# codes and usage words (scripts/check_plot_accuracy.py).
set -euo pipefail
cd "$(dirname "$0")/../.."
python3 scripts/check_plot_accuracy.py
