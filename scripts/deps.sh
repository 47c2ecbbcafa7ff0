#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, the
# Windows cross build's included (mingw-w64, Wine, GoogleTest's sources), and
# fetches Debian's Brotli sources for that build's decoder. Quiet and quick
# when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  nlohmann-json3-dev libgtest-dev libgmock-dev libbrotli-dev libssl-dev zlib1g-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxtst-dev libasound2-dev
  nodejs npm
  python3 python3-venv python3-pyaudio libportaudio2
  xvfb xdotool x11-utils x11-xkb-utils xclip imagemagick xdg-utils
  pulseaudio pulseaudio-utils libasound2-plugins
  espeak-ng sox python3-pocketsphinx pocketsphinx-en-us tesseract-ocr
  chromium
  g++-mingw-w64-x86-64-posix wine64 wine googletest
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# node and npm may come from outside Debian on some machines; accept any working pair.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
read -r -a missing <<<"${missing[*]:-}"

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Brotli's sources, from Debian's source package (apt checks them against the
# signed archive index), for the Windows build's decoder; kept across clones in
# ~/.cache/vantelo/brotli, where the Windows build looks for them.
brotli_cache="${XDG_CACHE_HOME:-$HOME/.cache}/vantelo"
if [ ! -f "$brotli_cache/brotli/c/include/brotli/decode.h" ]; then
  echo "Fetching Debian's Brotli sources"
  apt_dir="$brotli_cache/apt"
  rm -rf "$brotli_cache/download"
  mkdir -p "$apt_dir/lists/partial" "$brotli_cache/download"
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  echo "deb-src http://deb.debian.org/debian $codename main" >"$apt_dir/sources.list"
  apt_options=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o Dir::Etc::sourceparts=-
               -o "Dir::State::Lists=$apt_dir/lists" -o APT::Get::List-Cleanup=0 -o APT::Sandbox::User=root -qq)
  apt-get "${apt_options[@]}" update
  (cd "$brotli_cache/download" && apt-get "${apt_options[@]}" --download-only source brotli 2>/dev/null)
  rm -rf "$brotli_cache/brotli"
  mkdir "$brotli_cache/brotli"
  tar -xzf "$brotli_cache"/download/brotli_*.orig.tar.gz -C "$brotli_cache/brotli" --strip-components=1
fi
