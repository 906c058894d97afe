#!/bin/sh
# One harness for a while from its seeds; new inputs land in a folder of the build, crashes there too.
set -eu
# Arguments after the fourth are the harness's own flags.
harness="$1"; seeds="$2"; found="$3"; seconds="$4"; shift 4
mkdir -p "$found/corpus" "$found/crashes"
exec "$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$@" \
  -artifact_prefix="$found/crashes/" "$found/corpus" "$seeds"
