#!/usr/bin/env bash
# Installs the Debian packages Vantelo needs; quiet and quick when everything is
# already there.
#   deps.sh run    what building and running the Linux program needs
#   deps.sh test   (the default) those and the test kit: GoogleTest, Xvfb and the
#                  X tools the tests drive, a PulseAudio server, speech and OCR
#                  for the end-to-end suites, Chromium and WebKitGTK's Python
#                  bindings for the page's checks, the Windows cross build
#                  (mingw-w64, Wine, GoogleTest's sources) and Debian's Brotli
#                  sources for that build's decoder
set -euo pipefail

kit="${1:-test}"
case "$kit" in
  run | test) ;;
  *) echo "usage: scripts/deps.sh [run|test]" >&2; exit 2 ;;
esac

packages=(
  build-essential cmake pkg-config
  nlohmann-json3-dev libbrotli-dev libssl-dev zlib1g-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxtst-dev libasound2-dev
  nodejs npm
  python3 python3-venv python3-pyaudio libportaudio2 xdg-utils
)
test_packages=(
  libgtest-dev libgmock-dev
  xvfb xdotool x11-utils x11-xkb-utils xclip imagemagick
  pulseaudio pulseaudio-utils libasound2-plugins
  espeak-ng sox python3-pocketsphinx pocketsphinx-en-us tesseract-ocr
  chromium python3-gi gir1.2-webkit2-4.1
  g++-mingw-w64-x86-64-posix wine64 wine googletest
)
if [ "$kit" = test ]; then
  packages+=("${test_packages[@]}")
fi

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

[ "$kit" = test ] || exit 0

# Brotli's sources, from Debian's source package (apt checks them against the
# signed archive index), for the Windows build's decoder; kept across clones in
# ~/.cache/vantelo/brotli, where the Windows build looks for them. The package
# comes through the apt sources this machine already has, in their deb-src
# form: a private apt configuration beside the sources holds that form, so the
# machine's own configuration stays as it is.
brotli_cache="${XDG_CACHE_HOME:-$HOME/.cache}/vantelo"
if [ ! -f "$brotli_cache/brotli/c/include/brotli/decode.h" ]; then
  echo "Fetching Debian's Brotli sources"
  apt_dir="$brotli_cache/apt"
  sourcelist="" sourceparts=""
  eval "$(apt-config shell sourcelist Dir::Etc::sourcelist/f sourceparts Dir::Etc::sourceparts/d)"
  rm -rf "$apt_dir/sources.list" "$apt_dir/sources.list.d" "$brotli_cache/download"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$brotli_cache/download"

  # One-line entries: each "deb" or "deb-src" line once, as "deb-src".
  as_source_lines() {
    awk '$1 == "deb" || $1 == "deb-src" { $1 = "deb-src"; if (!seen[$0]++) print }' "$1"
  }
  # deb822 stanzas: every stanza of "deb" or "deb-src" becomes a "deb-src" one.
  as_source_stanzas() {
    awk 'tolower($1) == "types:" && (/[[:space:]]deb([[:space:]]|$)/ || /[[:space:]]deb-src([[:space:]]|$)/) {
           print "Types: deb-src"; next
         }
         { print }' "$1"
  }
  : >"$apt_dir/sources.list"
  if [ -f "$sourcelist" ]; then
    as_source_lines "$sourcelist" >"$apt_dir/sources.list"
  fi
  for file in "$sourceparts"*.list "$sourceparts"*.sources; do
    [ -f "$file" ] || continue
    case "$file" in
      *.list) as_source_lines "$file" >"$apt_dir/sources.list.d/${file##*/}" ;;
      *.sources) as_source_stanzas "$file" >"$apt_dir/sources.list.d/${file##*/}" ;;
    esac
  done
  if ! grep -Eiqrs '^(deb-src[[:space:]]|types:[[:space:]]*deb-src)' "$apt_dir/sources.list" "$apt_dir/sources.list.d"; then
    echo "deps.sh: no apt sources are configured (in $sourcelist or $sourceparts), so Debian's Brotli" \
      "sources for the Windows build cannot be fetched through their deb-src form" >&2
    exit 1
  fi

  apt_options=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
               -o "Dir::State::Lists=$apt_dir/lists" -o APT::Get::List-Cleanup=0 -o APT::Sandbox::User=root -qq)
  # A source without source packages fails its part of the update; the others still count.
  apt-get "${apt_options[@]}" update >"$apt_dir/update.log" 2>&1 || true
  # Newest first; a version whose archive does not serve its files (a
  # security archive that is not mirrored, say) gives way to the next.
  fetched=""
  : >"$apt_dir/source.log"
  versions=$(apt-cache "${apt_options[@]}" showsrc --only-source brotli 2>>"$apt_dir/source.log" |
             awk '$1 == "Version:" { print $2 }' | sort -rVu) || true
  for version in $versions; do
    rm -rf "$brotli_cache/download" && mkdir "$brotli_cache/download"
    if (cd "$brotli_cache/download" && apt-get "${apt_options[@]}" --download-only source "brotli=$version") \
        >>"$apt_dir/source.log" 2>&1; then
      fetched="$version"
      break
    fi
  done
  if [ -z "$fetched" ]; then
    cat "$apt_dir/update.log" "$apt_dir/source.log" >&2
    echo "deps.sh: no Brotli source package could be fetched through the deb-src form of this machine's apt" \
      "sources (in $sourcelist and $sourceparts)" >&2
    exit 1
  fi
  rm -rf "$brotli_cache/brotli"
  mkdir "$brotli_cache/brotli"
  tar -xf "$brotli_cache"/download/brotli_*.orig.tar.* -C "$brotli_cache/brotli" --strip-components=1
fi
