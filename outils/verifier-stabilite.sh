#!/usr/bin/env bash
# Flake check: runs the suites many times under CI's conditions and prints how many runs of each
# passed. Each round is what outils/tester.sh runs after the benchmarks: every suite at once under
# `ctest -j 2` pinned to two processors, so the chosen ones always have others running beside them,
# in a random order, under a virtual display and a private session bus of its own (two checks may
# run side by side). Build first (outils/construire.sh); a round lasts about CI's test part.
#
#   bash outils/verifier-stabilite.sh [-n ROUNDS] [-c CPUS] [SUITE...]
#     -n ROUNDS  runs of every suite (default 20)
#     -c CPUS    the two processors, as taskset takes them (default 0,1; pick idle ones, e.g. 6,7)
#     SUITE      CTest names to count (default: every suite but the benchmarks)
#
# Exit status 0 only when every counted suite passed every round. The logs of the failing rounds
# stay in the folder printed at the end, with the logs of the programs the end-to-end suites ran (and,
# when gdb is installed, every thread's stack of a program that left a WebDriver call unanswered);
# the LiveKit stand-in's room events are in the suites' output; a GoogleTest log names its seed, to
# replay its order.
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
cd "$racine"

tours=20
processeurs=0,1
while getopts "n:c:" option; do
  case "$option" in
    n) tours="$OPTARG" ;;
    c) processeurs="$OPTARG" ;;
    *) sed -n '8,12p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if ! [[ "$tours" =~ ^[1-9][0-9]*$ ]]; then
  echo "nombre de tours invalide : $tours" >&2
  exit 2
fi

# Every suite CTest would run in CI (the benchmarks aside).
mapfile -t toutes < <(ctest --preset dev -N -LE banc | sed -n 's/^ *Test *#[0-9]*: \(.*\)$/\1/p')
if [ "${#toutes[@]}" -eq 0 ]; then
  echo "aucune suite trouvée : construire d'abord (bash outils/construire.sh)" >&2
  exit 2
fi
if [ "$#" -gt 0 ]; then
  comptees=("$@")
  for s in "${comptees[@]}"; do
    if ! printf '%s\n' "${toutes[@]}" | grep -qxF -- "$s"; then
      echo "suite inconnue : $s (suites : ${toutes[*]})" >&2
      exit 2
    fi
  done
else
  comptees=("${toutes[@]}")
fi

journaux="$(mktemp -d "${TMPDIR:-/tmp}/stabilite-XXXXXX")"
declare -A reussites echecs
for s in "${comptees[@]}"; do
  reussites[$s]=0
  echecs[$s]=""
done

export NO_AT_BRIDGE=1
debut=$(date +%s)
for ((t = 1; t <= tours; t++)); do
  journal="$journaux/tour-$(printf '%02d' "$t").log"
  # Each round has a display of its own that Xvfb numbers itself: xvfb-run -a can give the same
  # number to two checks started together, and the one that loses fails every suite of its round.
  numero="$journaux/affichage-$t"
  taskset -c "$processeurs" Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$numero" 2>/dev/null &
  xvfb=$!
  for ((i = 0; i < 300; i++)); do
    [ -s "$numero" ] && break
    sleep 0.1
  done
  if [ ! -s "$numero" ]; then
    kill "$xvfb" 2>/dev/null || true
    echo "Xvfb n'a pas démarré en 30 s" >&2
    exit 2
  fi
  # A failing round is the point of the exercise: its status is read from the log below.
  programmes="$journaux/programmes-$(printf '%02d' "$t")"
  ORVEL_E2E_JOURNAUX="$programmes" DISPLAY=":$(tr -d '[:space:]' <"$numero")" taskset -c "$processeurs" dbus-run-session -- \
    ctest --preset dev -LE banc -j 2 --schedule-random >"$journal" 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  bilan=""
  for s in "${comptees[@]}"; do
    # "12/15 Test  #7: nom ..........   Passed   8.12 sec"; any other word (Failed, Timeout,
    # Exception, Not Run) or no line at all is a failure.
    if grep -qE "Test +#[0-9]+: $s \.+ +Passed " "$journal"; then
      reussites[$s]=$((reussites[$s] + 1))
    else
      echecs[$s]+=" $t"
      bilan+=" $s"
    fi
  done
  # The programs' own logs are kept for a round that failed, to read what they did.
  [ -n "$bilan" ] || rm -rf "$programmes"
  printf 'tour %d/%d (%d s)%s\n' "$t" "$tours" "$(($(date +%s) - debut))" "${bilan:+ — échecs :$bilan}"
done

echo
tout_vert=1
for s in "${comptees[@]}"; do
  printf '%-34s %d/%d' "$s" "${reussites[$s]}" "$tours"
  if [ -n "${echecs[$s]}" ]; then
    tout_vert=0
    printf '   échecs aux tours%s' "${echecs[$s]}"
  fi
  printf '\n'
done
echo "journaux des tours : $journaux"
[ "$tout_vert" -eq 1 ]
