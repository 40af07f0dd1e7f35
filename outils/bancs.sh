#!/usr/bin/env bash
# Builds and runs every benchmark, printing the figures (budgets: DESIGN.md §8). Extra arguments
# go to each benchmark binary, e.g. --benchmark_filter=inference.
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
cd "$racine"
bash outils/construire.sh
while IFS= read -r banc; do
  echo "== $(basename "$banc")"
  "$banc" "$@"
done < <(find build/dev -type f -executable -name 'bancs_*' | sort)
