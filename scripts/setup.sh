#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when
# missing, and says what it installs as apt goes: a first run takes a minute.
#   msmtp, python3-aiosmtpd: the forwarding test's mail client and loopback
#   mail server; lintian: the package test's check of the .deb; strace: the
#   tests that fail one system call of the real binary; nlohmann-json3-dev:
#   the JSON reader of zunkmb import (header-only); libsqlite3-dev: the
#   SQLite yardstick of bench_post; tzdata: the zone files the local-time
#   test checks the program's own reading of against the C library's.
set -euo pipefail
need=()
for p in cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev \
         libsqlite3-dev dpkg-dev msmtp python3-aiosmtpd lintian strace nlohmann-json3-dev tzdata; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "setup: installing ${need[*]} (with what they need)"
  echo "setup: apt-get update"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 update -qq >/dev/null
  # One line per package fetched and set up, so a long install shows progress.
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y \
      --no-install-recommends "${need[@]}" |
    sed -un -e 's/^Get:[0-9]* [^ ]* [^ ]* [^ ]* \([^ ]*\) .*/setup: fetched \1/p' \
            -e 's/^Setting up \([^ ]*\) .*/setup: set up \1/p'
  echo "setup: done"
fi
