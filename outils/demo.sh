#!/usr/bin/env bash
# The demo: installs what is missing, builds, starts the stand-in organisation and media servers on
# loopback with the demo organisation, and opens the program against them, signed in as its
# administrator. Closing the program (or Ctrl-C) stops the servers.
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
cd "$racine"
bash outils/construire.sh

# Conferences need a media server: the LiveKit stand-in, whose address the organisation server
# puts in its media tickets.
sortie_lk="$(mktemp)"
sortie="$(mktemp)"
node banc/livekit/principal.js --port 0 >"$sortie_lk" &
livekit=$!
serveur=""
# Each server gets 5 s to stop before it is killed.
arreter() {
  local pid
  for pid in $serveur $livekit; do kill "$pid" 2>/dev/null || true; done
  for _ in $(seq 1 50); do
    local vivant=""
    for pid in $serveur $livekit; do kill -0 "$pid" 2>/dev/null && vivant=1; done
    [ -n "$vivant" ] || break
    sleep 0.1
  done
  for pid in $serveur $livekit; do kill -9 "$pid" 2>/dev/null || true; done
  rm -f "$sortie" "$sortie_lk"
}
trap arreter EXIT

# The first line a server prints is its address.
adresse_de() {
  local fichier="$1" pid="$2" nom="$3"
  for _ in $(seq 1 100); do
    [ -s "$fichier" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "le $nom n'a pas démarré" >&2; exit 1; }
    sleep 0.1
  done
  local a
  a="$(head -n 1 "$fichier")"
  [ -n "$a" ] || { echo "le $nom ne répond pas" >&2; exit 1; }
  printf '%s' "$a"
}
adresse_lk="$(adresse_de "$sortie_lk" "$livekit" "serveur média de démonstration")"

node banc/serveur/principal.js --hote 127.0.0.1 --port 0 --graine banc/serveur/graine-demo.json \
  --livekit-url "$adresse_lk" >"$sortie" &
serveur=$!
adresse="$(adresse_de "$sortie" "$serveur" "serveur de démonstration")"
echo "serveur de démonstration : $adresse (média : $adresse_lk)"

# Signed in as the demo administrator: a session opened on the demo server and handed to the
# program as its automation session (it is never stored).
jeton="$(node -e '
fetch(process.argv[1] + "/api/v1/connexion", {
  method: "POST",
  headers: { "content-type": "application/json" },
  body: JSON.stringify({ courriel: "admin@orvel.test", mot_de_passe: "admin-orvel-2024" }),
  signal: AbortSignal.timeout(10000),
})
  .then(async (r) => { if (!r.ok) throw new Error(r.status + " " + (await r.text())); return r.json(); })
  .then((s) => process.stdout.write(s.jeton))
  .catch((e) => { console.error("connexion de démonstration impossible : " + e.message); process.exit(1); });
' "$adresse")"

# Without a desktop (no display), run inside a virtual one with its own session bus.
if [ -z "${DISPLAY:-}" ]; then
  echo "aucun affichage : la démonstration tourne sous Xvfb" >&2
  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
    env ORVEL_SORIEL_SERVEUR="$adresse" ORVEL_SORIEL_JETON_SESSION="$jeton" ./build/dev/soriel-client/orvel-soriel "$@"
else
  ORVEL_SORIEL_SERVEUR="$adresse" ORVEL_SORIEL_JETON_SESSION="$jeton" ./build/dev/soriel-client/orvel-soriel "$@"
fi
