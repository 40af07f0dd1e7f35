#!/usr/bin/env bash
# Builds, then runs every suite (native and Node) under a virtual X display and a private D-Bus
# session bus, as the program finds them on a desktop. Fails on any failure.
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
cd "$racine"
bash outils/construire.sh
export NO_AT_BRIDGE=1
exec xvfb-run -a -s "-screen 0 1920x1080x24" \
  dbus-run-session -- ctest --preset dev -j "$(nproc)" "$@"
