#!/usr/bin/env bash
# Builds the door and runs it in this terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh build
exec build/zunk "?"
