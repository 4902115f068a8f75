#!/bin/bash
# Runs the public HTTP cache test suite (npm package http-cache-tests, with
# node-fetch@2 installed beside it) through quoravel_cache_probe.
#   tools/cache-probe/run-suite.sh SUITE_DIR PROBE [OUT_DIR]
# SUITE_DIR is the unpacked package (the folder with cli.mjs); PROBE the built
# quoravel_cache_probe. Writes OUT_DIR/results.json and prints the counts on
# the tests that apply to a private cache.
set -euo pipefail
suite=$(cd "$1" && pwd)
probe=$2
out=${3:-$(mktemp -d)}
mkdir -p "$out"
here=$(cd "$(dirname "$0")" && pwd)

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT

# The line each server prints once it listens gives its port.
wait_for_port() {
    local log=$1 port=""
    for _ in $(seq 1 300); do
        port=$(sed -n 's/^Listening on .*:\([0-9][0-9]*\)\/$/\1/p' "$log" | head -1)
        [ -n "$port" ] && { echo "$port"; return 0; }
        sleep 0.1
    done
    echo "no port in $log" >&2
    return 1
}

(cd "$suite" && exec env npm_config_protocol=http npm_config_port=0 npm_config_pidfile="$out/origin.pid" \
    node server/server.mjs) >"$out/origin.log" 2>&1 &
pids+=($!)
origin_port=$(wait_for_port "$out/origin.log")

"$probe" --origin "http://127.0.0.1:$origin_port" >"$out/probe.log" 2>&1 &
pids+=($!)
probe_port=$(wait_for_port "$out/probe.log")

(cd "$suite" && env npm_config_base="http://127.0.0.1:$probe_port" npm_package_config_id="" npm_config_id="${SUITE_TEST_ID:-}" \
    node --no-warnings cli.mjs) >"$out/results.json"
if [ -n "${SUITE_TEST_ID:-}" ]; then
    cat "$out/results.json"
else
    node "$here/summary.mjs" "$suite" "$out/results.json"
fi
