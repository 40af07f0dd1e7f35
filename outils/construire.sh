#!/usr/bin/env bash
# Installs what is missing, then configures and builds everything (preset "dev").
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
cd "$racine"
bash outils/installer-dependances.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target all bancs
