#!/usr/bin/env bash
# Builds a release build and times `tarnlow-console verify` on large and
# hostile ASC MHL histories (as root: the destination is loop-mounted, the
# cold runs drop the page cache). Arguments go to verify_bench.py (see
# --help); --console PATH times another build's tarnlow-console instead of
# this one's, e.g.
#   bench/verify.sh --files 10000 --only history       a quick run
#   bench/verify.sh --console /path/to/tarnlow-console
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
console="$here/build/release/src/app/tarnlow-console"
targets=(tarnlow-verify-bench tarnlow-console)
args=()
while (($#)); do
  case "$1" in
    -h|--help) exec python3 "$here/bench/verify_bench.py" --help ;;
    --console) console="$(realpath "$2")"; targets=(tarnlow-verify-bench); shift 2 ;;
    --console=*) console="$(realpath "${1#--console=}")"; targets=(tarnlow-verify-bench); shift ;;
    *) args+=("$1"); shift ;;
  esac
done
"$here/scripts/install-deps.sh"
cmake -S "$here" --preset release >/dev/null
cmake --build "$here/build/release" -j "$(nproc)" --target "${targets[@]}"
exec python3 "$here/bench/verify_bench.py" --console "$console" \
  --maker "$here/build/release/bench/tarnlow-verify-bench" "${args[@]}"
