#!/usr/bin/env bash
# Runs a test binary against a real Secret Service: a private session bus with a
# gnome-keyring-daemon unlocked by a test password; with AMBERVALE_KEYRING_ALSO_ABSENT=1 (the
# keychain's own tests) once more against a bus that does not exist (the Secret Service missing).
# When no daemon can start, the tests that need one are told so (AMBERVALE_KEYCHAIN_TEST=none):
# they skip in the words testing/secret_service.h gives, or fail under CI=true; the file-mode
# tests run either way.
# Listing the tests (--gtest_list_tests, for ctest's discovery) needs none of this.
# Usage: run_with_keyring.sh test-binary [arguments...]
set -u
bin="$1"
shift
for a in "$@"; do
  [ "$a" = "--gtest_list_tests" ] && exec "$bin" "$@"
done

if [ "${AMBERVALE_KEYRING_INSIDE:-}" != "1" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/ambervale-keyring.XXXXXX") || exit 1
  trap 'rm -rf "$work"' EXIT
  export AMBERVALE_KEYRING_WORK="$work"
  if command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
    AMBERVALE_KEYRING_INSIDE=1 dbus-run-session -- "$0" "$bin" "$@" 2>&1 |
      grep --line-buffered -v -e 'Failed to set fd limit' -e 'Activating service' -e 'Successfully activated'
    rc=${PIPESTATUS[0]}
  else
    echo "keychain tests: dbus-run-session or gnome-keyring-daemon is not installed"
    AMBERVALE_KEYCHAIN_TEST=none "$bin" "$@"
    rc=$?
  fi
  [ $rc -ne 0 ] && exit $rc
  [ "${AMBERVALE_KEYRING_ALSO_ABSENT:-}" = "1" ] || exit 0
  echo "keychain tests: again without a Secret Service"
  DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" AMBERVALE_KEYCHAIN_TEST=absent "$bin" "$@"
  exit $?
fi

# Inside the private session bus.
work="$AMBERVALE_KEYRING_WORK"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run"
export XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
printf 'ambervale-test-password' > "$work/password"
gnome-keyring-daemon --foreground --unlock --components=secrets < "$work/password" \
  > "$work/daemon.log" 2>&1 &
daemon=$!

owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q 'boolean true'
}
ready=0
for _ in $(seq 100); do
  if ! kill -0 "$daemon" 2>/dev/null; then break; fi
  if owned; then ready=1; break; fi
  sleep 0.05
done

mode=session
if [ $ready -ne 1 ]; then
  echo "keychain tests: the Secret Service could not start:"
  sed 's/^/  /' "$work/daemon.log"
  mode=none
fi
AMBERVALE_KEYCHAIN_TEST=$mode "$bin" "$@"
rc=$?
if kill -0 "$daemon" 2>/dev/null; then
  kill "$daemon"
  wait "$daemon" 2>/dev/null
fi
exit $rc
