#!/usr/bin/env bash
# Installs the Debian packages that scripts/package.sh built, as a user would, on this machine; checks
# the installed program (its version, then its window under WebDriver against the installed server
# and the identity emulator) and the server's service; purges both and checks that nothing they
# installed is left under /usr. Needs root, DISPLAY and KESTROVA_TEST_AUTH_EMULATOR.
# Usage: package_install_test.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$1
packages=(kestrova kestrova-server kestrova-host)
export DEBIAN_FRONTEND=noninteractive

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
purge() { apt-get purge -y -qq "${packages[@]}" >/dev/null; }

# Recommends left out: the window needs neither Docker nor a notebook server.
apt-get install -y -qq --no-install-recommends "./$build"/kestrova_*.deb "./$build"/kestrova-server_*.deb \
  "./$build"/kestrova-host_*.deb >/dev/null
trap purge EXIT
files=$(dpkg-query -L "${packages[@]}" | grep '^/usr/')

version=$(kestrova --version)
[[ $version == "kestrova $(dpkg-query -W -f='${Version}' kestrova)" ]] || fail "kestrova --version printed '$version'"
getent passwd kestrova-server >/dev/null || fail "the server package made no kestrova-server user"
unit=$(grep '/systemd/system/kestrova-server.service$' <<<"$files")
systemd-analyze verify "$unit" || fail "systemd refuses the server's unit"

# kestrova-host: nothing of a window among what it pulled in, its user and unit, and not linked yet.
for library in $(dpkg-query -W -f='${Depends}' kestrova-host | tr ',|' '\n\n' | awk '{ print $1 }'); do
  if grep -Eiq 'gtk|webkit|javascriptcore' <<<"$library"; then fail "kestrova-host depends on $library"; fi
done
if ldd /usr/bin/kestrova-host | grep -Eiq 'gtk|webkit'; then fail "kestrova-host links a window toolkit or web engine"; fi
getent passwd kestrova-host >/dev/null || fail "the host package made no kestrova-host user"
hostUnit=$(grep '/systemd/system/kestrova-host.service$' <<<"$files")
systemd-analyze verify "$hostUnit" || fail "systemd refuses kestrova-host's unit"
[[ $(stat -c '%a %U:%G' /var/lib/kestrova-host) == '700 kestrova-host:kestrova-host' ]] \
  || fail "kestrova-host's state folder is not the service user's alone"
hostStatus=0
hostSays=$(setpriv --reuid=kestrova-host --regid=kestrova-host --clear-groups -- kestrova-host status) || hostStatus=$?
[[ $hostStatus == 1 && $hostSays == 'Not linked (run kestrova-host link --marketplace URL)' ]] \
  || fail "kestrova-host status before a link said '$hostSays' ($hostStatus)"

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
[[ ! -e /etc/kestrova-host && ! -e /var/lib/kestrova-host ]] || fail "kestrova-host's settings or state are left after purging"

if ((failures)); then
  exit 1
fi
echo "package: installed $version, the server and kestrova-host, started, purged; nothing left under /usr ($(wc -l <<<"$files") paths)"
