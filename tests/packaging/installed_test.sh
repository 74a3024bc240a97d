#!/usr/bin/env bash
# Installs a build into a scratch root (DESTDIR, at the build's own prefix) and checks what a user
# gets there: the program's one-line version, usage and refusal of unknown arguments; a valid menu
# entry and AppStream file naming that program and icon; the icon at every size, drawn at that
# size; the man page and the settings sample; and the server's service: a unit naming the installed
# program and settings file, that file readable by its owner only, the server's man page.
# Usage: installed_test.sh BUILD_DIR
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" >/dev/null
prefix=$root$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")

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

unit="$prefix/lib/systemd/system/kestrova-server.service"
if [[ -f $unit ]]; then
  server=$root$(sed -n 's/^ExecStart=//p' "$unit")
  settings=$root$(sed -n 's/^EnvironmentFile=//p' "$unit")
  [[ -x $server ]] || fail "the unit starts ${server#"$root"}, which is not installed"
  [[ -f $settings ]] || fail "the unit reads ${settings#"$root"}, which is not installed"
  [[ -f $settings && $(stat -c %a "$settings") == 600 ]] || fail "the server's settings file is readable by others"
  # Every setting the file offers is one the server reads.
  while read -r name; do
    grep -aq "$name" "$server" || fail "the settings file offers $name, which the server does not read"
  done < <(sed -n 's/^#\(KESTROVA_[A-Z_]*\)=.*/\1/p' "$settings" | sort -u)
  for setting in User=kestrova-server StateDirectory=kestrova-server NoNewPrivileges=yes ProtectSystem=strict \
    LimitNOFILE=65536; do
    grep -qx "$setting" "$unit" || fail "the unit lacks $setting"
  done
  zcat "$prefix/share/man/man1/kestrova-server.1.gz" | grep -q '^\.TH KESTROVA-SERVER 1 ' || fail "no server man page"
else
  fail "no kestrova-server.service"
fi

gatewayUnit="$prefix/lib/systemd/system/kestrova-gateway.service"
if [[ -f $gatewayUnit ]]; then
  gateway=$root$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$gatewayUnit")
  [[ -x $gateway ]] || fail "the gateway's unit starts ${gateway#"$root"}, which is not installed"
  for setting in User=kestrova-server NoNewPrivileges=yes ProtectSystem=strict; do
    grep -qx "$setting" "$gatewayUnit" || fail "the gateway's unit lacks $setting"
  done
else
  fail "no kestrova-gateway.service"
fi

# kestrova-host's service: a unit starting the installed program with the installed configuration,
# which reads cleanly and is not readable by others; its usage and refusals; its man page.
hostUnit="$prefix/lib/systemd/system/kestrova-host.service"
if [[ -f $hostUnit ]]; then
  read -r hostProgram _ _ hostConfig < <(sed -n 's/^ExecStart=//p' "$hostUnit")
  [[ -x $root$hostProgram ]] || fail "the host unit starts $hostProgram, which is not installed"
  [[ -f $root$hostConfig && $(stat -c %a "$root$hostConfig") == 640 ]] || fail "the host configuration is missing or readable by others"
  grep -qx 'state_dir = /var/lib/kestrova-host' "$root$hostConfig" || fail "the host configuration keeps its state elsewhere"
  for setting in User=kestrova-host StateDirectory=kestrova-host Restart=on-failure \
    ConditionPathExists=/var/lib/kestrova-host/host.key; do
    grep -qx "$setting" "$hostUnit" || fail "the host unit lacks $setting"
  done
  "$root$hostProgram" --help | grep -q '^usage: kestrova-host link --marketplace URL' || fail "kestrova-host --help"
  status=0
  "$root$hostProgram" serve 2>/dev/null || status=$?
  [[ $status == 2 ]] || fail "an unknown kestrova-host command ended with status $status, not 2"
  status=0
  KESTROVA_HOST_CONFIG=$root$hostConfig "$root$hostProgram" status >/dev/null || status=$?
  [[ $status == 1 ]] || fail "kestrova-host status before a link ended with status $status, not 1"
  zcat "$prefix/share/man/man1/kestrova-host.1.gz" | grep -q '^\.TH KESTROVA-HOST 1 ' || fail "no kestrova-host man page"
else
  fail "no kestrova-host.service"
fi

if ((failures)); then
  exit 1
fi
echo "installed: $version, menu entry, metainfo, $(find "$prefix/share/icons" -name "$icon.png" | wc -l) icon sizes, man pages, server, gateway and host units"
