#!/usr/bin/env bash
# Times the ways of running many plans, for each number of plan folders in
# SIZES: the README's command for one machine (the sh block under "## Many
# plans", taken from README.md as it stands) with edcalc and with the
# durable floor as the `edcalc` it finds on PATH, the two alternating for
# ROUNDS rounds; then, on a Slurm cluster of two nodes on this machine
# (tests/cluster/slurm.sh), the README's job array of slices with its
# collect step, ROUNDS times, and at the first size alone one task a
# folder, once. Prints the date and the machine, then the median wall time
# and plans per second of each. Asserts nothing.
#
#   bench/many_plans.sh     as root; SIZES="1000 10000" ROUNDS=3 are the defaults
#
# The cluster needs root, network namespaces and Debian's slurmctld,
# slurmd, slurm-client and munge (installed where missing). Where it
# cannot start, the script fails saying why, unless
# EDCALC_CLUSTER_MAY_SKIP=1, when it prints "SKIPPED: REASON" and times
# the README's command alone.
set -euo pipefail
cd "$(dirname "$0")/.."
read -r -a sizes <<<"${SIZES:-1000 10000}"
rounds="${ROUNDS:-3}"
jobs="$(nproc)"

# What the bench preset and this script need, installed where missing, as
# bench/run.sh does (as root).
# shellcheck source=bench/common.sh
. bench/common.sh
install_missing cmake g++ gcc bc python3 libbenchmark-dev
# shellcheck source=tests/cluster/slurm.sh
. tests/cluster/slurm.sh
install_cluster_packages

cmake --preset bench >/dev/null
cmake --build --preset bench --target edcalc edcalc_floor_durable >/dev/null
edcalc="$PWD/build/bench/edcalc"
durable="$PWD/build/bench/bench/edcalc_floor_durable"

# Not under /tmp, which each node of the cluster has a tmpfs of its own on.
work="$(mktemp -d /var/tmp/edcalc-many-plans.XXXXXX)"
chmod 0755 "$work"
trap 'cluster_stop; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
awk '/^## Many plans$/ { heading = 1; next }
     heading && /^```sh$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' README.md >"$work/many-plans.sh"
[[ -s "$work/many-plans.sh" ]] || { echo "no sh block under \"## Many plans\" in README.md" >&2; exit 1; }

# Each program as the `edcalc` of a PATH of its own.
mkdir "$work/edcalc" "$work/floor"
ln -s "$edcalc" "$work/edcalc/edcalc"
ln -s "$durable" "$work/floor/edcalc"

# Each node of the cluster takes half the processors; a slice takes a
# node's, so the array is one slice a node, in one wave.
cpus=$((jobs / 2 > 0 ? jobs / 2 : 1))
cluster=1
if ! reason="$(cluster_needs)"; then
  [[ ${EDCALC_CLUSTER_MAY_SKIP:-} == 1 ]] || { echo "cannot start the cluster: $reason" >&2; exit 1; }
  echo "SKIPPED: the cluster's figures: $reason"
  cluster=
fi
if [[ -n $cluster ]]; then
  cluster_start "$work/cluster" "$cpus" || exit 1
  CLUSTER_PATH="$work/edcalc:/usr/bin:/bin"
fi

# Seconds of one run of the README's command in folder $1 with program $2
# as edcalc; the command must list no folder and exit 0.
seconds() {
  local started ended
  started="$(date +%s.%N)"
  (cd "$1" && PATH="$work/$2:$PATH" sh "$work/many-plans.sh" >"$work/listed" 2>"$work/messages") || {
    echo "the command failed with $2:" >&2
    cat "$work/listed" "$work/messages" >&2
    exit 1
  }
  ended="$(date +%s.%N)"
  echo "$ended - $started" | bc -l
}

# Seconds from the submission of a job array of N slices of C CPUs each
# over folder $1's plans, with its collect step, to the end of every job;
# the collect step must find every folder run and 0.
array_seconds() {
  local folder=$1 n=$2 c=$3 started ended
  started="$(date +%s.%N)"
  cluster_submit root "$folder" "$n" "$c" out || exit 1
  cluster_wait_idle 3600 >&2 || exit 1
  ended="$(date +%s.%N)"
  grep -q "^edcalc-collect.sh: $(tr -cd '\0' <"$folder/plans.list" | wc -c) names: .* 0 failed, 0 not run$" \
    "$folder/collect-$cluster_collect.out" || {
    echo "the job array of $n slices left folders failed or not run:" >&2
    cat "$folder/collect-$cluster_collect.out" >&2
    exit 1
  }
  echo "$ended - $started" | bc -l
}

results=()
for size in "${sizes[@]}"; do
  folder="$work/$size"
  # The plans of bench/run.sh's throughput: the sample with varied cost,
  # savings, rates and children, one folder each, ten firms of folders.
  make_plans "$folder/plans" "$size" 1
  cp examples/edcalc-slice.sh examples/edcalc-slices.sbatch examples/edcalc-collect.sh "$folder/"
  (cd "$folder" && find plans -name CALINPT.DAT -print0 >plans.list)
  # One run of each first, so that every timed run replaces an EDOUT2.DAT.
  seconds "$folder" edcalc >/dev/null
  seconds "$folder" floor >/dev/null
  edcalc_times=() floor_times=() slices_times=() one_time=
  for ((round = 1; round <= rounds; round++)); do
    if ((round % 2)); then
      edcalc_times+=("$(seconds "$folder" edcalc)")
      floor_times+=("$(seconds "$folder" floor)")
    else
      floor_times+=("$(seconds "$folder" floor)")
      edcalc_times+=("$(seconds "$folder" edcalc)")
    fi
    [[ -z $cluster ]] || slices_times+=("$(array_seconds "$folder" 2 "$cpus")")
  done
  if [[ -n $cluster && $size == "${sizes[0]}" ]]; then
    one_time="$(array_seconds "$folder" "$size" 1)"
  fi
  results+=("$size;${edcalc_times[*]};${floor_times[*]};${slices_times[*]};$one_time")
done

echo "Measured on $(date +%F): Debian $(cat /etc/debian_version 2>/dev/null || echo '?'), $(uname -srm)," \
  "$jobs cores, the plans on $(df --output=fstype "$work" | tail -1)${cluster:+, $(slurmctld -V)}."
echo
python3 - "$jobs" "$rounds" "$cpus" "${cluster:-}" "${results[@]}" <<'PY'
import statistics, sys
jobs, rounds, cpus, cluster = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
def median(times):
    return statistics.median(float(t) for t in times.split()) if times else None
def cell(plans, seconds):
    return f"{seconds:.2f} s, {plans / seconds:,.0f}/s" if seconds else ""
print(f"Wall time and plans per second. The README's command, {jobs} at a time: median of {rounds} runs"
      " of each program." + (f" On the cluster, two nodes of {cpus} CPUs, each from its submission to the end"
      f" of its last job: the job array of 2 slices of {cpus} CPUs with its collect step, median of {rounds}"
      " runs; one task a folder (1 CPU each) with its collect step, one run, at the first size alone."
      if cluster else ""))
print()
print("| plan folders | README's command, edcalc | the same, durable floor | job array of slices | one task a folder |")
print("|---:|---:|---:|---:|---:|")
for row in sys.argv[5:]:
    size, e, f, s, o = row.split(";")
    plans = int(size)
    print(f"| {plans:,} | {cell(plans, median(e))} | {cell(plans, median(f))} | {cell(plans, median(s))}"
          f" | {cell(plans, float(o)) if o else ''} |")
PY
