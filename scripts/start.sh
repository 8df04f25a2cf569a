#!/usr/bin/env bash
# Installs what is missing, builds, and starts Domivex on its embedded defaults.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset default
cmake --build --preset default

echo "Domivex: the core library is built; the main window is not there yet, so there is nothing to start."
