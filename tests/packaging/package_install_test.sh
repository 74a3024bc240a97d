#!/usr/bin/env bash
# Installs the Debian packages that scripts/package.sh built, as a user would, on this machine; checks
# the installed program (its version, then its window under WebDriver against the installed server
# and the identity emulator) and the server's service; purges both and checks that nothing they
# installed is left under /usr. Needs root, DISPLAY and KESTROVA_TEST_AUTH_EMULATOR.
# Usage: package_install_test.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$1
packages=(kestrova kestrova-server)
export DEBIAN_FRONTEND=noninteractive

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
purge() { apt-get purge -y -qq "${packages[@]}" >/dev/null; }

# Recommends left out: the window needs neither Docker nor a notebook server.
apt-get install -y -qq --no-install-recommends "./$build"/kestrova_*.deb "./$build"/kestrova-server_*.deb >/dev/null
trap purge EXIT
files=$(dpkg-query -L "${packages[@]}" | grep '^/usr/')

version=$(kestrova --version)
[[ $version == "kestrova $(dpkg-query -W -f='${Version}' kestrova)" ]] || fail "kestrova --version printed '$version'"
getent passwd kestrova-server >/dev/null || fail "the server package made no kestrova-server user"
unit=$(grep '/systemd/system/kestrova-server.service$' <<<"$files")
systemd-analyze verify "$unit" || fail "systemd refuses the server's unit"

KESTROVA_PROGRAM=/usr/bin/kestrova KESTROVA_SERVER=/usr/bin/kestrova-server \
  node --test tests/packaging/installed_program.test.mjs || fail "the installed program"

trap - EXIT
purge
while read -r path; do
  # A folder may stay while another package still has files in it.
  if [[ -d $path && ! -L $path ]]; then
    dpkg-query -S "$path" >/dev/null 2>&1 || fail "$path is left after purging"
  elif [[ -e $path || -L $path ]]; then
    fail "$path is left after purging"
  fi
done <<<"$files"
[[ ! -e /etc/kestrova-server && ! -e /var/lib/kestrova-server ]] || fail "the server's settings or data are left after purging"

if ((failures)); then
  exit 1
fi
echo "package: installed $version and the server, started, purged; nothing left under /usr ($(wc -l <<<"$files") paths)"
