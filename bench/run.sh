#!/usr/bin/env bash
# Times gorlurw against the floor (dd conv=fsync: moving the same bytes once, durably) and
# against the tr | sed pipeline that does the same job, and counts instructions and memory.
#
#   bench/run.sh [BUILD_DIR] [SIZE_MIB]     (defaults: build 256)
#
# Files go under $BENCH_DIR (default /var/tmp), which should be a real disk, not tmpfs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=$(cd "${1:-build}" && pwd)/gorlurw
size_mib=${2:-256}
rounds=5
[ -x "$tool" ] || { echo "bench: $tool: not built" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "bench: valgrind is needed" >&2; exit 2; }

work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/gorlurw-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 "$here/make_data.py" "$work/big.dat" $((size_mib << 20))
python3 "$here/make_data.py" "$work/small.dat" $((16 << 20))
big_bytes=$(stat -c %s "$work/big.dat")
small_bytes=$(stat -c %s "$work/small.dat")

# A fresh copy of $1 as run/gorlu.dat, synced to disk before the clock starts. The pause lets
# the disk finish what the deletes and the sync set going (discards, journal commits), which
# would otherwise land on whichever contender runs next.
fresh() {
  rm -rf "$work/run"
  mkdir "$work/run"
  cp "$1" "$work/run/gorlu.dat"
  sync
  sleep "${BENCH_PAUSE:-2}"
}

run_gorlurw() { "$tool" "$work/run/"; }
run_dd() { dd if="$work/run/gorlu.dat" of="$work/run/out" bs=1M conv=fsync status=none; }
run_sed() {
  LC_ALL=C tr -d '\r' < "$work/run/gorlu.dat" |
    LC_ALL=C sed -e '/^ *#\([^#]\|$\)/d' -e 's/^\( *\)##/\1; /' -e 's/$/\r/' > "$work/run/out"
}

# The pipeline's result, less the Ctrl-Z it keeps, must be gorlurw's to the byte.
fresh "$work/small.dat"
run_sed
head -c -2 "$work/run/out" > "$work/expected"
run_gorlurw
cmp -s "$work/run/gorlu.dat" "$work/expected" || { echo "bench: gorlurw and the pipeline disagree" >&2; exit 1; }

declare -A times
contenders=(gorlurw dd sed)
for ((round = 0; round < rounds; round++)); do
  for ((k = 0; k < 3; k++)); do
    name=${contenders[(round + k) % 3]}
    fresh "$work/big.dat"
    start=$(date +%s%N)
    "run_$name"
    end=$(date +%s%N)
    times[$name]+="$(((end - start) / 1000000)) "
  done
done

callgrind_count() {
  fresh "$1"
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$tool" "$work/run/" 2>&1 |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
peak_kib() {
  fresh "$1"
  /usr/bin/time -f %M "$tool" "$work/run/" 2>&1 >/dev/null | tail -n 1
}
instructions=$(callgrind_count "$work/small.dat")
peak_small=$(peak_kib "$work/small.dat")
peak_big=$(peak_kib "$work/big.dat")

python3 - "$size_mib" "$big_bytes" "$small_bytes" "$instructions" "$peak_small" "$peak_big" \
  "${times[gorlurw]}" "${times[dd]}" "${times[sed]}" <<'PY'
import statistics, sys
size_mib, big, small, instructions, peak_small, peak_big = map(int, sys.argv[1:7])
runs = {name: [int(t) for t in arg.split()] for name, arg in zip(("gorlurw", "dd", "sed"), sys.argv[7:])}
median = {name: statistics.median(ms) for name, ms in runs.items()}
print(f"input: {size_mib} MiB ({big} bytes), median of {len(runs['dd'])} runs each, alternating")
for name, label in (("gorlurw", "gorlurw"), ("dd", "dd conv=fsync (floor)"), ("sed", "tr | sed pipeline")):
    print(f"  {label:24} {median[name]:8.0f} ms   {big / median[name] / 1e3:7.1f} MB/s   runs {runs[name]}")
print(f"gorlurw / floor:          {median['gorlurw'] / median['dd']:.3f}   (target at most 1.15)")
print(f"pipeline / gorlurw:       {median['sed'] / median['gorlurw']:.1f}   (target at least 8)")
print(f"instructions per byte:    {instructions / small:.2f}   ({instructions} on {small} bytes; target at most 4)")
print(f"peak memory:              {peak_small} KiB at 16 MiB, {peak_big} KiB at {size_mib} MiB"
      f"   (target at most 4096 KiB, the same within 256 KiB)")
PY
