# Sourced by the tests that install kovra-vpn system-wide:
#   package_guard "WHAT NEEDS ROOT" MARKER_FILE
# Skips (exit 77) without root, takes the machine-wide lock those tests share
# (held for the rest of the caller's run on fd 9), purges a kovra-vpn left by
# an interrupted run of the same test (it leaves MARKER_FILE) and skips when
# someone else's kovra-vpn is installed.
package_guard() {
  local what=$1 marker=$2
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: $what installs packages on this machine and needs root"
    exit 77
  fi
  # One package test at a time on a machine: they install system-wide.
  exec 9>/run/lock/kovra-vpn-package-test.lock
  flock 9
  local state
  state=$(dpkg-query -W -f='${db:Status-Status}' kovra-vpn 2>/dev/null || true)
  if [ -n "$state" ] && [ "$state" != not-installed ]; then
    if [ -e "$marker" ]; then
      echo "purging the kovra-vpn left by an interrupted run of this test"
      apt-get purge -y -q kovra-vpn >/dev/null
    else
      echo "SKIPPED: kovra-vpn is installed on this machine ($state) and this test would replace it;"
      echo "         remove it (apt-get purge kovra-vpn) to run the test"
      exit 77
    fi
  fi
  rm -f "$marker"
}
