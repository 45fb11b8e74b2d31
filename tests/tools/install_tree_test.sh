#!/usr/bin/env bash
# `cmake --install` into a fresh prefix gives the program's tree, and the
# installed programs run from there: they find their library beside them and
# their settings in data/.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in kovra-vpn kovra-diag lib/libkovra-app.so data/settings.json data/assets/tray.png \
         data/assets/icon/logo-light.png data/assets/icon/logo-dark.png core/README; do
  [ -e "$prefix/$f" ] || { echo "missing from the installed tree: $f" >&2; exit 1; }
done
# Test doubles and review tools are never installed.
for f in kovra-fake-service kovra-gallery core/xray; do
  [ ! -e "$prefix/$f" ] || { echo "must not be installed: $f" >&2; exit 1; }
done

# The library is found through $ORIGIN/lib, not through the build tree.
libs=$(ldd "$prefix/kovra-vpn")
case $libs in
  *"$prefix/lib/libkovra-app.so"*) ;;
  *) echo "kovra-vpn does not load its library from $prefix/lib: $libs" >&2; exit 1 ;;
esac

# The settings come from the installed data/ (KOVRA_SETTINGS unset), and
# they are the shipped ones.
out=$(env -u KOVRA_SETTINGS "$prefix/kovra-diag" settings)
case $out in *'"api_hosts"'*) ;; *) echo "kovra-diag settings printed: $out" >&2; exit 1 ;; esac
# A broken settings file names itself and the member.
printf '{"api_port": "x"}' > "$prefix/data/settings.json"
if err=$(env -u KOVRA_SETTINGS "$prefix/kovra-diag" settings 2>&1); then
  echo "a bad settings file was accepted" >&2; exit 1
fi
case $err in
  *"$prefix/data/settings.json"*api_port*) ;;
  *) echo "unclear error for a bad settings file: $err" >&2; exit 1 ;;
esac
echo "install tree: ok"
