#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with. Idempotent: it asks apt only
# when a package is missing, so a warm machine starts building at once.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config g++ clang lld libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libspdlog-dev libfmt-dev nlohmann-json3-dev libasio-dev
  libembree-dev liblua5.4-dev
  libcurl4-openssl-dev libssl-dev
  libsdl2-dev libimgui-dev libstb-dev libgl-dev libgl1-mesa-dri libx11-dev libxtst-dev libpng-dev
  xvfb xauth x11-utils zenity openbox
  fonts-inter fonts-material-design-icons-iconfont fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
