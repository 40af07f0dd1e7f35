#!/usr/bin/env bash
# Installs the build into a temporary prefix and packs it, then checks what a desktop finds there:
# the program, its icon at each usual size of the icon theme, and the desktop entry naming that
# icon and starting the program with a link; the package's name and description.
#   essai-installation.sh <build folder>
set -euo pipefail
construction="$1"
prefixe="$(mktemp -d)"
trap 'rm -rf "$prefixe"' EXIT
echec() { echo "ÉCHEC : $*" >&2; exit 1; }

cmake --install "$construction" --prefix "$prefixe/usr" >/dev/null
[ -x "$prefixe/usr/bin/orvel-soriel" ] || echec "programme absent"
[ -f "$prefixe/usr/lib/orvel-soriel/extensions/libcoquille_extension.so" ] || echec "extension web absente"
[ -f "$prefixe/usr/lib/orvel-soriel/libsoriel_detourage.so" ] || echec "module de détourage absent"
# Read whole first: grep -q stops at its match, and under pipefail the listing cut short by it
# would fail the check.
bibliotheques="$(LD_TRACE_LOADED_OBJECTS=1 "$prefixe/usr/bin/orvel-soriel")"
grep -q "libflite.so.1 => $prefixe/usr/bin/../lib/orvel-soriel/lazy-speech/" <<<"$bibliotheques" ||
  echec "synthèse vocale différée non trouvée par le programme installé"
entree="$prefixe/usr/share/applications/com.orvel-zoror.soriel.desktop"
[ -f "$entree" ] || echec "entrée de bureau absente"
icone="$(sed -n 's/^Icon=//p' "$entree")"
for cote in 16 22 24 32 48 64 128 256 512; do
  f="$prefixe/usr/share/icons/hicolor/${cote}x${cote}/apps/$icone.png"
  [ -f "$f" ] || echec "icône $cote absente ($f)"
  file "$f" | grep -q "PNG image data, $cote x $cote, 8-bit/color RGBA" || echec "icône $cote : $(file -b "$f")"
done
grep -qx 'Exec=orvel-soriel %u' "$entree" || echec "Exec : $(grep ^Exec= "$entree")"
grep -qx 'MimeType=x-scheme-handler/orvelsoriel;' "$entree" || echec "MimeType"
grep -q '^Comment=Client de bureau' "$entree" || echec "Comment"
[ -f "$prefixe/usr/share/doc/orvel-soriel/modele-detourage/LICENCE-Apache-2.0.txt" ] || echec "avis du modèle absents"

(cd "$prefixe" && cpack --config "$construction/CPackConfig.cmake" >/dev/null)
paquet="$prefixe/soriel-client-$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$construction/CPackConfig.cmake")-linux-x86_64.tar.gz"
[ -f "$paquet" ] || echec "paquet absent : $(ls "$prefixe")"
contenu="$(tar -tzf "$paquet")"
for f in bin/orvel-soriel lib/orvel-soriel/extensions/libcoquille_extension.so lib/orvel-soriel/libsoriel_detourage.so \
         lib/orvel-soriel/lazy-speech/libflite.so.1 lib/orvel-soriel/lazy-speech/libflite_cmu_us_slt.so.1 \
         share/icons/hicolor/48x48/apps/com.orvel-zoror.soriel.png share/applications/com.orvel-zoror.soriel.desktop; do
  grep -q "/$f\$" <<<"$contenu" || echec "paquet sans $f"
done
grep -q '^set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Client de bureau' "$construction/CPackConfig.cmake" || echec "description"
echo "installation et paquet conformes"
