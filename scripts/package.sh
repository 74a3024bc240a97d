#!/usr/bin/env bash
# Builds the Release build in build/release and from it the Debian packages kestrova (the program),
# kestrova-server (the marketplace server as a service) and kestrova-host (hosting without a window,
# as a service), then checks them with the distribution's tools: lintian (no errors; each warning
# left is overridden with its reason in packaging/lintian/), desktop-file-validate and appstreamcli
# on the files the package installs, and kestrova-host's control file for a window toolkit or web
# engine among its dependencies. The packages are build/release/<name>_VERSION_ARCH.deb.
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
rm -f "$build"/kestrova_*.deb "$build"/kestrova-server_*.deb "$build"/kestrova-host_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/kestrova_*.deb "$build"/kestrova-server_*.deb "$build"/kestrova-host_*.deb)

lintian --fail-on error "${debs[@]}"

hostDepends=$(dpkg-deb -f "$build"/kestrova-host_*.deb Depends)
if grep -Eiq 'gtk|webkit|javascriptcore|libsoup|gdk' <<<"$hostDepends"; then
  echo "kestrova-host depends on a window toolkit or web engine: $hostDepends" >&2
  exit 1
fi

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$build"/kestrova_*.deb "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/kestrova.desktop"
appstreamcli validate --no-net "$unpacked/usr/share/metainfo/app.kestrova.Kestrova.metainfo.xml"
printf 'package: %s\n' "${debs[@]}"
