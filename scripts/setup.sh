#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test Kestrova.
# Idempotent: packages already present are skipped by apt, npm ci reuses nothing stale.
set -euo pipefail
cd "$(dirname "$0")/.."

debianPackages=(
  build-essential cmake pkg-config git ca-certificates ccache
  libcurl4-openssl-dev nlohmann-json3-dev libboost1.81-dev libsqlite3-dev libssl-dev libpq-dev postgresql
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libgtest-dev libgmock-dev
  xvfb xauth x11-utils xdotool imagemagick openbox
  chromium
  fonts-noto-color-emoji fonts-symbola
  wrk nginx curl procps openssl iproute2 nftables
  librsvg2-bin desktop-file-utils appstream lintian
  jupyter-notebook python3-ipykernel python3-terminado
  podman runc mmdebstrap
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix wine wine64
)

missing=()
for p in "${debianPackages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from elsewhere than Debian; only a machine without it gets Debian's.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages are pinned in package-lock.json; reinstall only when the lock changed.
if [ ! -f node_modules/.package-lock.json ] || ! cmp -s package-lock.json node_modules/.lock-copy 2>/dev/null; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.lock-copy
fi
