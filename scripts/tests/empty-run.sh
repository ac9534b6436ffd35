#!/usr/bin/env bash
# Runs a command as a freshly booted machine would see it: with /run empty
# (a tmpfs of its own in a private mount namespace), so nothing that an
# earlier boot, service or test left there helps it. Exits 77 (skipped)
# when it cannot make that namespace: that takes root and unshare.
set -u
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null 2>&1; then
  echo "an empty /run needs root and unshare" >&2
  exit 77
fi
exec unshare --mount --propagation private -- /bin/sh -c '
  mount -t tmpfs -o mode=0755,nosuid,nodev tmpfs /run || exit 77
  if [ -e /run/sshd ]; then echo "/run is not empty" >&2; exit 1; fi
  exec "$@"' sh "$@"
