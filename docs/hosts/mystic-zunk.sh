#!/bin/sh
# Mystic starts this from a menu command that writes a DOOR32.SYS, with the
# node's folder (where the drop file is) as its first argument. Check the
# menu command reference of your Mystic version for the code that gives it.
# The door reads the caller's real name, access level and node from
# door32.sys in that folder.
HOST=${ZUNK_HOST:-/srv/searchlight/BBS}        # the folder of CONFIG.SL2
DRIVE_C=${ZUNK_DRIVE_C:-/srv/searchlight}      # what drive C: in the host's files stands for
ZUNK=${ZUNK:-/usr/bin/zunk}

cd "$HOST" || exit 1
export ZUNK_DRIVE_C="$DRIVE_C"
drop="$1/door32.sys"
[ -f "$drop" ] || drop="$1/DOOR32.SYS"
export ZUNK_DROPFILE="$drop"
export ZUNK_LOG="${ZUNK_LOG:-/var/log/zunk/zunk.log}"
export ZUNK_SPOOL="${ZUNK_SPOOL:-/var/spool/zunk}"
export ZUNK_CHARSET="${ZUNK_CHARSET:-cp437}"
exec "$ZUNK" - C - 10 Y SYSOP 99
