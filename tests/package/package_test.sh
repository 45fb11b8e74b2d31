#!/usr/bin/env bash
# The Debian package as a user meets it, on this machine (root only):
# scripts/package builds it from this build's programs with the stand-in core
# as the core folder; lintian checks it; apt installs it; the programs are on
# PATH, the core has its capabilities, the desktop entry and the AppStream
# data validate, the program starts from /usr/bin under Xvfb and shows its
# window with its icon; reinstalling and upgrading (also to a package without
# a core) work, and purging leaves nothing behind.
#   package_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2

# shellcheck source=../support/package_guard.sh
. "$src/tests/support/package_guard.sh"
marker=/var/lib/kovra-vpn-package-test
package_guard "the package test" "$marker"

export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -y -q -o DPkg::Lock::Timeout=600)
appid=com.pellam.orvik_client
caps=cap_net_admin,cap_net_bind_service=ep
work="$build/package-test"
artifacts="$build/artifacts"
rm -rf "$work"
mkdir -p "$work" "$artifacts"

fail() { echo "FAIL: $*" >&2; exit 1; }
cleanup() {
  if [ -e "$marker" ]; then "${apt[@]}" purge kovra-vpn >/dev/null 2>&1 || true; rm -f "$marker"; fi
}
trap cleanup EXIT

# --- build ---------------------------------------------------------------
# The stand-in core plays the core folder: its xray and two data files.
mkdir -p "$work/core"
cp "$src/tests/support/standin/xray" "$work/core/xray"
echo "geoip data" > "$work/core/geoip.dat"
echo "geosite data" > "$work/core/geosite.dat"

version=$(bash "$src/scripts/package" --print-version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
pkg() { bash "$src/scripts/package" --no-deps --build-dir "$build" "$@" >>"$work/build.log" 2>&1 ||
          { cat "$work/build.log" >&2; fail "scripts/package $*"; }; }
pkg --core "$work/core" --output "$work/a"
pkg --core "$work/core" --output "$work/b" --version "$version.1"
pkg --output "$work/c" --version "$version.2"
debA="$work/a/kovra-vpn_${version}_${arch}.deb"
debB="$work/b/kovra-vpn_${version}.1_${arch}.deb"
debC="$work/c/kovra-vpn_${version}.2_${arch}.deb"
for d in "$debA" "$debB" "$debC"; do [ -f "$d" ] || fail "scripts/package made no $d"; done
echo "built: $(cd "$work" && du -h a/*.deb b/*.deb c/*.deb | tr '\n' ' ')"

# --- lintian ---------------------------------------------------------------
# The release form (no core) must be clean of errors and warnings except
# those overridden, with reasons, in debian/kovra-vpn.lintian-overrides.
# The stand-in core is a Python script, which a release never carries:
# only the tag that this causes is set aside for the package that has it.
lint() {
  local out
  if ! out=$(lintian --fail-on error,warning "$@" 2>&1 | grep -v 'running with root privileges'; exit "${PIPESTATUS[0]}"); then
    echo "$out" >&2
    fail "lintian $*"
  fi
  echo "lintian $(basename "${@: -1}"): ${out:-clean}"
}
lint "$debC"
lint --suppress-tags python3-script-but-no-python3-dep "$debA"

# --- install -----------------------------------------------------------------
touch "$marker"
"${apt[@]}" install "$debA" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "apt-get install $debA"; }
grep -q "kovra-vpn: gave /opt/kovra-vpn/core/xray the capabilities" "$work/install.log" ||
  { cat "$work/install.log" >&2; fail "the installation did not say it set the core's capabilities"; }

check_installed() {  # VERSION
  [ "$(dpkg-query -W -f='${Version}' kovra-vpn)" = "$1" ] || fail "installed version is not $1"
  [ "$(command -v kovra-vpn)" = /usr/bin/kovra-vpn ] || fail "kovra-vpn is not /usr/bin/kovra-vpn on PATH"
  [ "$(command -v kovra-diag)" = /usr/bin/kovra-diag ] || fail "kovra-diag is not on PATH"
  [ "$(readlink -f /usr/bin/kovra-vpn)" = /opt/kovra-vpn/kovra-vpn ] || fail "/usr/bin/kovra-vpn does not lead to /opt"
  for f in kovra-vpn kovra-diag lib/libkovra-app.so data/settings.json data/assets/tray.png core/README; do
    [ -e "/opt/kovra-vpn/$f" ] || fail "/opt/kovra-vpn/$f is missing"
  done
  # Started through the link, the programs find their library and data in /opt.
  local out
  out=$(env -u KOVRA_SETTINGS kovra-diag settings) || fail "kovra-diag settings failed"
  case $out in *'"api_hosts"'*) ;; *) fail "kovra-diag settings printed: $out" ;; esac
}
check_core() {
  [ -x /opt/kovra-vpn/core/xray ] || fail "no core at /opt/kovra-vpn/core/xray"
  cmp -s /opt/kovra-vpn/core/xray "$work/core/xray" || fail "the core is not the one from the core folder"
  for f in geoip.dat geosite.dat; do [ -f "/opt/kovra-vpn/core/$f" ] || fail "core data file $f missing"; done
  # getcap prints "PATH cap_a,cap_b=ep" with the names in its own order.
  local got names
  got=$(getcap /opt/kovra-vpn/core/xray)
  names=$(echo "${got#* }" | sed -n 's/=ep$//p' | tr ',' '\n' | sort | paste -sd,)
  [ "$names=ep" = "$caps" ] || fail "getcap shows '$got', not $caps"
}
check_installed "$version"
check_core

desktop=/usr/share/applications/$appid.desktop
[ -f "$desktop" ] || fail "no desktop entry $desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
for key in 'Name=' 'Name\[ru\]=' 'Comment=' 'Comment\[ru\]=' 'Icon=kovra-vpn$' 'Categories=Network;$' 'Exec=kovra-vpn$'; do
  grep -q "^$key" "$desktop" || fail "the desktop entry has no $key"
done
metainfo=/usr/share/metainfo/$appid.metainfo.xml
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate $metainfo"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the AppStream release is not $version"
[ -f /usr/share/icons/hicolor/scalable/apps/kovra-vpn.svg ] || fail "no scalable icon"
for s in 16 22 24 32 48 64 128 256 512; do
  f=/usr/share/icons/hicolor/${s}x${s}/apps/kovra-vpn.png
  [[ $(file "$f") == *"PNG image data, $s x $s"* ]] || fail "$f is not a ${s}x${s} PNG"
done
for m in kovra-vpn kovra-diag; do
  [ -f "/usr/share/man/man1/$m.1.gz" ] || fail "no man page for $m"
done

# The program from the menu's command, on a display, with a settings file
# whose service is a closed loopback port (nothing leaves the machine).
home="$work/home"
mkdir -p "$home/.config/kovra-vpn"
echo '{"kept": "user data"}' > "$home/.config/kovra-vpn/kept.json"
cat > "$work/settings.json" <<JSON
{"api_hosts": ["127.0.0.1"], "api_port": 9, "hosts_list_url": "http://127.0.0.1:9/hosts.json",
 "probe_urls": ["http://127.0.0.1:9/generate_204"], "latency_probe_host": "127.0.0.1",
 "latency_probe_port": 9, "trace_url": "http://127.0.0.1:9/trace"}
JSON
wmclass=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[ -n "$wmclass" ] || fail "the desktop entry has no StartupWMClass"
(cd "$home" && env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" LANG=C.UTF-8 \
   XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
   GSETTINGS_BACKEND=memory KOVRA_SETTINGS="$work/settings.json" \
   "$src/tests/support/with-display" "$src/tests/package/window_check.sh" "$wmclass" \
   "$artifacts/package-window.png") || fail "the installed program did not show its window"

# --- reinstall: dpkg unpacks the core afresh, postinst gives the caps again --
"${apt[@]}" install --reinstall "$debA" >"$work/reinstall.log" 2>&1 ||
  { cat "$work/reinstall.log" >&2; fail "reinstalling $debA"; }
check_installed "$version"
check_core

# --- upgrade ---------------------------------------------------------------
"${apt[@]}" install "$debB" >"$work/upgrade.log" 2>&1 || { cat "$work/upgrade.log" >&2; fail "upgrading to $debB"; }
check_installed "$version.1"
check_core

# To a package without a core: the old core goes, and the installation says
# where a core belongs.
"${apt[@]}" install "$debC" >"$work/upgrade-nocore.log" 2>&1 ||
  { cat "$work/upgrade-nocore.log" >&2; fail "upgrading to $debC"; }
check_installed "$version.2"
[ ! -e /opt/kovra-vpn/core/xray ] || fail "the old core stayed after upgrading to a package without one"
grep -q "put the xray executable and its data files" "$work/upgrade-nocore.log" ||
  { cat "$work/upgrade-nocore.log" >&2; fail "the installation did not say where the core goes"; }
# The user then follows that advice.
cp "$work/core/xray" "$work/core/geoip.dat" "$work/core/geosite.dat" /opt/kovra-vpn/core/

# --- purge -----------------------------------------------------------------
"${apt[@]}" purge kovra-vpn >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "apt-get purge kovra-vpn"; }
rm -f "$marker"
[ -z "$(dpkg-query -W -f='${db:Status-Status}' kovra-vpn 2>/dev/null | grep -v not-installed)" ] ||
  fail "kovra-vpn is still known to dpkg after purging"
[ ! -e /opt/kovra-vpn ] || fail "purging left $(find /opt/kovra-vpn | head -n5 | tr '\n' ' ')"
for f in /usr/bin/kovra-vpn /usr/bin/kovra-diag "$desktop" "$metainfo" \
         /usr/share/man/man1/kovra-vpn.1.gz /usr/share/man/man1/kovra-diag.1.gz /usr/share/doc/kovra-vpn; do
  [ ! -e "$f" ] && [ ! -L "$f" ] || fail "purging left $f"
done
left=$(find /usr/share/icons -name 'kovra-vpn*')
[ -z "$left" ] || fail "purging left icons: $left"
[ -f "$home/.config/kovra-vpn/kept.json" ] || fail "purging touched the user's files"
echo "package: ok"
