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
#   - throughput over many plans, one folder each, through xargs -P nproc;
#   - the folder's size: instructions, system calls and wall time of one
#     edcalc run in a folder holding nothing else, and in folders holding
#     10,000 and 100,000 unrelated empty files, against the empty folder;
#   - the file service's share: the instructions of prepareProcess and
#     replaceFile, and the system calls of a run that replaces old results;
#   - the layout's share: the instructions of renderResults, and edcalc's
#     own (edcalc less the floor), both under env -i, so that the size of
#     the environment, which the C library's start reads in both programs,
#     is left out.
# Prints the date and the machine, then a table for each with the ratios
# and the targets. Asserts nothing.
#
#   bench/run.sh            ROUNDS=6 RUNS=50 PLANS=5000 are the defaults
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${ROUNDS:-6}"
runs="${RUNS:-50}"
plans="${PLANS:-5000}"
jobs="$(nproc)"

# shellcheck source=bench/common.sh
. bench/common.sh
install_missing cmake g++ gcc hyperfine valgrind time strace bc python3 libbenchmark-dev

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
make_plans "$work/many" "$plans"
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

# The plans' folders are done with: gone before the folder-size runs.
rm -rf "$work/many"

# The folder's size: the sample plan in a folder holding nothing else and in
# folders holding 10,000 and 100,000 empty files whose names are nothing
# like edcalc's temporary names (.edcalc-<n>.tmp), so that none is taken for
# a leftover and only the folder's size differs.
sizes=(0 10000 100000)
for entries in "${sizes[@]}"; do
  mkdir "$work/size-$entries"
  cp examples/CALINPT.DAT "$work/size-$entries/"
done
python3 - "$work" "${sizes[@]}" <<'PY'
import sys
for entries in map(int, sys.argv[2:]):
    folder = f"{sys.argv[1]}/size-{entries}"
    for i in range(entries):
        open(f"{folder}/entry{i:06d}.dat", "x").close()
PY
# One run first in each, so that every measured run replaces an EDOUT2.DAT.
for entries in "${sizes[@]}"; do
  (cd "$work/size-$entries" && "$edcalc" >/dev/null)
done
# System calls of one run of $2 in folder $1, children included.
system_calls() {
  (cd "$1" && strace -f -c -o "$work/strace.txt" "$2" >/dev/null)
  awk '$NF == "total" { print $4 }' "$work/strace.txt"
}
size_instructions=()
size_calls=()
for entries in "${sizes[@]}"; do
  size_instructions+=("$(instructions "$work/size-$entries" "$edcalc")")
  size_calls+=("$(system_calls "$work/size-$entries" "$edcalc")")
done
# Wall time: rounds of hyperfine, one folder after another, the order of the
# folders turned every round.
for ((round = 1; round <= rounds; round++)); do
  for ((i = 0; i < ${#sizes[@]}; i++)); do
    entries="${sizes[$(((i + round) % ${#sizes[@]}))]}"
    (cd "$work/size-$entries" && hyperfine -N --warmup 3 --runs "$runs" --style none \
      --export-json "$work/size-$entries-$round.json" "$edcalc" >/dev/null 2>&1)
  done
done
for entries in "${sizes[@]}"; do rm -rf "$work/size-$entries"; done

echo "Measured on $(date +%F): Debian $(cat /etc/debian_version 2>/dev/null || echo '?'), $(uname -srm)," \
  "$jobs cores, the scratch folder on $(df --output=fstype "$work" | tail -1)."
echo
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
python3 - "$work" "$rounds" "$(env | wc -l)" "${sizes[*]}" "${size_instructions[*]}" "${size_calls[*]}" <<'PY'
import json, statistics, sys
work, rounds, environment = sys.argv[1], int(sys.argv[2]), sys.argv[3]
sizes = [int(x) for x in sys.argv[4].split()]
instructions = [int(x) for x in sys.argv[5].split()]
calls = [int(x) for x in sys.argv[6].split()]
walls = []
for entries in sizes:
    times = []
    for r in range(1, rounds + 1):
        times.extend(json.load(open(f"{work}/size-{entries}-{r}.json"))["results"][0]["times"])
    walls.append(statistics.median(times) * 1e6)
timed = len(times)

# The target is for the largest folder against the empty one.
rows = [
    ("instructions of one run", instructions, "{:,}", "at most 1.10 x empty", lambda v: v[-1] <= 1.10 * v[0]),
    ("system calls of one run", calls, "{:,}", "at most empty", lambda v: v[-1] <= v[0]),
    ("median wall time of one run (us)", walls, "{:,.0f}", "", None),
]
heads = " | ".join(f"{n:,} entries" if n else "empty folder" for n in sizes)
print(f"| measure | {heads} | {sizes[-1]:,} / empty | target | met |")
print("|---|" + "---:|" * (len(sizes) + 1) + "---|---|")
verdicts = []
for name, values, form, target, met in rows:
    verdict = ""
    if met is not None:
        verdicts.append(met(values))
        verdict = "yes" if verdicts[-1] else "no"
    print(f"| {name} | " + " | ".join(form.format(v) for v in values) +
          f" | {values[-1] / values[0]:.2f} | {target} | {verdict} |")
print(f"\nedcalc in a folder of other entries, the sample plan: each extra entry cost "
      f"{(instructions[-1] - instructions[0]) / sizes[-1]:,.1f} instructions, "
      f"{(calls[-1] - calls[0]) / sizes[-1]:,.4f} system calls and "
      f"{(walls[-1] - walls[0]) / sizes[-1] * 1000:,.1f} ns; callgrind and strace ran with {environment} "
      f"environment variables; {timed} timed runs in each folder.")
print(f"Folder-size target ({sizes[-1]:,} entries: at most 1.10 x the instructions and no more system calls "
      f"than the empty folder): {'met' if all(verdicts) else 'not met'}.")
PY

# The file service's share of one run: prepareProcess and replaceFile, each
# with all it calls (callgrind, the environment emptied as env -i empties
# it), with no old results and with old results to replace; and the system
# calls of one run that replaces old results. The targets are no more
# instructions than the two took at 1.3.0 (5,346) and 66 system calls.
mkdir "$work/service"
cp examples/CALINPT.DAT "$work/service/"
service_instructions() {
  (cd "$work/service" && env -i valgrind --tool=callgrind --callgrind-out-file="$work/service.out" "$edcalc" \
    >/dev/null 2>&1)
  # The name as callgrind prints it, up to what follows it.
  for function in 'prepareProcess(' 'replaceFile(' 'renderResults[' 'digitText(' 'formatWithPicture(' \
    'selectPicture(' 'putPlainText('; do
    callgrind_annotate --inclusive=yes --threshold=100 "$work/service.out" |
      awk -v name="edcalc::$function" '!found && index($0, name) { gsub(",", "", $1); print $1; found = 1 }
        END { if (!found) print 0 }'
  done
}
read -r -d '' fresh_prepare fresh_replace fresh_render digit_text format select plain < <(service_instructions) || true
read -r -d '' old_prepare old_replace _ _ _ _ _ < <(service_instructions) || true
bare_edcalc="$(cd "$work/one" && env -i valgrind --tool=callgrind --callgrind-out-file=/dev/null "$edcalc" 2>&1 >/dev/null |
  awk '/refs:/ { gsub(",", "", $NF); print $NF }')"
bare_floor="$(cd "$work/one" && env -i valgrind --tool=callgrind --callgrind-out-file=/dev/null "$floor" 2>&1 >/dev/null |
  awk '/refs:/ { gsub(",", "", $NF); print $NF }')"
service_calls="$(system_calls "$work/service" "$edcalc")"
echo
python3 - "$fresh_prepare" "$fresh_replace" "$old_prepare" "$old_replace" "$service_calls" <<'PY'
import sys
fresh_prepare, fresh_replace, old_prepare, old_replace, calls = (int(x) for x in sys.argv[1:6])
print("| the file service's share of one run | prepareProcess | replaceFile | both | target | met |")
print("|---|---:|---:|---:|---|---|")
both = fresh_prepare + fresh_replace
print(f"| instructions, no old results | {fresh_prepare:,} | {fresh_replace:,} | {both:,} | at most 5,346 "
      f"| {'yes' if both <= 5346 else 'no'} |")
print(f"| instructions, old results replaced | {old_prepare:,} | {old_replace:,} | {old_prepare + old_replace:,} "
      f"| | |")
print(f"| system calls of the whole run, old results replaced | | | {calls:,} | at most 66 "
      f"| {'yes' if calls <= 66 else 'no'} |")
PY

echo
python3 - "$fresh_render" "$bare_edcalc" "$bare_floor" "$digit_text" "$format" "$select" "$plain" <<'PY'
import sys
render, edcalc, floor, digit_text, format_, select, plain = (int(x) for x in sys.argv[1:8])
print("| the layout's share of one run, under env -i | instructions | target | met |")
print("|---|---:|---|---|")
print(f"| renderResults, with all it calls | {render:,} | at most 13,500 | {'yes' if render <= 13500 else 'no'} |")
print(f"| of which digitText (each amount's digits and plain length) | {digit_text:,} | | |")
print(f"| of which formatWithPicture (each amount laid into its picture) | {format_:,} | | |")
print(f"| of which selectPicture (each amount's picture chosen) | {select:,} | | |")
print(f"| of which putPlainText (the years and counts) | {plain:,} | | |")
print(f"| edcalc's own (edcalc {edcalc:,} less the floor {floor:,}) | {edcalc - floor:,} | | |")
PY

echo
"$PWD/build/bench/bench/edcalc_core_bench" --benchmark_min_time=0.2
