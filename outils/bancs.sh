#!/usr/bin/env bash
# Builds, then runs every benchmark (CTest label "banc"), each printing its figures beside its
# budget (soriel-client/bancs/README.md lists them): the Google Benchmark binaries at full length (extra arguments go to each of them, e.g.
# --benchmark_filter=flou), then the others (scripts, the shell's) as CTest runs them. Some start
# the real program: without a display, all of it runs under Xvfb with a private session bus.
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
cd "$racine"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash "$0" "$@"
fi
export NO_AT_BRIDGE=1
bash outils/construire.sh
for nom in $(ctest --preset dev -N -L '^banc_google$' | sed -n 's/^ *Test *#[0-9]*: *//p'); do
  binaire="$(find build/dev -type f -executable -name "$nom" | head -n 1)"
  echo "== $nom"
  "$binaire" "$@"
done
ctest --preset dev -L '^banc$' -LE '^banc_google$' --verbose
