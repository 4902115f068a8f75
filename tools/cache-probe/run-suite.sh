#!/bin/bash
# Runs the public HTTP cache test suite through quoravel_cache_probe.
#   tools/cache-probe/run-suite.sh SUITE_DIR PROBE [OUT_DIR]
# SUITE_DIR is either a copy of the suite's source (its client and server
# under test-engine/, its npm dependencies installed in it) or the unpacked
# npm package http-cache-tests (cli.mjs and server/ at its top, node-fetch@2
# installed beside it); tests/ is at the top of both. PROBE is the built
# quoravel_cache_probe. Writes OUT_DIR/results.json and prints the counts on
# the tests that apply to a private cache.
set -euo pipefail
suite=$(cd "$1" && pwd)
probe=$2
out=${3:-$(mktemp -d)}
mkdir -p "$out"
here=$(cd "$(dirname "$0")" && pwd)

if [ -f "$suite/test-engine/cli.mjs" ]; then
    engine=test-engine
elif [ -f "$suite/cli.mjs" ]; then
    engine=.
else
    echo "no cli.mjs in $suite or in $suite/test-engine" >&2
    exit 2
fi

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
    node "$engine/server/server.mjs") >"$out/origin.log" 2>&1 &
pids+=($!)
origin_port=$(wait_for_port "$out/origin.log")

"$probe" --origin "http://127.0.0.1:$origin_port" >"$out/probe.log" 2>&1 &
pids+=($!)
probe_port=$(wait_for_port "$out/probe.log")

# The client goes straight to the probe, whatever proxy the environment names.
(cd "$suite" && env -u http_proxy -u HTTP_PROXY -u https_proxy -u HTTPS_PROXY \
    npm_config_base="http://127.0.0.1:$probe_port" npm_package_config_id="" npm_config_id="${SUITE_TEST_ID:-}" \
    node --no-warnings "$engine/cli.mjs") >"$out/results.json"
if [ -n "${SUITE_TEST_ID:-}" ]; then
    cat "$out/results.json"
else
    node "$here/summary.mjs" "$suite" "$out/results.json"
fi
