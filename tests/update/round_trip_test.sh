#!/usr/bin/env bash
# The self-update as a user meets it, on this machine (root only): the
# program installed from the package that scripts/package builds finds a
# newer build in the fake service's manifest, the user presses "Обновить",
# the newer package (the same programs packaged with a higher version) is
# downloaded, checked and installed through the stand-in pkexec, which runs
# the real dpkg -i; the program ends with code 0 and starts again by itself,
# and dpkg knows the new version.
#   round_trip_test.sh SOURCE_DIR BUILD_DIR FAKE_SERVICE
set -euo pipefail
src=$1
build=$2
fake=$3

# shellcheck source=../support/package_guard.sh
. "$src/tests/support/package_guard.sh"
marker=/var/lib/kovra-vpn-update-test
package_guard "the update round trip" "$marker"

export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -y -q -o DPkg::Lock::Timeout=600)
work="$build/update-round-trip"
artifacts="$build/artifacts/update"
rm -rf "$work"
mkdir -p "$work" "$artifacts"

fail() { echo "FAIL: $*" >&2; exit 1; }
fakepid=""
cleanup() {
  if [ -n "$fakepid" ]; then kill "$fakepid" 2>/dev/null || true; wait "$fakepid" 2>/dev/null || true; fi
  if [ -e "$marker" ]; then "${apt[@]}" purge kovra-vpn >/dev/null 2>&1 || true; rm -f "$marker"; fi
}
trap cleanup EXIT

# --- the two packages ---------------------------------------------------------
mkdir -p "$work/core"
cp "$src/tests/support/standin/xray" "$work/core/xray"
version=$(bash "$src/scripts/package" --print-version) || fail "scripts/package --print-version"
[ -n "$version" ] || fail "scripts/package printed no version"
newer="$version.1"
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
pkg() { bash "$src/scripts/package" --no-deps --build-dir "$build" --core "$work/core" "$@" >>"$work/build.log" 2>&1 ||
          { cat "$work/build.log" >&2; fail "scripts/package $*"; }; }
pkg --output "$work/old"
pkg --output "$work/new" --version "$newer"
debOld="$work/old/kovra-vpn_${version}_${arch}.deb"
debNew="$work/new/kovra-vpn_${newer}_${arch}.deb"
[ -f "$debOld" ] && [ -f "$debNew" ] || fail "scripts/package did not make both packages"

touch "$marker"
"${apt[@]}" install "$debOld" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "installing $debOld"; }
[ "$(dpkg-query -W -f='${Version}' kovra-vpn)" = "$version" ] || fail "the installed version is not $version"

# --- the service with the newer build in its manifest -------------------------
mine=$(sed -nE 's/^#define KOVRA_BUILD_NUMBER ([0-9]+).*/\1/p' "$build/generated/platform/version.h" 2>/dev/null || true)
mine=${mine:-35}
"$fake" --tls --ca-dir "$work/ca" --update-build $((mine + 1)) --update-min-build 0 --update-package "$debNew" \
  --settings-out "$work/settings.json" --ready-file "$work/ready.json" >"$work/fake.log" 2>&1 &
fakepid=$!
for _ in $(seq 1 600); do
  [ -s "$work/ready.json" ] && break
  kill -0 "$fakepid" 2>/dev/null || { cat "$work/fake.log" >&2; fail "the fake service did not start"; }
  sleep 0.05
done
[ -s "$work/ready.json" ] || fail "the fake service did not get ready"

# --- the user updates ----------------------------------------------------------
env NO_AT_BRIDGE=0 "$src/tests/support/with-display" /usr/bin/python3 "$src/tests/update/round_trip.py" \
  --work "$work" --artifacts "$artifacts" --ca "$work/ca/ca.pem" --settings "$work/settings.json" \
  --pkexec-dir "$src/tests/update/bin" || fail "the update round trip failed"

got=$(dpkg-query -W -f='${Version}' kovra-vpn)
[ "$got" = "$newer" ] || fail "dpkg shows kovra-vpn $got after the update, not $newer"
grep -q "^dpkg -i .*/KOVRA-VPN.deb$" "$work/pkexec.log" || { cat "$work/pkexec.log" >&2; fail "pkexec was not asked for dpkg -i"; }
echo "update round trip: $version -> $got: ok"
