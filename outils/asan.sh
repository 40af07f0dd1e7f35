#!/usr/bin/env bash
# Memory and undefined-behaviour sweep of the GoogleTest suites: builds them in build/asan with
# AddressSanitizer + UndefinedBehaviorSanitizer, with assertions on (the JSON library's checks of a
# read of a missing key through a const object among them, and the standard library's bounds
# checks), then runs them ROUNDS times in shuffled order under a virtual display and a private
# session bus, as outils/tester.sh does. Not part of CI: on a shared machine the sanitized build
# alone takes far longer than CI's 30 minutes. Leaks are not reported: GLib, GStreamer and WebKit
# keep allocations for the life of the process.
#
#   bash outils/asan.sh [-n ROUNDS] [-c CPUS] [SUITE...]
#     -n ROUNDS  runs of every suite (default 3)
#     -c CPUS    pin the runs to these processors, as taskset takes them (e.g. 6,7)
#     SUITE      CTest names (default: every tests_* suite)
#
# Exit status 0 only when every run of every suite passed. A sanitizer report ends its binary at
# the first finding; the logs of failing runs stay in the folder printed at the end.
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
cd "$racine"

tours=3
processeurs=""
while getopts "n:c:" option; do
  case "$option" in
    n) tours="$OPTARG" ;;
    c) processeurs="$OPTARG" ;;
    *) sed -n '10,13p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if ! [[ "$tours" =~ ^[1-9][0-9]*$ ]]; then
  echo "nombre de tours invalide : $tours" >&2
  exit 2
fi

construction="$racine/build/asan"
drapeaux="-fsanitize=address,undefined -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS"
# RelWithDebInfo without its -DNDEBUG, so that assertions stay.
cmake -S "$racine" -B "$construction" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g" \
  -DCMAKE_CXX_FLAGS="$drapeaux" -DCMAKE_C_FLAGS="$drapeaux" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null

if [ "$#" -gt 0 ]; then suites=("$@"); else
  mapfile -t suites < <(ctest --test-dir "$construction" -N | sed -n 's/^ *Test *#[0-9]*: \(tests_.*\)$/\1/p')
fi
cmake --build "$construction" --target "${suites[@]}"

# Each suite's command and folder as CTest registers them, run directly: CTest's time limits are
# made for the normal build, and the sanitizers slow some suites well beyond them.
commande_de() {
  ctest --test-dir "$construction" --show-only=json-v1 | python3 -c '
import json, sys
for t in json.load(sys.stdin)["tests"]:
    if t["name"] == sys.argv[1]:
        dossier = [p["value"] for p in t.get("properties", []) if p["name"] == "WORKING_DIRECTORY"]
        print("\n".join((dossier or ["."]) + t["command"]))' "$1"
}

export NO_AT_BRIDGE=1
# The web extension, built with the sanitizers too, is loaded into WebKit's uninstrumented web
# process: its runtime arrives late there, which it accepts only when told so.
export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:verify_asan_link_order=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
pin=()
[ -n "$processeurs" ] && pin=(taskset -c "$processeurs")
journaux="$(mktemp -d "${TMPDIR:-/tmp}/asan-XXXXXX")"
echecs=0
for ((t = 1; t <= tours; t++)); do
  for s in "${suites[@]}"; do
    mapfile -t commande < <(commande_de "$s")
    if [ "${#commande[@]}" -lt 2 ]; then
      echo "suite inconnue : $s" >&2
      exit 2
    fi
    journal="$journaux/$s-$t.log"
    debut=$(date +%s)
    if (cd "${commande[0]}" && timeout 1800 "${pin[@]}" xvfb-run -a -s "-screen 0 1920x1080x24" \
      dbus-run-session -- "${commande[@]:1}") >"$journal" 2>&1; then
      printf '%-30s tour %d  ok      %4d s\n' "$s" "$t" "$(($(date +%s) - debut))"
      rm -f "$journal"
    else
      echecs=$((echecs + 1))
      constat="$(grep -m1 -E 'ERROR: AddressSanitizer|runtime error:|Assertion .* failed|\[  FAILED  \]' "$journal" || true)"
      printf '%-30s tour %d  ÉCHEC   %4d s  %s\n' "$s" "$t" "$(($(date +%s) - debut))" "$constat"
    fi
  done
done
if [ "$echecs" -eq 0 ]; then
  rmdir "$journaux"
  echo "aucun échec"
else
  echo "$echecs échec(s) ; journaux : $journaux"
  exit 1
fi
