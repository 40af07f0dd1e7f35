#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need on a fresh Debian 12 machine.
# Safe to run again: apt-get and npm ci only do what is missing.
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"

paquets=(
  # construction
  build-essential cmake ninja-build pkg-config git ca-certificates
  # noyau
  libspdlog-dev libfmt-dev nlohmann-json3-dev libboost1.81-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # coquille web (GTK 3 + WebKitGTK 4.1), barre, notifications, inactivité, session protégée
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver libdbusmenu-glib-dev
  libnotify-dev libxss-dev libsecret-1-dev libbrotli-dev brotli
  # HTTP
  libcurl4-openssl-dev libssl-dev
  # salle LiveKit : signalisation protobuf, WebRTC GStreamer
  libprotobuf-dev protobuf-compiler
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-nice gstreamer1.0-pulseaudio gstreamer1.0-tools libopenh264-dev
  libwebrtc-audio-processing-dev
  # capture et images
  libx11-dev libxext-dev libxcomposite-dev libxrandr-dev libxfixes-dev
  libxcb1-dev libxcb-shm0-dev libxcb-randr0-dev libxcb-composite0-dev libxcb-xfixes0-dev
  libyuv-dev libpng-dev libturbojpeg0-dev libjpeg62-turbo-dev
  # détourage : XNNPACK (libxnnpack0 à l'exécution ; son en-tête inclut celui de pthreadpool),
  # OpenCV dnn comme référence des essais et du banc, conversion du modèle
  libxnnpack-dev libxnnpack0 libpthreadpool-dev
  libopencv-dev python3 python3-onnx python3-numpy python3-flatbuffers
  # mises à jour signées
  libsodium-dev libarchive-dev minisign openssl
  # fuzzing des lecteurs de données extérieures (libFuzzer, ASan, UBSan)
  clang libclang-rt-14-dev
  # environnement des tests
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools pulseaudio x11-utils
  python3-gi libglib2.0-bin
  # the official browser LiveKit client against the stand-in (headless, over its DevTools protocol)
  chromium
  # services de bureau factices et bureau complet des essais (gestionnaire de fenêtres, saisie)
  python3-dbus gir1.2-gtk-3.0 libxtst-dev openbox xdotool wmctrl
  # the start-up benchmark's bare WebKit view beside the program
  gir1.2-webkit2-4.1
  # vérification de l'installation (types des icônes)
  file
  # émojis en couleur de la page (sélecteur d'émojis, réactions, icônes), drapeaux compris
  fonts-noto-color-emoji
)

# Node and npm come with the machine; a bare Debian gets its own.
command -v npm >/dev/null || paquets+=(nodejs npm)

manquants=()
for p in "${paquets[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || manquants+=("$p")
done
if ((${#manquants[@]})); then
  sudo_="" ; [ "$(id -u)" -eq 0 ] || sudo_="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_ apt-get update -q
  $sudo_ apt-get install -y -q --no-install-recommends "${manquants[@]}"
fi

# Every Node package of the repository (bench, page tests) has its own lock file.
while IFS= read -r verrou; do
  dossier="$(dirname "$verrou")"
  if [ ! -d "$dossier/node_modules" ] || [ "$verrou" -nt "$dossier/node_modules/.package-lock.json" ]; then
    (cd "$dossier" && npm ci --no-audit --no-fund)
  fi
done < <(find "$racine" -name package-lock.json -not -path '*/node_modules/*' | sort)
