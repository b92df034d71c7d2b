# shellcheck shell=bash
# Shell functions shared by the benchmark scripts (bench/compare-*). Sourced, not run; the
# scripts run from the repository's root with `set -euo pipefail`.

# Reads the options every comparison takes: --build DIR into $build (default build/bench) and
# --runs N into $runs (default 5, a positive whole number). Options come first; the arguments
# after them go into the array $operands. USAGE is printed when the arguments are wrong.
# shellcheck disable=SC2034  # $build, $runs and $operands are the caller's
parse_bench_options() {
    local usage=$1
    shift
    build=build/bench
    runs=5
    while [[ $# -gt 0 ]]; do
        case $1 in
        --build) [[ $# -ge 2 ]] || bench_usage_error "$usage"; build=$2; shift 2 ;;
        --runs) [[ $# -ge 2 ]] || bench_usage_error "$usage"; runs=$2; shift 2 ;;
        -*) bench_usage_error "$usage" ;;
        *) break ;;
        esac
    done
    [[ $runs =~ ^[1-9][0-9]*$ ]] || bench_usage_error "$usage"
    operands=("$@")
}

bench_usage_error() {
    echo "usage: $0 $1" >&2
    exit 2
}

# Exits with a message unless every named tool is installed.
require_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "$0: $tool is not installed" >&2; exit 1; }
    done
}

# Makes IMAGE with MAKER (a script taking the output path) when it is missing, but only when
# IMAGE is the maker's DEFAULT path; any other missing image is an error.
ensure_image() {
    local image=$1 default=$2 maker=$3
    [[ -f $image ]] && return 0
    [[ $image == "$default" ]] || { echo "$0: no image $image" >&2; exit 1; }
    "$maker" "$image"
}

# Makes the scratch folder $work, removed when the script exits.
make_work_dir() {
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
}

# Runs a build step quietly, showing its output only when it fails. Needs $work.
quiet() {
    "$@" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
}

# Builds REQUIRED (a space-separated list of targets) in the Release build DIR, configuring
# DIR with the benchmarks and without the tests when it holds no build yet. OPTIONAL targets
# (such as the analyser plug-in) are built along when they can be; when they cannot, only
# REQUIRED is built.
build_release_targets() {
    local dir=$1 required=$2 optional=$3
    if [[ ! -f $dir/CMakeCache.txt ]]; then
        quiet cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFATSIFT_BUILD_BENCH=ON \
            -DFATSIFT_BUILD_TESTS=OFF
    fi
    # shellcheck disable=SC2086  # the target lists split on purpose
    if ! cmake --build "$dir" --target $required $optional >"$work/build.log" 2>&1; then
        quiet cmake --build "$dir" --target $required
    fi
}

# Reads FILE once so that the page cache holds it for every tool alike.
warm_page_cache() {
    cat "$1" >/dev/null
}

# With `--before FUNCTION` as the first arguments, calls FUNCTION before each run of the
# command (outside what is measured); sets $before to it (or to `:`) and leaves the command in
# the array $measured.
take_before_hook() {
    before=:
    if [[ ${1:-} == --before ]]; then
        before=$2
        shift 2
    fi
    measured=("$@")
}

# Prints the best wall time, in nanoseconds, of RUNS runs of the command after one warm-up run,
# output discarded; the whole process counts, start-up included.
#   best_ns RUNS [--before FUNCTION] COMMAND...
best_ns() {
    local runs=$1 best=0 start elapsed i before measured
    shift
    take_before_hook "$@"
    "$before"
    "${measured[@]}" >/dev/null 2>&1 || true
    for ((i = 0; i < runs; i++)); do
        "$before"
        start=$(date +%s%N)
        "${measured[@]}" >/dev/null 2>&1 || true
        elapsed=$(($(date +%s%N) - start))
        ((best == 0 || elapsed < best)) && best=$elapsed
    done
    echo "$best"
}

# Prints the peak resident memory of one run of the command, in KiB: from /usr/bin/time when
# it is installed, else from getrusage of the child (through python3). Needs $work.
#   peak_kib [--before FUNCTION] COMMAND...
peak_kib() {
    local before measured
    take_before_hook "$@"
    "$before"
    if [[ -x /usr/bin/time ]]; then
        /usr/bin/time -f '%M' -o "$work/time" "${measured[@]}" >/dev/null 2>&1 || true
        tail -1 "$work/time"
    else
        python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "${measured[@]}"
    fi
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f s", ns / 1e9 }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
verdict() { awk -v v="$1" -v g="$2" 'BEGIN { print (v <= g ? "met" : "not met") }'; }

# "goal at most GOAL: met" (or "not met") for a VALUE that should not exceed GOAL.
goal_text() {
    echo "goal at most $2: $(verdict "$1" "$2")"
}
