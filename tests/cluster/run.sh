#!/usr/bin/env bash
# The job array of examples/ run for real on a Slurm cluster of two nodes
# on this machine (tests/cluster/slurm.sh), as a user who is not root, over
# a tree of plan folders with awkward names and a few bad ones; then three
# spoiled copies of the same submission, each of which the checks must
# catch. Ends with "N passed, N failed" and exits 1 if any check failed.
#
#   tests/cluster/run.sh EDCALC [PLANS]
#
# EDCALC is the program to run (a copy is made that the user may run);
# PLANS (default 1000) the good plan folders of the real run. USER_NAME
# (default edcalc-ci) is the user, who must exist. Needs root, network
# namespaces and Debian's slurmctld, slurmd, slurm-client and munge: where
# one is missing it fails saying which, unless EDCALC_CLUSTER_MAY_SKIP=1,
# when it prints "SKIPPED: REASON" and exits 0. KEEP=1 leaves the work
# folder in /var/tmp for a look after.
set -uo pipefail
edcalc=$(realpath -- "${1:?usage: tests/cluster/run.sh EDCALC [PLANS]}")
cd "$(dirname "$0")/../.." || exit 1
source tests/cluster/slurm.sh

plans=${2:-1000}
user=${USER_NAME:-edcalc-ci}

unable() {
  if [[ ${EDCALC_CLUSTER_MAY_SKIP:-} == 1 ]]; then
    echo "SKIPPED: $1"
    exit 0
  fi
  echo "FAILED: cannot run here: $1 (EDCALC_CLUSTER_MAY_SKIP=1 skips instead)"
  echo "0 passed, 1 failed"
  exit 1
}
reason="$(cluster_needs)" || unable "$reason"
id -u "$user" >/dev/null 2>&1 || unable "no user $user to submit as (.ci/run makes it)"
[[ -x $edcalc ]] || { printf 'FAILED: %s is not a program\n0 passed, 1 failed\n' "$edcalc"; exit 1; }
echo "Slurm: $(slurmctld -V), munge: $(munged -V 2>&1 | head -n 1)"

work="$(mktemp -d /var/tmp/edcalc-cluster.XXXXXX)"
chmod 0755 "$work"
finish() {
  cluster_stop
  [[ -n ${KEEP:-} ]] || rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

passed=0 failed=0
pass() { printf 'ok: %s\n' "$1"; ((++passed)); }
fail() { printf 'FAILED: %s\n' "$1"; ((++failed)); }

# The program, for the user, at one path on both nodes.
mkdir "$work/bin"
install -m 0755 "$edcalc" "$work/bin/edcalc"

# Names that blanks, quotes, a backslash, a printf directive, a leading
# dash or a line end would split or spoil, at more than one depth.
awkward=("plan with blanks" " leading and trailing " "it's \"quoted\"" 'back\slash %s\t' "-dash"
  "firm a/branch 2/plan 1" $'tab\tinside' $'line\nend' "*")
samples=(tests/data/*.plan)

# FOLDER/plans: the awkward names and COUNT more good folders, each sample
# plan of tests/data in turn (each names its start year), and three bad
# ones: a plan refused (65), EDOUT2.DAT a folder (73), a folder the user
# may not write in (73). FOLDER/expected lists "STATUS<tab>NAME" of the
# bad ones; FOLDER/good "SAMPLE<NUL>NAME<NUL>" of the rest.
make_tree() {
  local folder=$1 count=$2 i name sample
  mkdir -p "$folder/plans"
  : >"$folder/good"
  for ((i = 0; i < ${#awkward[@]} + count; ++i)); do
    if ((i < ${#awkward[@]})); then name=${awkward[i]}; else name="firm $((i % 7))/plan $i"; fi
    sample=${samples[i % ${#samples[@]}]}
    mkdir -p -- "$folder/plans/$name"
    cp -- "$sample" "$folder/plans/$name/CALINPT.DAT"
    printf '%s\0%s\0' "${sample%.plan}.expected" "plans/$name" >>"$folder/good"
  done
  mkdir -p "$folder/plans/bad/seven children" "$folder/plans/bad/results a folder/EDOUT2.DAT" \
    "$folder/plans/bad/closed folder"
  printf '%s\n' 2030 7 10000 0 100 080 060 0 0 0 0 0 0 4 4 0 0 0 0 >"$folder/plans/bad/seven children/CALINPT.DAT"
  cp examples/CALINPT.DAT "$folder/plans/bad/results a folder/CALINPT.DAT"
  cp examples/CALINPT.DAT "$folder/plans/bad/closed folder/CALINPT.DAT"
  printf '%s\n' $'65\tplans/bad/seven children/CALINPT.DAT' $'73\tplans/bad/results a folder/CALINPT.DAT' \
    $'73\tplans/bad/closed folder/CALINPT.DAT' | sort >"$folder/expected"
  cp examples/edcalc-slice.sh examples/edcalc-slices.sbatch examples/edcalc-collect.sh "$folder/"
  chown -R "$user:" "$folder"
  chmod 0555 "$folder/plans/bad/closed folder"
}

# The checks of a run in FOLDER of job $2 and collect step $3, its
# statuses in OUT: each failed one printed as "  - WHAT"; returns 1 when
# one failed. Never the scheduler's exit codes alone: the files are read.
check_run() {
  local folder=$1 job=$2 collect=$3 statuses=$4/$2 problems=() record name sample
  [[ $statuses == /* ]] || statuses=$folder/$statuses
  local -A records=() zero=()
  # Every good folder holds its sample's expected results.
  local wrong=0
  while IFS= read -r -d '' sample && IFS= read -r -d '' name; do
    cmp -s -- "$sample" "$folder/$name/EDOUT2.DAT" || ((++wrong))
  done <"$folder/good"
  ((wrong == 0)) || problems+=("$wrong good folders without their expected results")
  # The bad ones as they were.
  [[ -d "$folder/plans/bad/results a folder/EDOUT2.DAT" && ! -e "$folder/plans/bad/closed folder/EDOUT2.DAT" ]] ||
    problems+=("a bad folder's EDOUT2.DAT changed")
  # One record for each name of the list, each good one 0.
  if compgen -G "$statuses/*.status" >/dev/null; then
    while IFS= read -r -d '' record; do
      name=${record#*$'\t'}
      records[$name]=$((${records[$name]:-0} + 1))
      [[ ${record%%$'\t'*} != 0 ]] || zero[$name]=1
    done < <(cat -- "$statuses"/*.status)
  fi
  local listed=0 once=0 good=0
  while IFS= read -r -d '' name; do
    ((++listed))
    [[ ${records[$name]:-0} != 1 ]] || ((++once))
  done <"$folder/plans.list"
  ((listed == once && ${#records[@]} == listed)) ||
    problems+=("$once of the list's $listed names recorded once, ${#records[@]} names recorded")
  while IFS= read -r -d '' sample && IFS= read -r -d '' name; do
    [[ -z ${zero["$name/CALINPT.DAT"]:-} ]] || ((++good))
  done <"$folder/good"
  ((good == $(tr -cd '\0' <"$folder/good" | wc -c) / 2)) || problems+=("only $good good folders recorded 0")
  # The collect step lists each failure once with its status, and nothing
  # else, and writes the same names to rerun.list.
  local collected
  collected="$(grep -v '^edcalc-collect.sh: ' "$folder/collect-$collect.out" 2>/dev/null | sort)"
  if [[ $collected != "$(cat "$folder/expected")" ]]; then
    local first=" none"
    [[ -z $collected ]] || first=$'\n'"$(head -n 5 <<<"$collected" | sed 's/^/      /')"
    problems+=("the collect step listed other than the three bad folders; its first lines:$first")
  fi
  [[ "$(tr '\0' '\n' <"$folder/rerun.list" 2>/dev/null | sort)" == "$(cut -f 2 "$folder/expected" | sort)" ]] ||
    problems+=("rerun.list is not the three bad folders")
  grep -qsF 'edcalc:plans/bad/seven children/CALINPT.DAT:2: number of children' "$folder"/edcalc-slices-"$job"_*.out ||
    problems+=("no task's output names the refused plan")
  # Both nodes ran tasks of the array; the collect step exited 1.
  local nodes
  nodes="$(grep " ArrayJobId=$job " "$cluster_work/log/jobcomp.txt" | grep -o ' NodeList=[^ ]*' | sort -u | tr -d '\n')"
  [[ $nodes == " NodeList=node1 NodeList=node2" ]] || problems+=("the array's tasks ran on${nodes:- no node}")
  grep -q "^JobId=$collect .* ExitCode=1:0 " "$cluster_work/log/jobcomp.txt" ||
    problems+=("the collect step did not exit 1")
  ((${#problems[@]} == 0)) && return 0
  printf '  - %s\n' "${problems[@]}"
  return 1
}

# Two nodes of four CPUs; slices of two CPUs each, eight of them: more than
# one node takes at once, so both must.
cluster_start "$work/cluster" 4 || { fail "the cluster started"; echo "$passed passed, $failed failed"; exit 1; }
pass "the cluster started: two nodes idle after $SECONDS s"
CLUSTER_PATH="$work/bin:/usr/bin:/bin"

# The real run, and beside it three spoiled ones over smaller trees.
make_tree "$work/real" "$plans"
make_tree "$work/left-out" 40
make_tree "$work/wrong-status" 40
make_tree "$work/node-tmp" 40
# A folder left out of every slice: slice K of N taken as one of N + 1.
sed -i 's|"r/$k/$n"|"r/$k/$((n + 1))"|g' "$work/left-out/edcalc-slice.sh"
# A wrong status: every run recorded as 0.
sed -i 's|^    s=\$?$|    s=0|' "$work/wrong-status/edcalc-slice.sh"
for spoiled in left-out wrong-status; do
  if cmp -s examples/edcalc-slice.sh "$work/$spoiled/edcalc-slice.sh"; then
    fail "edcalc-slice.sh spoiled for $spoiled (it no longer has the line spoiled)"
  fi
done

echo "the trees made after $SECONDS s"
declare -A jobs=() collects=() outs=()
for run in real left-out wrong-status node-tmp; do
  # The statuses of node-tmp in the node's own /tmp, which the collect
  # step, on one node, cannot all see.
  outs[$run]=out
  [[ $run != node-tmp ]] || outs[$run]=/tmp/edcalc-out
  (cd "$work/$run" && cluster_as "$user" sh -c 'find plans -name CALINPT.DAT -print0 >plans.list')
  jobs[$run]='' collects[$run]=''
  if cluster_submit "$user" "$work/$run" 8 2 "${outs[$run]}"; then
    jobs[$run]=$cluster_job collects[$run]=$cluster_collect
  else
    fail "$run submitted"
  fi
done
cluster_wait_idle 600 || fail "every job ended within 600 s"
echo "every job ended after $SECONDS s"

if found="$(check_run "$work/real" "${jobs[real]}" "${collects[real]}" out)"; then
  pass "$plans good folders and three bad ones through 8 slices on both nodes: every result, status and failure as a run in place gives"
else
  fail "the run of $plans good folders and three bad ones"
  printf '%s\n' "$found"
  cat "$work/real/collect-${collects[real]}.out"
fi
for run in left-out wrong-status node-tmp; do
  case $run in
    left-out) what="a folder left out of every slice" ;;
    wrong-status) what="a wrong status recorded" ;;
    node-tmp) what="the statuses kept in a node's temporary folder" ;;
  esac
  if found="$(check_run "$work/$run" "${jobs[$run]}" "${collects[$run]}" "${outs[$run]}")"; then
    fail "the checks did not catch $what"
  else
    pass "the checks caught $what:"
    printf '%s\n' "$found"
  fi
done

echo "$passed passed, $failed failed"
((failed == 0))
