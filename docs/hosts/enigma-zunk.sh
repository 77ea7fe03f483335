#!/bin/sh
# ENiGMA 1/2 starts this for a caller: a menu entry with the abracadabra
# module, io: stdio, dropFileType: DOOR32, args: [ "{dropFilePath}" ].
# ENiGMA expands placeholders in args but not inside an env block, so the
# drop file's path comes as the first argument; ENiGMA has no placeholder
# for the access level, so the door reads it, with the caller's real name
# (DOOR32.SYS line 6) and the node, from that file.
# Edit the two paths below (or set them in the menu entry's env block).
HOST=${ZUNK_HOST:-/srv/searchlight/BBS}        # the folder of CONFIG.SL2
DRIVE_C=${ZUNK_DRIVE_C:-/srv/searchlight}      # what drive C: in the host's files stands for
ZUNK=${ZUNK:-/usr/bin/zunk}

cd "$HOST" || exit 1
export ZUNK_DRIVE_C="$DRIVE_C"
export ZUNK_DROPFILE="$1"
export ZUNK_LOG="${ZUNK_LOG:-/var/log/zunk/zunk.log}"
export ZUNK_SPOOL="${ZUNK_SPOOL:-/var/spool/zunk}"
# ENiGMA redraws its menu the moment a door ends: keep a refusal readable.
export ZUNK_REFUSAL_SECONDS="${ZUNK_REFUSAL_SECONDS:-5}"
# encoding: cp437 in the menu entry makes ENiGMA translate for UTF-8 callers,
# so the door stays on code page 437 here.
export ZUNK_CHARSET=cp437
# exec: the host's hang-up signal must reach the door, not this shell.
exec "$ZUNK" - C - 10 Y SYSOP 99
