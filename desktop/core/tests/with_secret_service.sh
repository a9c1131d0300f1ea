#!/bin/sh
# Runs a command against a private Secret Service: a new D-Bus session with
# gnome-keyring unlocked by a test password, in a temporary home directory
# so no real keyring is touched. Exits 77 (skipped) when the tools are missing.
set -eu

for tool in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "with_secret_service: $tool is not installed" >&2
    exit 77
  fi
done

home=$(mktemp -d "${TMPDIR:-/tmp}/quorvelin-keyring-XXXXXX")
trap 'rm -rf "$home"' EXIT INT TERM
mkdir -p "$home/.config" "$home/.local/share" "$home/.cache" "$home/runtime"
chmod 700 "$home/runtime"

export HOME="$home"
export XDG_CONFIG_HOME="$home/.config"
export XDG_DATA_HOME="$home/.local/share"
export XDG_CACHE_HOME="$home/.cache"
export XDG_RUNTIME_DIR="$home/runtime"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK

dbus-run-session -- sh -c '
  printf %s pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  "$@"
' sh "$@"
