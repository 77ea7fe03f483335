#!/bin/sh
# ENiGMA½ starts this for a caller (menu entry with the abracadabra module,
# io: stdio, dropFileType: DOOR32). ENiGMA has no placeholder for the access
# level: the door reads it, with the caller's name and the node, from the
# DOOR32.SYS whose path is passed as the first argument ({dropFilePath}).
# Edit the three paths, then give this file to "cmd".
HOST=/srv/searchlight/BBS          # the folder of CONFIG.SL2
DRIVE_C=/srv/searchlight           # what drive C: in the host's files stands for
ZUNK=/usr/bin/zunk

cd "$HOST" || exit 1
export ZUNK_DRIVE_C="$DRIVE_C"
export ZUNK_DROPFILE="$1"
export ZUNK_LOG="${ZUNK_LOG:-/var/log/zunk/zunk.log}"
export ZUNK_SPOOL="${ZUNK_SPOOL:-/var/spool/zunk}"
# encoding: cp437 in the menu entry makes ENiGMA translate for UTF-8 callers,
# so the door stays on code page 437 here.
export ZUNK_CHARSET=cp437
# exec: the host's hang-up signal must reach the door, not this shell.
exec "$ZUNK" - C - 10 Y SYSOP 99
