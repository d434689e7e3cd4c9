#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build/fuzz and runs each for SECONDS (default 60).
# Fails when any target finds a crash, a sanitizer report, a leak or a timeout; the input is kept in
# build/fuzz/artifacts/<target>/. Seeds come from tests/fuzz/corpus/<target>/, new finds go to build/fuzz/corpus/.
# usage: tests/fuzz/run-fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/fuzz

seconds=60
if [[ $# -gt 0 && $1 =~ ^[0-9]+$ ]]; then
    seconds=$1
    shift
fi

compiler=$(command -v clang++ || command -v clang++-14 || true)
if [ -z "$compiler" ]; then
    echo "clang++ not found: install the Debian packages clang and libclang-rt-14-dev" >&2
    exit 1
fi
cmake -S "$root/tests/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=None >/dev/null
cmake --build "$build" -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))"

targets=()
for target in "$@"; do
    targets+=("fuzz_${target#fuzz_}")
done
if [ ${#targets[@]} -eq 0 ]; then
    mapfile -t targets < <(find "$build" -maxdepth 1 -type f -executable -name 'fuzz_*' -printf '%f\n' | sort)
fi

failed=()
for target in "${targets[@]}"; do
    if [ ! -x "$build/$target" ]; then
        echo "no such fuzz target: $target" >&2
        failed+=("$target")
        continue
    fi
    corpus=$build/corpus/$target
    artifacts=$build/artifacts/$target/
    log=$build/$target.log
    mkdir -p "$corpus" "$artifacts"
    seeds=()
    [ -d "$root/tests/fuzz/corpus/$target" ] && seeds=("$root/tests/fuzz/corpus/$target")
    echo "== $target for $seconds s"
    if "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$artifacts" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
        grep -E '^stat::(number_of_executed_units|new_units_added|peak_rss_mb)' "$log" || true
        grep -Eo 'cov: [0-9]+ ft: [0-9]+ corp: [^ ]+' "$log" | tail -n 1 || true
    else
        echo "$target FAILED (log: $log)"
        grep -E -A 30 '^==[0-9]+==ERROR|runtime error|deadly signal|Test unit written' "$log" | head -n 60 || tail -n 40 "$log"
        failed+=("$target")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzzing failed: ${failed[*]}"
    exit 1
fi
echo "fuzzing passed: ${targets[*]}"
