#!/usr/bin/env bash
# Measures a whole edcalc run against the floor, a C program that does only
# the file I/O of a run, side by side in one run of this script; and against
# the durable floor, the same program flushing its results file to disk and
# renaming it into place as edcalc does. Both floors are compiled with
# edcalc's options and linked the way the release edcalc is (static):
#   - instructions of one run (callgrind: exact and repeatable), on the
#     sample plan and on a six-child plan with wide amounts, against the
#     floor;
#   - wall time of single runs (hyperfine, no shell, with warm-up), the
#     programs alternating in rounds so that drift of the machine hits all,
#     against the durable floor;
#   - peak memory (/usr/bin/time -v), against the floor;
#   - throughput over many plans, one folder each, through xargs -P nproc.
# Prints a table with the ratios and the targets. Asserts nothing.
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
mkdir "$work/one" "$work/wide"
cp examples/CALINPT.DAT "$work/one/"
cp bench/six_children_wide.plan "$work/wide/CALINPT.DAT"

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

# Instructions of one run of $2 in folder $1. The C library's start-up reads
# every environment variable, in the floors as in edcalc, and edcalc reads
# the environment once more for NO_COLOR: both counts and their difference
# grow with it, so compare only runs with the same environment.
instructions() {
  (cd "$1" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$2" 2>&1 >/dev/null) |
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
edcalc_instructions="$(instructions "$work/one" "$edcalc")"
floor_instructions="$(instructions "$work/one" "$floor")"
durable_instructions="$(instructions "$work/one" "$durable")"
edcalc_wide_instructions="$(instructions "$work/wide" "$edcalc")"
floor_wide_instructions="$(instructions "$work/wide" "$floor")"
durable_wide_instructions="$(instructions "$work/wide" "$durable")"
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

python3 - "$work" "$rounds" "$jobs" "$(env | wc -l)" "$edcalc" "$floor" "$durable" \
  "$edcalc_instructions" "$floor_instructions" "$durable_instructions" \
  "$edcalc_wide_instructions" "$floor_wide_instructions" "$durable_wide_instructions" \
  "$edcalc_peak" "$floor_peak" "$durable_peak" "${rates[@]}" <<'PY'
import json, statistics, sys
work, rounds, jobs, environment = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
programs = sys.argv[5:8]
instructions = [int(x) for x in sys.argv[8:11]]
wide_instructions = [int(x) for x in sys.argv[11:14]]
peaks = [int(x) for x in sys.argv[14:17]]
rates = [float(x) for x in sys.argv[17:23]]
rates = [(rates[i] + rates[i + 3]) / 2 for i in range(3)]
times = {p: [] for p in programs}
for r in range(1, rounds + 1):
    for result in json.load(open(f"{work}/wall-{r}.json"))["results"]:
        times[result["command"]].extend(result["times"])
walls = [statistics.median(times[p]) * 1e6 for p in programs]

# Each target: the floor it is measured against (1 the floor, 2 the durable
# floor), and whether a value meets it.
def ratio_at_most(limit, against):
    return lambda v: v[0] / v[against] <= limit
rows = [
    ("instructions of one run, sample plan", instructions, "{:,}",
     "at most 1.5 x floor", ratio_at_most(1.5, 1)),
    ("instructions of one run, six children, wide amounts", wide_instructions, "{:,}",
     "at most 1.5 x floor", ratio_at_most(1.5, 1)),
    ("median wall time of one run (us)", walls, "{:,.0f}",
     "at most 1.10 x durable floor", ratio_at_most(1.10, 2)),
    ("peak memory (KiB)", peaks, "{:,}",
     "at most floor + 1,024 KiB", lambda v: v[0] <= v[1] + 1024),
    (f"plans per second, {jobs} at a time", rates, "{:,.0f}", "", None),
]
print("| measure | edcalc | floor | durable floor | edcalc / floor | edcalc / durable floor | target | met |")
print("|---|---:|---:|---:|---:|---:|---|---|")
for name, values, form, target, met in rows:
    e, f, d = values
    verdict = "" if met is None else ("yes" if met(values) else "no")
    print(f"| {name} | {form.format(e)} | {form.format(f)} | {form.format(d)} | {e / f:.2f} | {e / d:.2f} "
          f"| {target} | {verdict} |")
print(f"\nedcalc's own instructions (edcalc - floor): {instructions[0] - instructions[1]:,} on the sample plan, "
      f"{wide_instructions[0] - wide_instructions[1]:,} on the wide one; "
      f"callgrind ran with {environment} environment variables.")
print(f"{len(times[programs[0]])} timed runs of each; throughput: every plan run twice by each program, averaged.")
PY

echo
"$PWD/build/bench/bench/edcalc_core_bench" --benchmark_min_time=0.2
