#!/bin/sh
# Synchronet starts this as a native external program with standard I/O and
# a DOOR32.SYS drop file in the node folder, command line
# "/usr/lib/zunk/synchronet-zunk.sh %f" (%f: that drop file's path; see
# /usr/share/zunk/install-xtrn.ini). Synchronet has no command-line
# specifier for the security level: the door reads it, with the caller's
# real name (line 6) and the node number, from the drop file.
# Edit the two paths below, or set ZUNK_HOST and ZUNK_DRIVE_C in the
# environment Synchronet starts with.
HOST=${ZUNK_HOST:-/srv/searchlight/BBS}        # the folder of CONFIG.SL2
DRIVE_C=${ZUNK_DRIVE_C:-/srv/searchlight}      # what drive C: in the host's files stands for
ZUNK=${ZUNK:-/usr/bin/zunk}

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
