#!/usr/bin/env bash
# The soak run: the manager's core with its real servers, load on every site and faults for the given
# minutes, e.g.
#   bench/soak.sh --minutes 60 --seed 7
# Options: --minutes N (default 3), --seed S (default random; the run prints it), --build DIR (the build
# folder that holds bench/bench_soak and the provisioned runtime, default build). It runs inside namespaces
# of its own: a network namespace (loopback only; Caddy's admin port is fixed), a mount namespace whose
# small tmpfs under logs/ the disk fault fills, and a PID namespace, so every server it finds is its own.
# Needs root. Exit code non-zero when a check failed.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=build
args=()
while [ $# -gt 0 ]; do
    case "$1" in
    --build) BUILD_DIR=$2; shift 2 ;;
    --minutes | --seed) args+=("$1" "$2"); shift 2 ;;
    *) echo "usage: bench/soak.sh [--minutes N] [--seed S] [--build DIR]" >&2; exit 2 ;;
    esac
done
program=$(realpath "$BUILD_DIR/bench/bench_soak")
[ -x "$program" ] || { echo "missing $program: build the project with its tests first" >&2; exit 2; }

# The soak runs as a child of the namespace's first process, which adopts what the manager loses: an
# orphan then shows as a server whose parents do not lead to the soak.
export QT_QPA_PLATFORM=offscreen
exec unshare --net --mount --pid --fork --mount-proc \
    sh -c 'ip link set lo up && "$0" "$@"; status=$?; exit $status' "$program" --mount-log-tmpfs "${args[@]}"
