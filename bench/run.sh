#!/usr/bin/env bash
# Measures a whole edcalc run against the floor, a C program that does only
# the file I/O of a run, side by side in one run of this script; and against
# the durable floor, the same program flushing its results file to disk and
# renaming it into place as edcalc does:
#   - wall time of single runs (hyperfine, no shell, with warm-up), the two
#     programs alternating in rounds so that drift of the machine hits both;
#   - instructions of one run (callgrind: exact and repeatable);
#   - peak memory (/usr/bin/time -v);
#   - throughput over many plans, one folder each, through xargs -P nproc.
# Prints a table with the ratios edcalc / floor. Asserts nothing.
#
#   bench/run.sh            ROUNDS=6 RUNS=50 PLANS=5000 are the defaults
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${ROUNDS:-6}"
runs="${RUNS:-50}"
plans="${PLANS:-5000}"
jobs="$(nproc)"

missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
command -v valgrind >/dev/null || missing+=(valgrind)
[[ -x /usr/bin/time ]] || missing+=(time)
dpkg -s libbenchmark-dev >/dev/null 2>&1 || missing+=(libbenchmark-dev)
if ((${#missing[@]})); then
  apt-get update
  apt-get install -y "${missing[@]}"
fi

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
edcalc="$PWD/build/bench/edcalc"
floor="$PWD/build/bench/bench/edcalc_floor"
durable="$PWD/build/bench/bench/edcalc_floor_durable"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/one"
cp examples/CALINPT.DAT "$work/one/"

# Wall time: rounds of hyperfine, the order of the programs turned every round.
for ((round = 1; round <= rounds; round++)); do
  case $((round % 3)) in
    1) order=("$edcalc" "$floor" "$durable") ;;
    2) order=("$floor" "$durable" "$edcalc") ;;
    0) order=("$durable" "$edcalc" "$floor") ;;
  esac
  (cd "$work/one" && hyperfine -N --warmup 10 --runs "$runs" --style none \
    --export-json "$work/wall-$round.json" "${order[@]}" >/dev/null 2>&1)
done

instructions() {
  (cd "$work/one" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null) |
    awk '/refs:/ { gsub(",", "", $NF); print $NF }'
}
peak_kib() {
  local most=0 kib
  for _ in 1 2 3 4 5; do
    kib="$( (cd "$work/one" && /usr/bin/time -v "$1" 2>&1 >/dev/null) |
      awk -F': ' '/Maximum resident set size/ { print $2 }')"
    ((kib > most)) && most="$kib"
  done
  echo "$most"
}
edcalc_instructions="$(instructions "$edcalc")"
floor_instructions="$(instructions "$floor")"
durable_instructions="$(instructions "$durable")"
edcalc_peak="$(peak_kib "$edcalc")"
floor_peak="$(peak_kib "$floor")"
durable_peak="$(peak_kib "$durable")"

# Throughput: the same plan with varied cost, savings and rates, one folder
# per plan, each program run once in each folder.
awk -v plans="$plans" -v root="$work/many" 'BEGIN {
  for (i = 0; i < plans; i++) {
    dir = sprintf("%s/%05d", root, i)
    system("mkdir -p " dir)
    file = dir "/CALINPT.DAT"
    printf "2027\n%d\n%d\n%d\n100\n%03d\n%03d\n%d\n%d\n0\n0\n0\n0\n4\n4\n0\n0\n0\n0\n",
      1 + i % 2, 5000 + (i * 37) % 40000, (i * 101) % 20000, 20 + i % 80, 10 + i % 70,
      i % 10, i % 15 + 1 > file
    close(file)
  }
}'
throughput() {
  local started ended
  started="$(date +%s.%N)"
  find "$work/many" -mindepth 1 -maxdepth 1 -type d -print0 |
    xargs -0 -P "$jobs" -I{} env -C {} "$1" >/dev/null
  ended="$(date +%s.%N)"
  echo "$plans / ($ended - $started)" | bc -l
}
rates=()
for _ in 1 2; do
  for program in "$edcalc" "$floor" "$durable"; do rates+=("$(throughput "$program")"); done
done

python3 - "$work" "$rounds" "$jobs" "$edcalc" "$floor" "$durable" \
  "$edcalc_instructions" "$floor_instructions" "$durable_instructions" \
  "$edcalc_peak" "$floor_peak" "$durable_peak" "${rates[@]}" <<'PY'
import json, statistics, sys
work, rounds, jobs = sys.argv[1], int(sys.argv[2]), sys.argv[3]
programs = sys.argv[4:7]
instructions = [int(x) for x in sys.argv[7:10]]
peaks = [int(x) for x in sys.argv[10:13]]
rates = [float(x) for x in sys.argv[13:19]]
rates = [(rates[i] + rates[i + 3]) / 2 for i in range(3)]
times = {p: [] for p in programs}
for r in range(1, rounds + 1):
    for result in json.load(open(f"{work}/wall-{r}.json"))["results"]:
        times[result["command"]].extend(result["times"])
walls = [statistics.median(times[p]) * 1e6 for p in programs]
rows = [
    ("median wall time of one run (us)", walls, "{:,.0f}", "at most 1.2"),
    ("instructions of one run", instructions, "{:,}", "at most 1.5"),
    ("peak memory (KiB)", peaks, "{:,}", f"at most floor + 1,024 KiB"),
    (f"plans per second, {jobs} at a time", rates, "{:,.0f}", "(higher is better)"),
]
print("| measure | edcalc | floor | durable floor | edcalc / floor | edcalc / durable floor | target (/ floor) |")
print("|---|---:|---:|---:|---:|---:|---|")
for name, values, form, target in rows:
    e, f, d = values
    print(f"| {name} | {form.format(e)} | {form.format(f)} | {form.format(d)} | {e / f:.2f} | {e / d:.2f} | {target} |")
print(f"\n{len(times[programs[0]])} timed runs of each; throughput: every plan run twice by each program, averaged.")
PY

echo
"$PWD/build/bench/bench/edcalc_core_bench" --benchmark_min_time=0.2
