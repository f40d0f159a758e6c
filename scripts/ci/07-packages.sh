#!/usr/bin/env bash
# CI stage: the Debian packages build, hold what they should, install on this
# machine, run from the installed paths, and remove cleanly.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/ensure-packages.sh man-db systemd
BUILD=build-deb scripts/package.sh >/dev/null
debs=(build-deb/zx8auth_*.deb build-deb/zx8auth-dev_*.deb build-deb/zx8-host_*.deb)

contains() {  # package, path that must be in it
  dpkg-deb -c "$1" | awk '{print $6}' | grep -qx "./$2" || { echo "$1 lacks $2" >&2; exit 1; }
}
contains "${debs[0]}" usr/lib/zx8auth/zx8auth.so
contains "${debs[1]}" usr/include/zx8auth/host/server.h
contains "${debs[1]}" usr/lib/cmake/Zx8Auth/Zx8AuthConfig.cmake
contains "${debs[2]}" usr/bin/zx8-host
contains "${debs[2]}" usr/share/man/man1/zx8-host.1.gz
contains "${debs[2]}" usr/lib/systemd/system/zx8-serve@.service
contains "${debs[2]}" usr/lib/systemd/system/zx8-rtsp-serve@.service
dpkg-deb -f "${debs[2]}" Depends | grep -q 'libmicrohttpd' || { echo "zx8-host declares no libmicrohttpd" >&2; exit 1; }

apt-get install -y -qq "./${debs[0]}" "./${debs[1]}" "./${debs[2]}" >/dev/null
trap 'apt-get purge -y -qq zx8-host zx8auth-dev zx8auth >/dev/null 2>&1 || true' EXIT
/usr/bin/zx8-host --version
/usr/bin/zx8-host demo | tail -1 | grep -q 'demo: both outcomes as expected'
man --pager=cat zx8-host | grep -q 'EXIT STATUS'
/usr/bin/zx8-host serve --config /usr/share/doc/zx8-host/example.conf --print-config | grep -q '^realm = "Media"$'
for unit in /usr/lib/systemd/system/zx8-serve@.service /usr/lib/systemd/system/zx8-rtsp-serve@.service; do
  systemd-analyze verify "$unit"
done
getent passwd zx8-host >/dev/null

apt-get purge -y -qq zx8-host zx8auth-dev zx8auth >/dev/null
trap - EXIT
for gone in /usr/bin/zx8-host /usr/lib/zx8auth /usr/include/zx8auth /usr/lib/systemd/system/zx8-serve@.service /var/lib/zx8-host; do
  [ ! -e "$gone" ] || { echo "$gone is left after purge" >&2; exit 1; }
done
echo "packages: built, installed, ran the demo from /usr/bin, verified the units, purged"
