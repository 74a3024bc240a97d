#!/usr/bin/env bash
# Builds the Release build in build/release and from it the Debian packages kestrova (the program)
# and kestrova-server (the marketplace server as a service), then checks them with the
# distribution's tools: lintian (no errors; each warning left is overridden with its reason in
# packaging/lintian/), desktop-file-validate and appstreamcli on the files the package installs.
# The packages are build/release/kestrova_VERSION_ARCH.deb and kestrova-server_VERSION_ARCH.deb.
#   KESTROVA_MARKETPLACE_URL=https://market.example.com bash scripts/package.sh   builds a program that
#   carries its marketplace's address, so that it asks for none.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build=build/release
# ccache, where there is one, keeps rebuilds after a small change short.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTS=OFF -DKESTROVA_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr \
  -DKESTROVA_MARKETPLACE_URL="${KESTROVA_MARKETPLACE_URL:-}" \
  "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/kestrova_*.deb "$build"/kestrova-server_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/kestrova_*.deb "$build"/kestrova-server_*.deb)

lintian --fail-on error "${debs[@]}"

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$build"/kestrova_*.deb "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/kestrova.desktop"
appstreamcli validate --no-net "$unpacked/usr/share/metainfo/app.kestrova.Kestrova.metainfo.xml"
printf 'package: %s\n' "${debs[@]}"
