#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent: does nothing when all are present.
set -euo pipefail

PACKAGES=(
  build-essential g++ clang lld libclang-rt-14-dev cmake ninja-build ccache pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libsdl2-ttf-dev fonts-dejavu-core
  libegl-dev libgl-dev libgles-dev libegl1-mesa-dev libgl1-mesa-dri libegl-mesa0 mesa-common-dev
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libgif-dev libtiff-dev libtiff-tools libstb-dev
  rapidjson-dev libbson-dev libassimp-dev assimp-testmodels libtinygltf-dev
  libxml2-dev libpugixml-dev libtinyxml2-dev
  xkb-data shared-mime-info
  libglm-dev libsquish-dev libmeshoptimizer-dev libembree-dev
  xvfb xauth libx11-dev libxtst-dev acl
  python3-pil
  glslang-tools libzip-dev zip unzip python3 locales time
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The tests check that number text ignores a comma-decimal process locale: generate one.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE\.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen >/dev/null
fi
