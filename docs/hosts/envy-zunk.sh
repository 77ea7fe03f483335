#!/bin/sh
# Envy starts this with the node number as its first argument; the drop
# files of a node lie in Envy's temporary folder of that node, which
# NODE_DIR names with %N standing for the number (edit it to your Envy's
# folder). DOOR32.SYS is taken when it is there, else DOOR.SYS; the door
# reads the caller's real name (DOOR32.SYS line 6, DOOR.SYS line 10; Envy
# writes the login name in line 7, ZUNK_DROPFILE_NAME=handle takes that),
# the access level and the node from it.
HOST=${ZUNK_HOST:-/srv/searchlight/BBS}        # the folder of CONFIG.SL2
DRIVE_C=${ZUNK_DRIVE_C:-/srv/searchlight}      # what drive C: in the host's files stands for
NODE_DIR=${ZUNK_NODE_DIR:-/srv/envy/temp/node%N}
ZUNK=${ZUNK:-/usr/bin/zunk}

node=${1:?the node number}
case "$node" in *[!0-9]*|'') echo "envy-zunk.sh: node number expected, not $node" >&2; exit 64 ;; esac
folder=$(printf '%s' "$NODE_DIR" | sed "s/%N/$node/g")
drop=
for name in door32.sys DOOR32.SYS door.sys DOOR.SYS; do
  if [ -f "$folder/$name" ]; then drop="$folder/$name"; break; fi
done
cd "$HOST" || exit 1
export ZUNK_DRIVE_C="$DRIVE_C"
export ZUNK_DROPFILE="${drop:-$folder/door32.sys}"
export ZUNK_LOG="${ZUNK_LOG:-/var/log/zunk/zunk.log}"
export ZUNK_SPOOL="${ZUNK_SPOOL:-/var/spool/zunk}"
# Envy redraws its menu the moment a door ends: keep a refusal readable.
export ZUNK_REFUSAL_SECONDS="${ZUNK_REFUSAL_SECONDS:-5}"
export ZUNK_CHARSET="${ZUNK_CHARSET:-cp437}"
exec "$ZUNK" - C - 10 Y SYSOP 99
