#!/usr/bin/env bash
# Builds, then runs every Google Benchmark binary (CTest label "banc") at full length, printing the
# figures (budgets: DESIGN.md §8). Extra arguments go to each binary, e.g. --benchmark_filter=flou.
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
cd "$racine"
bash outils/construire.sh
for nom in $(ctest --preset dev -N -L banc | sed -n 's/^ *Test *#[0-9]*: *//p'); do
  binaire="$(find build/dev -type f -executable -name "$nom" | head -n 1)"
  echo "== $nom"
  "$binaire" "$@"
done
