#!/usr/bin/env bash
# The I/O floor of an ingest: every file written with dd conv=fsync, then
# read back from the device (direct I/O), nothing else.
set -euo pipefail
src=$1 dst=$2
cd "$src"
find . -type f -print0 | while IFS= read -r -d '' file; do
  mkdir -p "$dst/$(dirname "$file")"
  dd if="$file" of="$dst/$file" bs=1M conv=fsync status=none
  dd if="$dst/$file" of=/dev/null bs=1M iflag=direct status=none
done
