#!/usr/bin/env bash
# Makes a signed update package and its manifest from a built program.
#
#   outils/paquet-maj.sh --programme build/dev/soriel-client/orvel-soriel --version 1.6.0 \
#     --cle-secrete ~/.minisign/orvel-soriel.key --adresse https://maj.example.org/mises-a-jour \
#     --sortie dist [--notes "…"] [--icones build/dev/soriel-client/paquet/icons]
#
# Writes to the output folder:
#   orvel-soriel-<version>-linux-x86_64.tar.gz  the installed tree (the program, the shell's web
#                                               extension under extensions/, its icons under
#                                               share/icons, its notices), as the program unpacks
#                                               it into its versions folder
#   orvel-soriel-<version>-linux-x86_64.tar.gz.minisig
#   latest.json                                  the manifest: version, notes, date, and under
#                                               platforms.linux-x86_64 the package's address
#                                               (<adresse>/<package>) and its signature (base64)
# The signature's trusted comment is "orvel-soriel <version> linux-x86_64": the program refuses a
# package whose signed comment does not name the version the manifest offers.
# The public half of the key must be the build's ORVEL_SORIEL_MAJ_CLE (its .pub file in base64).
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"

programme="" version="" cle="" adresse="" sortie="" notes="" icones=""
while (($#)); do
  case "$1" in
    --icones) icones="$2"; shift 2 ;;
    --programme) programme="$2"; shift 2 ;;
    --version) version="$2"; shift 2 ;;
    --cle-secrete) cle="$2"; shift 2 ;;
    --adresse) adresse="${2%/}"; shift 2 ;;
    --sortie) sortie="$2"; shift 2 ;;
    --notes) notes="$2"; shift 2 ;;
    *) echo "option inconnue : $1" >&2; exit 2 ;;
  esac
done
for v in programme version cle adresse sortie; do
  [ -n "${!v}" ] || { echo "--${v/cle/cle-secrete} manque" >&2; exit 2; }
done
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.-]+)?$ ]] || { echo "version invalide : $version" >&2; exit 2; }
[[ "$adresse" == https://* ]] || { echo "l'adresse des paquets doit être en https : $adresse" >&2; exit 2; }
[ -x "$programme" ] || { echo "programme introuvable : $programme" >&2; exit 2; }
# What the build made beside the program: its icons (target soriel_icones_theme) and the shell's
# web extension.
construction="$(cd "$(dirname "$programme")/.." && pwd)"
icones="${icones:-$construction/soriel-client/paquet/icons}"
extension="$construction/plateforme/coquille/extensions/libcoquille_extension.so"
[ -f "$icones/hicolor/256x256/apps/com.orvel-zoror.soriel.png" ] || { echo "icônes introuvables : $icones" >&2; exit 2; }
[ -f "$extension" ] || { echo "extension web introuvable : $extension" >&2; exit 2; }

mkdir -p "$sortie"
arbre="$(mktemp -d)"
trap 'rm -rf "$arbre"' EXIT
chmod 0755 "$arbre"
install -m 0755 -s "$programme" "$arbre/orvel-soriel"
install -d "$arbre/extensions" "$arbre/share/icons" "$arbre/share/doc/orvel-soriel/modele-detourage"
install -m 0644 -s "$extension" "$arbre/extensions/"
# The segmentation module and WebKit's speech synthesizer stand-ins, where the program looks for
# them beside itself.
module="$(dirname "$programme")/libsoriel_detourage.so"
[ -f "$module" ] || { echo "module de détourage introuvable : $module" >&2; exit 2; }
install -m 0644 -s "$module" "$arbre/"
if [ -d "$(dirname "$programme")/lazy-speech" ]; then
  install -d "$arbre/lazy-speech"
  install -m 0644 -s "$(dirname "$programme")"/lazy-speech/*.so.1 "$arbre/lazy-speech/"
fi
cp -R "$icones/." "$arbre/share/icons/"
install -m 0644 "$racine/soriel-client/modeles/AVIS.md" "$racine/soriel-client/modeles/LICENCE-Apache-2.0.txt" \
  "$arbre/share/doc/orvel-soriel/modele-detourage/"

nom="orvel-soriel-$version-linux-x86_64.tar.gz"
paquet="$sortie/$nom"
tar --create --gzip --file "$paquet" --directory "$arbre" --sort=name --owner=0 --group=0 --numeric-owner \
  --mtime=@0 .
rm -f "$paquet.minisig"
minisign -S -s "$cle" -m "$paquet" -x "$paquet.minisig" -t "orvel-soriel $version linux-x86_64" >/dev/null

VERSION="$version" NOTES="$notes" URL="$adresse/$nom" SIGNATURE="$(base64 -w0 "$paquet.minisig")" \
DATE="$(date -u +%Y-%m-%dT%H:%M:%SZ)" node -e '
  const e = process.env;
  const manifeste = { version: e.VERSION, notes: e.NOTES, pub_date: e.DATE,
    platforms: { "linux-x86_64": { url: e.URL, signature: e.SIGNATURE } } };
  process.stdout.write(JSON.stringify(manifeste, null, 2) + "\n");' >"$sortie/latest.json"
echo "$paquet"
