#!/usr/bin/env bash
# Builds the workspace image from Debian packages and imports it into Podman under the name the
# container runner asks for. The image is cached per machine, keyed by everything it is made of:
# a second run with the same inputs imports the cached root filesystem, or does nothing when the
# engine already holds it.
#   scripts/workspace-image.sh [IMAGE]   (default: the runner's image name, no namespace)
set -euo pipefail
cd "$(dirname "$0")/.."

image=${1:-gpu-jupyter:v1.6_cuda-12.0_ubuntu-22.04}
suite=bookworm
packages=jupyter-notebook,python3-ipykernel,python3-terminado,procps,iproute2,kmod,mount
# Debian's notebook page loads a stub in place of xterm.js; the npm release of the same major
# version, checked against its published digest, takes its place, and the terminal page's loader
# (the local runner's too) replaces Debian's terminal bundle, which has the stub built in.
xtermVersion=3.14.5
xtermIntegrity=sha512-DVmQ8jlEtL+WbBKUZuMxHMBgK/yeIZwkXB81bH+MGaKKnJGYwA+770hzhXPfwEIokK9On9YIFPRleVp/5G7z9g==
cache=${KESTROVA_IMAGE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrova/workspace-image}
mkdir -p "$cache"

terminalLoader=agent/workspace/notebook_static/terminal/js/main.min.js
key=$(cat "$0" packaging/workspace/start-notebook.sh "$terminalLoader" | sha256sum | cut -c1-16)
label=org.kestrova.image-inputs

if [ "$(podman image inspect --format "{{index .Labels \"$label\"}}" "$image" 2>/dev/null)" = "$key" ]; then
  echo "workspace-image: $image is current ($key)"
  exit 0
fi

rootfs=$cache/rootfs-$key.tar
if [ ! -f "$rootfs" ]; then
  started=$(date +%s)
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && npm pack --silent "xterm@$xtermVersion" >/dev/null)
  actual="sha512-$(openssl dgst -sha512 -binary "$work/xterm-$xtermVersion.tgz" | base64 -w0)"
  if [ "$actual" != "$xtermIntegrity" ]; then
    echo "workspace-image: xterm $xtermVersion does not match its digest" >&2
    exit 1
  fi
  tar -xzf "$work/xterm-$xtermVersion.tgz" -C "$work" package/dist/xterm.js package/dist/addons/fit/fit.js

  # The machine's own apt settings reach the same archive it installs from.
  aptOptions=()
  for f in /etc/apt/apt.conf.d/*; do [ -f "$f" ] && aptOptions+=(--aptopt="$f"); done
  sources=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list 2>/dev/null || true)
  mmdebstrap --variant=apt --format=tar --include="$packages" "${aptOptions[@]}" \
    --customize-hook='chroot "$1" useradd --create-home --uid 1000 --shell /bin/bash jovyan' \
    --customize-hook="install -m 0755 packaging/workspace/start-notebook.sh \"\$1/usr/local/bin/start-notebook.sh\"" \
    --customize-hook="install -m 0644 $work/package/dist/xterm.js \"\$1/usr/share/javascript/xterm/xterm.js\"" \
    --customize-hook="install -m 0644 $work/package/dist/addons/fit/fit.js \"\$1/usr/share/javascript/xterm/addons/fit/fit.js\"" \
    --customize-hook="install -m 0644 $terminalLoader \"\$1/usr/lib/python3/dist-packages/notebook/static/terminal/js/main.min.js\"" \
    --customize-hook='rm -rf "$1"/var/lib/apt/lists/* "$1"/var/cache/apt/*' \
    "$suite" "$rootfs.partial" - <<<"$sources"
  mv "$rootfs.partial" "$rootfs"
  find "$cache" -name 'rootfs-*.tar' ! -name "rootfs-$key.tar" -delete
  echo "workspace-image: built the root filesystem in $(($(date +%s) - started)) s"
fi

started=$(date +%s)
podman import --quiet \
  --change "USER=jovyan" --change "WORKDIR=/home/jovyan" --change "ENV=HOME=/home/jovyan" \
  --change "EXPOSE=8888" --change "LABEL=$label=$key" --change 'CMD=["start-notebook.sh"]' \
  "$rootfs" "$image" >/dev/null
echo "workspace-image: imported $image ($key) in $(($(date +%s) - started)) s"
