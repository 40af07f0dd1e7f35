#!/usr/bin/env bash
# Builds and runs what exists of the program.
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
cd "$racine"
bash outils/construire.sh
exec ./build/dev/soriel-client/orvel-soriel "$@"
