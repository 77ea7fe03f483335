#!/bin/sh
# Synchronet starts this as a native external program with standard I/O,
# command line "/usr/share/doc/zunk/hosts/synchronet-zunk.sh %f" (%f: the
# drop file it wrote into the node folder, DOOR32.SYS). Synchronet has no
# command-line specifier for the security level: the door reads it, with the
# caller's name and the node number, from the drop file.
# Edit the paths, copy this file where the BBS user can run it.
HOST=/srv/searchlight/BBS          # the folder of CONFIG.SL2
DRIVE_C=/srv/searchlight           # what drive C: in the host's files stands for
ZUNK=/usr/bin/zunk

cd "$HOST" || exit 1
export ZUNK_DRIVE_C="$DRIVE_C"
export ZUNK_DROPFILE="$1"
export ZUNK_LOG="${ZUNK_LOG:-/var/log/zunk/zunk.log}"
export ZUNK_SPOOL="${ZUNK_SPOOL:-/var/spool/zunk}"
# Synchronet converts the door's CP437 output for UTF-8 callers itself, and
# clears the 8th bit of every input byte: keep the door on code page 437.
export ZUNK_CHARSET=cp437
# exec: Synchronet's SIGHUP (then SIGTERM, SIGKILL) must reach the door.
exec "$ZUNK" - C - 10 Y SYSOP 99
