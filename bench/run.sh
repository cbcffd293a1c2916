#!/usr/bin/env bash
# Measures gorlurw against its targets and prints every figure beside its target:
# - wall time on realistic files against the floor, the same physical work done by plain
#   tools (dd writing the bytes gorlurw writes and syncing them, by conv=fsync and by
#   oflag=direct, and deleting the input, as gorlurw must), and against the tr | sed pipeline
#   that does the same job (its result synced, the input deleted);
# - instructions per input byte (callgrind, whole process) on realistic data and on each of
#   the inputs that cost most per byte;
# - a 2 KiB file: the tool's own system calls, and the time per run in an empty folder and in
#   one with 100,000 other files;
# - peak memory.
# The contenders take turns in each of ROUNDS rounds; each ratio is the median of the rounds'
# own ratios, with their range. The first size is timed on tmpfs (/dev/shm) too, against the
# same floor there.
#
#   bench/run.sh [BUILD_DIR] [SIZES_MIB]     (defaults: build "256 1024"; ROUNDS=7)
# (the user and system time of gorlurw, all threads, on tmpfs, are printed beside the wall time:
# callgrind's instructions count each byte of glibc's "rep movsb" as one)
#
# Files go under $BENCH_DIR (default /var/tmp), which should be a real disk, not tmpfs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=$(cd "${1:-build}" && pwd)/gorlurw
sizes=(${2:-256 1024})
rounds=${ROUNDS:-7}
[ -x "$tool" ] || { echo "bench: $tool: not built" >&2; exit 2; }
for need in valgrind strace python3; do
  command -v $need >/dev/null || { echo "bench: $need is needed" >&2; exit 2; }
done

work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/gorlurw-bench.XXXXXX")
shm=
wine_started=
trap '[ -z "$wine_started" ] || wineserver -k; rm -rf "$work" ${shm:+"$shm"}' EXIT
report="$work/report"
: > "$report"
figure() { echo "$*" >> "$report"; }

# A fresh copy of $1 as $run/gorlu.dat, synced to disk before the clock starts. The pause lets
# the disk finish what the deletes and the sync set going (discards, journal commits), which
# would otherwise land on whichever contender runs next.
run="$work/run"
fresh() {
  rm -rf "$run"
  mkdir "$run"
  cp "$1" "$run/gorlu.dat"
  sync
  sleep "${BENCH_PAUSE:-2}"
}
run_gorlurw() { "$tool" "$run/"; }
# The floor writes what gorlurw writes: the output's bytes (out_bytes, the first that many of the
# input's, which cost dd the same) made durable, and the input deleted. dd conv=fsync leaves all
# write-back to its one fsync at the end, where gorlurw starts it as it goes; the floor with
# oflag=direct writes through as it goes. The faster of the two is the one a ratio is taken to.
run_floor() {
  dd if="$run/gorlu.dat" of="$run/out" bs=1M iflag=count_bytes count="$out_bytes" conv=fsync status=none
  rm "$run/gorlu.dat"
}
run_direct() {
  dd if="$run/gorlu.dat" of="$run/out" bs=1M iflag=count_bytes count="$out_bytes" oflag=direct conv=fsync status=none
  rm "$run/gorlu.dat"
}
# The pipeline that does the same job, with the same duties: its result synced, the input deleted.
run_sed() {
  LC_ALL=C tr -d '\r' < "$run/gorlu.dat" |
    LC_ALL=C sed -e '/^ *#\([^#]\|$\)/d' -e 's/^\( *\)##/\1; /' -e 's/$/\r/' > "$run/out"
  sync "$run/out"
  rm "$run/gorlu.dat"
}
milliseconds() {
  local start end
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { python3 -c "print(f'{$1 / $2:.3f}')"; }
# The median of the rounds' ratios of the times in $1 to those in $2, and their range.
paired() {
  python3 -c "
import statistics, sys
r = sorted(float(a) / max(float(b), 1) for a, b in zip(sys.argv[1].split(), sys.argv[2].split()))
print(f'{statistics.median(r):.3f} ({r[0]:.2f}-{r[-1]:.2f})')" "$1" "$2"
}

python3 "$here/make_data.py" "$work/16.dat" $((16 << 20))

# The pipeline's result, less the Ctrl-Z it keeps, must be gorlurw's to the byte.
fresh "$work/16.dat"
run_sed
head -c -2 "$work/run/out" > "$work/expected"
fresh "$work/16.dat"
run_gorlurw
cmp -s "$work/run/gorlu.dat" "$work/expected" || { echo "bench: gorlurw and the pipeline disagree" >&2; exit 1; }

# Times gorlurw, the floors and any other contenders named on $1 in turns, under $run. A ratio
# is taken in each round between contenders run one after the other, so that the disk's drift
# from round to round cancels: the figure is the median of the rounds' ratios, with their range.
time_contenders() {
  local source=$1 label=$2
  shift 2
  local contenders=(gorlurw "$@")
  declare -A times=()
  for ((round = 0; round < rounds; round++)); do
    for ((k = 0; k < ${#contenders[@]}; k++)); do
      name=${contenders[(round + k) % ${#contenders[@]}]}
      fresh "$source"
      times[$name]+="$(milliseconds "run_$name") "
    done
  done
  for name in "${contenders[@]}"; do echo "$label: $name ${times[$name]}ms"; done
  g=$(median ${times[gorlurw]})
  # The floor of each round: the faster of its dd runs.
  local floors=() gs=(${times[gorlurw]}) fs=(${times[floor]}) ds=(${times[direct]:-})
  for ((round = 0; round < rounds; round++)); do
    f=${fs[round]}
    if [ ${#ds[@]} -gt 0 ] && [ "${ds[round]}" -lt "$f" ]; then f=${ds[round]}; fi
    floors+=("$f")
  done
  f=$(median "${floors[@]}")
  figure "$(printf '%-48s %8s   %s' "wall time / floor, $label ($g / $f ms)" "$(paired "${gs[*]}" "${floors[*]}")" "at most 1.0")"
  if [ -n "${times[sed]:-}" ]; then
    s=$(median ${times[sed]})
    figure "$(printf '%-48s %8s   %s' "tr | sed pipeline / gorlurw, $label" "$(paired "${times[sed]}" "${gs[*]}")" "at least 10")"
  fi
}

echo "== wall time (median of $rounds rounds, contenders in turn)"
for size in "${sizes[@]}"; do
  python3 "$here/make_data.py" "$work/big.dat" $((size << 20))
  fresh "$work/big.dat"
  run_gorlurw
  out_bytes=$(stat -c %s "$run/gorlu.dat")
  if [ "$size" = "${sizes[0]}" ]; then
    time_contenders "$work/big.dat" "$size MiB" floor direct sed
    # The same on tmpfs, where no disk is waited for: the tool's own work against dd's.
    if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then
      shm=$(mktemp -d /dev/shm/gorlurw-bench.XXXXXX)
      run="$shm/run"
      BENCH_PAUSE=0 time_contenders "$work/big.dat" "$size MiB on tmpfs" floor sed
      # Where the time goes: the tool's own work (user, all threads) beside the kernel's.
      users=() systems=()
      for ((round = 0; round < rounds; round++)); do
        BENCH_PAUSE=0 fresh "$work/big.dat"
        read -r u s < <(/usr/bin/time -f '%U %S' "$tool" "$run/" 2>&1 >/dev/null | tail -n 1)
        users+=("$u") systems+=("$s")
      done
      figure "$(printf '%-48s %8s   %s' "user / system time, $size MiB on tmpfs (s)" \
        "$(median "${users[@]}") / $(median "${systems[@]}")" "")"
      run="$work/run"
      rm -rf "$shm"
    fi
  else
    time_contenders "$work/big.dat" "$size MiB" floor direct
  fi
  rm "$work/big.dat"
done

# The Windows program runs the same core with its own writes: under wine, against the Linux
# build on the same file (a ratio, since wine adds its own cost), with the wine server kept
# running so that its start is not timed. Only with WINDOWS_EXE set to gorlurw.exe.
if [ -n "${WINDOWS_EXE:-}" ] && command -v wine >/dev/null; then
  echo "== the Windows program under wine"
  export WINEPREFIX="$work/wine-prefix" WINEDEBUG=-all
  mkdir "$WINEPREFIX"
  wineserver -p  # before wineboot, which would otherwise start a server of its own
  wine_started=1
  wineboot --init >/dev/null 2>&1
  exe=$(cd "$(dirname "$WINDOWS_EXE")" && pwd)/$(basename "$WINDOWS_EXE")
  run_windows() { wine "$exe" "Z:${run//\//\\}\\" </dev/null; }
  wine "$exe" </dev/null >/dev/null 2>&1 || true  # the first run starts wine's services
  python3 "$here/make_data.py" "$work/big.dat" $((${sizes[0]} << 20))
  fresh "$work/big.dat"
  run_gorlurw
  mv "$run/gorlu.dat" "$work/linux.out"
  fresh "$work/big.dat"
  run_windows
  cmp -s "$run/gorlu.dat" "$work/linux.out" || { echo "bench: gorlurw.exe and gorlurw disagree" >&2; exit 1; }
  time_windows() {
    local w=() l=()
    for ((round = 0; round < rounds; round++)); do
      fresh "$work/big.dat"
      w+=("$(milliseconds run_windows)")
      fresh "$work/big.dat"
      l+=("$(milliseconds run_gorlurw)")
    done
    echo "${sizes[0]} MiB: gorlurw.exe under wine ${w[*]}ms; gorlurw ${l[*]}ms"
    figure "$(printf '%-48s %8s   %s' "gorlurw.exe under wine / gorlurw, ${sizes[0]} MiB" "$(paired "${w[*]}" "${l[*]}")" "")"
  }
  time_windows
  rm "$work/big.dat" "$work/linux.out"
fi

echo "== instructions per byte (callgrind, whole process, 16 MiB)"
instructions_per_byte() {
  fresh "$1"
  local count
  count=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$tool" "$work/run/" 2>&1 |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
  ratio "$count" "$(stat -c %s "$1")"
}
figure "$(printf '%-48s %8s   %s' "instructions per byte, realistic" "$(instructions_per_byte "$work/16.dat")" "at most 0.8")"
for kind in realistic-lf mixed-ends lf crlf cr hash hash-short note-short char-lf char-crlf alternating spaces long \
  lone-cr cr-ends cr-cr-lf blanks blanks-lf indented-hash indented-note short-mixed tiny-lf tiny-mixed hash-crs \
  short-then-long; do
  python3 "$here/make_data.py" "$work/$kind.dat" $((16 << 20)) "$kind"
  figure "$(printf '%-48s %8s   %s' "instructions per byte, $kind" "$(instructions_per_byte "$work/$kind.dat")" "at most 5")"
  rm "$work/$kind.dat"
done

echo "== a 2 KiB file"
# The start of the realistic file: 2048 bytes of DOS text, no Ctrl-Z.
head -c 2048 "$work/16.dat" > "$work/2k.dat"
mkdir -p "$work/empty" "$work/crowded"
python3 -c "
import os, sys
for n in range(100000): open(os.path.join(sys.argv[1], 'other%06d.txt' % n), 'w').close()" "$work/crowded"
cp "$work/2k.dat" "$work/empty/gorlu.dat"
cp "$work/2k.dat" "$work/crowded/gorlu.dat"
# The tool's own calls: from its first look at the folder to its exit.
strace -o "$work/trace" "$tool" "$work/empty/"
own=$(awk -v dir="$work/empty/" 'index($0, dir) { on = 1 } on && !/^exit_group|^\+\+\+/ { n++ } END { print n }' "$work/trace")
figure "$(printf '%-48s %8s   %s' "system calls of the tool's own, 2 KiB file" "$own" "those the protocol needs")"
per_run() {  # microseconds a run, over 100 runs
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < 100; i++)); do "$tool" "$1"; done
  end=$(date +%s%N)
  echo $(((end - start) / 100000))
}
empty_times=() crowded_times=()
for ((round = 0; round < rounds; round++)); do
  empty_times+=("$(per_run "$work/empty/")")
  crowded_times+=("$(per_run "$work/crowded/")")
done
e=$(median "${empty_times[@]}") c=$(median "${crowded_times[@]}")
echo "2 KiB: empty folder ${empty_times[*]} us; 100,000 other files ${crowded_times[*]} us"
figure "$(printf '%-48s %8s   %s' "2 KiB run, empty folder (us)" "$e" "")"
figure "$(printf '%-48s %8s   %s' "2 KiB run, 100,000 other files / empty" "$(ratio "$c" "$e")" "at most 1.2")"
mv "$work/crowded/gorlu.dat" "$work/crowded/GORLU.DAT"
u=$(per_run "$work/crowded/")
figure "$(printf '%-48s %8s   %s' "the same as GORLU.DAT (folder read once, us)" "$u" "")"

echo "== peak memory"
peak_kib() {
  fresh "$1"
  /usr/bin/time -f %M "$tool" "$work/run/" 2>&1 >/dev/null | tail -n 1
}
last=${sizes[${#sizes[@]} - 1]}
python3 "$here/make_data.py" "$work/big.dat" $((last << 20))
small_peak=$(peak_kib "$work/16.dat") big_peak=$(peak_kib "$work/big.dat")
figure "$(printf '%-48s %8s   %s' "peak memory, 16 MiB / $last MiB (KiB)" "$small_peak / $big_peak" "at most 4096, flat")"

echo
echo "== figures and targets"
cat "$report"
