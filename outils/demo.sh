#!/usr/bin/env bash
# The demo: installs what is missing, builds, starts the stand-in organisation server on loopback
# with the demo organisation, and opens the program against it, signed in as its administrator. Closing the program (or Ctrl-C)
# stops the server.
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
cd "$racine"
bash outils/construire.sh

sortie="$(mktemp)"
node banc/serveur/principal.js --hote 127.0.0.1 --port 0 --graine banc/serveur/graine-demo.json >"$sortie" &
serveur=$!
trap 'kill "$serveur" 2>/dev/null; wait "$serveur" 2>/dev/null; rm -f "$sortie"' EXIT
for _ in $(seq 1 100); do
  [ -s "$sortie" ] && break
  kill -0 "$serveur" 2>/dev/null || { echo "le serveur de démonstration n'a pas démarré" >&2; exit 1; }
  sleep 0.1
done
adresse="$(head -n 1 "$sortie")"
[ -n "$adresse" ] || { echo "le serveur de démonstration ne répond pas" >&2; exit 1; }
echo "serveur de démonstration : $adresse"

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
