#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs one of them.
# Usage: fuzz/run.sh TARGET SECONDS [extra libFuzzer options...]
#        fuzz/run.sh all SECONDS   (each target in turn)
# New inputs go to build/fuzz/corpus/TARGET (the committed seeds in
# fuzz/corpus/TARGET are read, never written); crashes are written to
# build/fuzz/crashes/TARGET — copy real findings into fuzz/crashes/TARGET so
# ./test replays them.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?target name or all}
secs=${2:-60}
shift 2 || true
scripts/deps.sh fuzz
out=build/fuzz
if [ ! -f "$out/CMakeCache.txt" ]; then
    CXX=clang++-14 cmake -S . -B "$out" -DQV_FUZZ=ON -DQV_SANITIZE=ON -DQV_TESTS=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
targets=("$target")
if [ "$target" = all ]; then
    targets=()
    for f in fuzz/targets/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
limit=(); [ "$secs" -gt 0 ] && limit=(-max_total_time="$secs")
for t in "${targets[@]}"; do
    cmake --build "$out" --target "fuzz_$t" -j"$(nproc)" >/dev/null
    mkdir -p "$out/corpus/$t" "$out/crashes/$t"
    dict=(); [ -f "fuzz/dict/$t.dict" ] && dict=(-dict="fuzz/dict/$t.dict")
    echo "== $t for ${secs}s" >&2
    "$out/fuzz_$t" "$out/corpus/$t" "fuzz/corpus/$t" ${limit[@]+"${limit[@]}"} -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$out/crashes/$t/" -print_final_stats=1 ${dict[@]+"${dict[@]}"} "$@" || true
done
