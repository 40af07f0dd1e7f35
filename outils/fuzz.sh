#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs each for a bounded time from its seed corpus. Prints each target's executions and findings;
# fails, with the offending input printed, when a target found a crash, a leak, a time-out or a
# broken property. Each finding belongs in the regular suites as a case of its reader's table.
#   SORIEL_FUZZ_SECONDES  time per target (default 20)
#   SORIEL_FUZZ_TACHES    targets run at once (default 2)
#   SORIEL_FUZZ_GRAINE    libFuzzer's random seed (default 1: a run explores the same way each time)
#   arguments             only these targets (names without "fuzz_")
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
secondes="${SORIEL_FUZZ_SECONDES:-20}"
taches="${SORIEL_FUZZ_TACHES:-2}"
graine="${SORIEL_FUZZ_GRAINE:-1}"
construction="$racine/build/fuzz"

debut=$(date +%s)
CC=clang CXX=clang++ cmake -S "$racine/fuzz" -B "$construction" -G Ninja >/dev/null
cmake --build "$construction" --target cibles
echo "cibles de fuzzing construites en $(($(date +%s) - debut)) s"

if (($#)); then noms=("$@"); else
  mapfile -t noms < <(find "$racine/fuzz/cibles" -name '*.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort)
fi

travail="$(mktemp -d)"
trap 'rm -rf "$travail"' EXIT

lancer() {
  local nom="$1" dossier="$travail/$1"
  mkdir -p "$dossier/corpus"
  local graines=()
  [ -d "$racine/fuzz/corpus/$nom" ] && graines=("$racine/fuzz/corpus/$nom")
  # The first folder receives what the run discovers; the seeds stay untouched.
  "$construction/fuzz_$nom" -seed="$graine" -max_total_time="$secondes" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$dossier/" "$dossier/corpus" "${graines[@]}" >"$dossier/journal" 2>&1 || true
}

debut=$(date +%s)
for nom in "${noms[@]}"; do
  while (($(jobs -rp | wc -l) >= taches)); do wait -n || true; done
  lancer "$nom" &
done
wait

echec=0
for nom in "${noms[@]}"; do
  dossier="$travail/$nom"
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dossier/journal" | tail -1)
  entrees=$(find "$dossier/corpus" -type f | wc -l)
  mapfile -t trouvailles < <(find "$dossier" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort)
  echo "fuzz_$nom : ${executions:-?} exécutions en ${secondes} s, ${#trouvailles[@]} trouvaille(s), $entrees entrées nouvelles"
  if ((${#trouvailles[@]})) || [ -z "$executions" ]; then
    echec=1
    echo "---- journal de fuzz_$nom (fin) ----"
    tail -n 60 "$dossier/journal"
    for f in "${trouvailles[@]}"; do
      echo "---- entrée $(basename "$f") ($(stat -c %s "$f") octets) ----"
      od -A d -t x1z -v "$f" | head -n 64
    done
  fi
done
echo "fuzzing : ${#noms[@]} cibles en $(($(date +%s) - debut)) s"
exit "$echec"
