#!/usr/bin/env bash
# Installs a build into a scratch prefix and checks what a user gets there: the program's one-line
# version, usage and refusal of unknown arguments; a valid menu entry and AppStream file naming
# that program and icon; the icon at every size, drawn at that size; the man page and the
# settings sample. Usage: installed_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

program="$prefix/bin/kestrova"
version=$("$program" --version)
[[ $version =~ ^kestrova\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version printed '$version'"
usage=$("$program" --help)
[[ $(head -n1 <<<"$usage") == 'Usage: kestrova [--version | --help]' ]] || fail "--help printed '$usage'"
status=0
"$program" --no-such-option 2>/dev/null || status=$?
[[ $status == 2 ]] || fail "an unknown argument ended with status $status, not 2"

entry="$prefix/share/applications/kestrova.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate refused the menu entry"
grep -qx 'Exec=kestrova' "$entry" || fail "the menu entry does not start the installed program by name"
icon=$(sed -n 's/^Icon=//p' "$entry")
metainfo="$prefix/share/metainfo/app.kestrova.Kestrova.metainfo.xml"
appstreamcli validate --no-net "$metainfo" >/dev/null || fail "appstreamcli refused the metainfo file"
grep -q '<launchable type="desktop-id">kestrova.desktop</launchable>' "$metainfo" || fail "metainfo names another menu entry"
grep -q "<release version=\"${version#kestrova }\"" "$metainfo" || fail "metainfo has no release $version"

[[ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ]] || fail "no scalable icon '$icon'"
for size in 16 24 32 48 64 128 256 512; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png"
  if [[ ! -f $png ]]; then
    fail "no ${size}x${size} icon"
    continue
  fi
  # Width and height are the PNG header's two 32-bit big-endian numbers at bytes 16 and 20.
  read -r width height < <(od -An -tu1 -j16 -N8 "$png" |
    awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
  [[ "$width $height" == "$size $size" ]] || fail "the ${size}x${size} icon is ${width}x${height}"
done

zcat "$prefix/share/man/man1/kestrova.1.gz" | grep -q '^\.TH KESTROVA 1 ' || fail "no man page"
grep -q '"backendURL"' "$prefix/share/doc/kestrova/settings.sample.json" || fail "no settings sample"

if ((failures)); then
  exit 1
fi
echo "installed: $version, menu entry, metainfo, $(find "$prefix/share/icons" -name "$icon.png" | wc -l) icon sizes, man page"
