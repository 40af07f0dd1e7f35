#!/usr/bin/env bash
# Builds, then runs every suite (native and Node) under a virtual X display and a private D-Bus
# session bus, as the program finds them on a desktop. Fails on any failure.
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
cd "$racine"
bash outils/construire.sh
# Every reader of outside data under libFuzzer for a bounded time; a finding fails the run here,
# with its input printed.
bash outils/fuzz.sh
export NO_AT_BRIDGE=1
# The benchmarks first, briefly and verbosely: their figures are shown beside their budgets, never
# judged. Some start the real program, hence the display and the bus. Everything else
# follows, so the closing lines are the suites' summary.
xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- ctest --preset dev -L banc --verbose
exec xvfb-run -a -s "-screen 0 1920x1080x24" \
  dbus-run-session -- ctest --preset dev -LE banc -j "$(nproc)" "$@"
