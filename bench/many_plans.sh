#!/usr/bin/env bash
# Times the README's command for many plans (the sh block under "## Many
# plans", taken from README.md as it stands) over PLANS plan folders, with
# edcalc and with the durable floor as the `edcalc` it finds on PATH, the
# two alternating for ROUNDS rounds. Prints the date and the machine, then
# the median wall time and plans per second of each. Asserts nothing.
#
#   bench/many_plans.sh     PLANS=2000 ROUNDS=5 are the defaults
set -euo pipefail
cd "$(dirname "$0")/.."
plans="${PLANS:-2000}"
rounds="${ROUNDS:-5}"
jobs="$(nproc)"

# What the bench preset and this script need, installed where missing, as
# bench/run.sh does (as root).
# shellcheck source=bench/common.sh
. bench/common.sh
install_missing cmake g++ gcc bc python3 libbenchmark-dev

cmake --preset bench >/dev/null
cmake --build --preset bench --target edcalc edcalc_floor_durable >/dev/null
edcalc="$PWD/build/bench/edcalc"
durable="$PWD/build/bench/bench/edcalc_floor_durable"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
awk '/^## Many plans$/ { heading = 1; next }
     heading && /^```sh$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' README.md >"$work/many-plans.sh"
[[ -s "$work/many-plans.sh" ]] || { echo "no sh block under \"## Many plans\" in README.md" >&2; exit 1; }

# Each program as the `edcalc` of a PATH of its own.
mkdir "$work/edcalc" "$work/floor"
ln -s "$edcalc" "$work/edcalc/edcalc"
ln -s "$durable" "$work/floor/edcalc"

# The plans of bench/run.sh's throughput: the sample with varied cost,
# savings, rates and children, one folder each, ten firms of folders.
make_plans "$work/plans" "$plans" 1

# Seconds of one run of the command with program $1 as edcalc; the command
# must list no folder and exit 0.
seconds() {
  local started ended
  started="$(date +%s.%N)"
  (cd "$work" && PATH="$work/$1:$PATH" sh many-plans.sh >"$work/listed" 2>"$work/messages") || {
    echo "the command failed with $1:" >&2
    cat "$work/listed" "$work/messages" >&2
    exit 1
  }
  ended="$(date +%s.%N)"
  echo "$ended - $started" | bc -l
}
# One run of each first, so that every timed run replaces an EDOUT2.DAT.
seconds edcalc >/dev/null
seconds floor >/dev/null
edcalc_times=()
floor_times=()
for ((round = 1; round <= rounds; round++)); do
  if ((round % 2)); then
    edcalc_times+=("$(seconds edcalc)")
    floor_times+=("$(seconds floor)")
  else
    floor_times+=("$(seconds floor)")
    edcalc_times+=("$(seconds edcalc)")
  fi
done

echo "Measured on $(date +%F): Debian $(cat /etc/debian_version 2>/dev/null || echo '?'), $(uname -srm)," \
  "$jobs cores, the scratch folder on $(df --output=fstype "$work" | tail -1)."
echo
python3 - "$plans" "$jobs" "$rounds" "${edcalc_times[*]}" "${floor_times[*]}" <<'PY'
import statistics, sys
plans, jobs, rounds = int(sys.argv[1]), sys.argv[2], sys.argv[3]
walls = [statistics.median(float(t) for t in times.split()) for times in sys.argv[4:6]]
print(f"The README's command over {plans:,} plan folders, {jobs} at a time, median of {rounds} runs of each:")
print()
print("| measure | edcalc | durable floor | edcalc / durable floor |")
print("|---|---:|---:|---:|")
e, f = walls
print(f"| wall time of the command (s) | {e:.2f} | {f:.2f} | {e / f:.2f} |")
print(f"| plans per second | {plans / e:,.0f} | {plans / f:,.0f} | {f / e:.2f} |")
PY
