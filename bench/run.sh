#!/usr/bin/env bash
# Builds the serving benchmark (Release, own build folder) and runs it with the arguments given, e.g.
#   unshare -n sh -c 'ip link set lo up && bench/run.sh --rounds 3'
# It lays out a temporary application directory, starts one instance (Caddy + php-cgi pool), nginx +
# php-fpm, Apache + mod_php and php -S on 127.0.0.1 and prints one table of wrk figures; with --scale it
# prints the scale table of 1, 10 and 50 instances instead. Caddy's admin port is fixed, hence the network
# namespace. The benchmark of the window's stalls
# (bench_gui_stall) is built with the tests instead; bench/README.md says how to run it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

BUILD_DIR=build-bench
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPPSERVER_BUILD_TESTS=OFF -DAPPSERVER_BUILD_BENCH=ON
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target bench_serving
exec "$BUILD_DIR/bench/bench_serving" "$@"
