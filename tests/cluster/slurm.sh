# shellcheck shell=bash
# A Slurm cluster of two nodes on this one machine, for the runs of many
# plans through the job array: sourced by tests/cluster/run.sh and
# bench/many_plans.sh, as root.
#
# Two network namespaces, joined by a veth pair on a link of their own with
# no route out: the controller and node1 in the first, node2 in the second.
# Every daemon runs in the foreground in one pid namespace of the cluster's
# own, whose first process dies with the shell that started it, so that
# nothing is left running however that shell ends; each node has a tmpfs of
# its own on /tmp, in a mount namespace of its own. The key, the
# configuration, the state, the spools and the logs are in a work folder of
# the cluster's; nothing of the machine's own munge or Slurm is used.
#
#   cluster_needs                     why the cluster cannot start here, if it cannot
#   cluster_start WORK CPUS [MAXARRAY] start it; WORK must not be under /tmp
#   cluster_as USER COMMAND...        a command in the controller's namespace
#   cluster_submit USER FOLDER N CPUS OUT  the README's job array and its collect step
#   cluster_wait_idle SECONDS         until no job is left
#   cluster_logs                      print every daemon's log
#   cluster_stop                      stop every daemon, remove the namespaces

cluster_address1=10.233.0.1
cluster_address2=10.233.0.2
cluster_launcher=
cluster_netns1=
cluster_netns2=
cluster_work=
cluster_job=
cluster_collect=

# The packages whose programs the cluster runs.
cluster_packages=(slurmctld slurmd slurm-client munge)

# Installs with apt-get, as root, whichever of the cluster's packages is
# missing. Their scripts would start each daemon with the machine's own
# configuration where no systemd is running, before the cluster has its
# own: a policy-rc.d that refuses every start (101) is in place for the
# install alone, and removed however it ends, since left behind it would
# refuse every daemon on the machine. A machine's own policy-rc.d is kept
# as it is.
install_cluster_packages() {
  local missing=() package
  for package in "${cluster_packages[@]}"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  (
    policy=/usr/sbin/policy-rc.d
    if [[ ! -e $policy ]]; then
      trap 'rm -f "$policy"' EXIT
      trap 'exit 130' INT
      trap 'exit 143' TERM
      printf '#!/bin/sh\n# No daemon started while the cluster packages are installed.\nexit 101\n' >"$policy"
      chmod 0755 "$policy"
    fi
    apt-get update && apt-get install -y "${missing[@]}"
  )
}

# Prints why the cluster cannot start here and returns 1; returns 0 when
# it can.
cluster_needs() {
  local tool probe version major minor
  if ((EUID != 0)); then
    echo "the cluster needs root (network namespaces, daemons that switch users)"; return 1
  fi
  for tool in slurmctld slurmd sbatch squeue sinfo scontrol munged ip nsenter unshare setpriv runuser; do
    command -v "$tool" >/dev/null 2>&1 || {
      echo "$tool is not installed (Debian's packages: ${cluster_packages[*]} iproute2 util-linux)"; return 1
    }
  done
  # The version tried: Debian 12's.
  version="$(slurmctld -V | sed -n 's/^slurm[^ ]* \([0-9]*\)\.\([0-9]*\).*/\1 \2/p')"
  read -r major minor <<<"$version"
  if [[ -z $version ]] || ((10#$major < 22 || (10#$major == 22 && 10#$minor < 5))); then
    echo "Slurm 22.05 or later is needed, found \"$(slurmctld -V)\""; return 1
  fi
  probe="edcalc-probe-$$"
  if ! ip netns add "$probe" 2>/dev/null; then
    echo "no network namespace can be made here (ip netns add failed)"; return 1
  fi
  if ! ip -n "$probe" link add probe0 type veth peer name probe1 2>/dev/null; then
    ip netns delete "$probe"
    echo "no veth pair can be made here (ip link add type veth failed)"; return 1
  fi
  ip netns delete "$probe"
  if ! unshare --pid --fork --mount --mount-proc --propagation private true 2>/dev/null; then
    echo "no pid and mount namespace can be made here (unshare --pid --mount failed)"; return 1
  fi
  return 0
}

# Waits up to $1 seconds for the command after it to succeed; on the
# deadline prints what it waited for and every log, and returns 1.
cluster_until() {
  local seconds=$1 what=$2 deadline
  shift 2
  deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS >= deadline)); then
      echo "cluster: no $what after $seconds s" >&2
      cluster_logs >&2
      return 1
    fi
    if [[ -n $cluster_launcher ]] && ! kill -0 "$cluster_launcher" 2>/dev/null; then
      echo "cluster: the daemons ended while waiting for $what" >&2
      cluster_logs >&2
      return 1
    fi
    sleep 0.2
  done
}

# Starts the cluster in WORK, each node with CPUS CPUs and arrays of up to
# MAXARRAY tasks, and returns once both nodes are idle.
cluster_start() {
  local work=$1 cpus=$2 max_array=${3:-1001}
  cluster_work=$work
  # The namespaces of a run killed before it could remove them: their names
  # hold the process id of the shell that made them.
  local name pid
  while read -r name _; do
    pid=${name#edcalc-}
    pid=${pid%%-*}
    if [[ $name == edcalc-"$pid"-*-[12] && $pid =~ ^[0-9]+$ ]] && ! kill -0 "$pid" 2>/dev/null; then
      ip netns delete "$name"
    fi
  done < <(ip netns list)
  cluster_netns1="edcalc-$$-$RANDOM-1"
  cluster_netns2="${cluster_netns1%-1}-2"
  mkdir -p "$work"/{munge,state,spool,run,log}
  chmod 0755 "$work"
  # munged refuses a key others may read and a folder others may write; the
  # socket's folder is open to every client.
  chown munge: "$work/munge"
  chmod 0755 "$work/munge"
  dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
  chown munge: "$work/munge/munge.key"
  chmod 0600 "$work/munge/munge.key"
  : >"$work/log/munged.log"
  chown munge: "$work/log/munged.log"

  cat >"$work/slurm.conf" <<CONF
ClusterName=edcalc
SlurmctldHost=edcalc-ctl($cluster_address1)
AuthType=auth/munge
AuthInfo=socket=$work/munge/munge.socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool/%n
SlurmctldPidFile=$work/run/slurmctld.pid
SlurmdPidFile=$work/run/slurmd-%n.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd-%n.log
SlurmctldDebug=info
SlurmdDebug=info
# Processes tracked through /proc, no task binding: no cgroup is touched.
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
# No accounting database: one line a task, with its node and exit code.
JobCompType=jobcomp/filetxt
JobCompLoc=$work/log/jobcomp.txt
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
MpiDefault=none
MaxArraySize=$max_array
SlurmdParameters=config_overrides
NodeName=node1 NodeAddr=$cluster_address1 CPUs=$cpus State=UNKNOWN
NodeName=node2 NodeAddr=$cluster_address2 CPUs=$cpus State=UNKNOWN
# Each task to the least loaded node, so that both nodes take tasks.
PartitionName=edcalc Nodes=node1,node2 Default=YES MaxTime=INFINITE State=UP LLN=YES
CONF

  ip netns add "$cluster_netns1"
  ip netns add "$cluster_netns2"
  ip -n "$cluster_netns1" link add edcalc0 type veth peer name edcalc1 netns "$cluster_netns2"
  ip -n "$cluster_netns1" addr add "$cluster_address1/24" dev edcalc0
  ip -n "$cluster_netns2" addr add "$cluster_address2/24" dev edcalc1
  local ns
  for ns in "$cluster_netns1" "$cluster_netns2"; do
    ip -n "$ns" link set lo up
  done
  ip -n "$cluster_netns1" link set edcalc0 up
  ip -n "$cluster_netns2" link set edcalc1 up

  # The daemons' pid namespace: its first process is killed when this shell
  # ends (--pdeathsig), and every process in it with that one. They start
  # in /, which every user may enter: a job's slurmstepd, running as its
  # user, returns to the daemon's working folder, which a clone in a
  # private folder would deny it.
  local daemons
  daemons="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/slurm_daemons.sh"
  (cd / && exec setpriv --pdeathsig KILL -- unshare --pid --fork --kill-child --mount --mount-proc \
    --propagation private -- bash "$daemons" "$work" "$cluster_netns1" "$cluster_netns2") \
    >"$work/log/daemons.log" 2>&1 &
  cluster_launcher=$!

  cluster_until 30 "munge socket" test -S "$work/munge/munge.socket" || return 1
  cluster_until 60 "two idle nodes" cluster_both_idle || return 1
}

# True when both nodes are up and idle.
cluster_both_idle() {
  [[ "$(cluster_as root sinfo -h -N -o '%N %t' | sort | tr '\n' ' ')" == "node1 idle node2 idle " ]]
}

# COMMAND as USER in the controller's network namespace, with only the
# environment a job needs.
cluster_as() {
  local user=$1
  shift
  nsenter --net="/run/netns/$cluster_netns1" -- runuser -u "$user" -- \
    env -i PATH="${CLUSTER_PATH:-/usr/bin:/bin}" HOME="${CLUSTER_HOME:-/}" LANG=C.UTF-8 \
    SLURM_CONF="$cluster_work/slurm.conf" "$@"
}

# Submits, as USER from FOLDER (which holds plans.list, the tree it names
# and the scripts of examples/), the README's job array of N slices of
# CPUS CPUs each, its statuses in OUT/JOBID, and its collect step after it.
# Sets cluster_job and cluster_collect to their job ids.
cluster_submit() {
  local user=$1 folder=$2 n=$3 cpus=$4 out=$5
  cluster_job=$(cd "$folder" && cluster_as "$user" sbatch --parsable --array=0-$((n - 1)) -c "$cpus" \
    edcalc-slices.sbatch "$n" plans.list "$out") || return 1
  cluster_job=${cluster_job%%;*}
  cluster_collect=$(cd "$folder" && cluster_as "$user" sbatch --parsable --dependency=afterany:"$cluster_job" \
    --output=collect-%j.out --wrap "sh edcalc-collect.sh plans.list rerun.list $out/$cluster_job") || return 1
  cluster_collect=${cluster_collect%%;*}
}

# True when no job is pending or running.
cluster_no_jobs() {
  [[ -z "$(cluster_as root squeue -h -o %i)" ]]
}

# Waits up to $1 seconds for every job to end.
cluster_wait_idle() {
  cluster_until "$1" "end of every job" cluster_no_jobs
}

# The last lines of every log of the cluster's.
cluster_logs() {
  local log
  [[ -n $cluster_work ]] || return 0
  for log in "$cluster_work"/log/*; do
    [[ -f $log ]] || continue
    printf '\n---- %s (last 40 lines)\n' "$log"
    tail -n 40 -- "$log"
  done
}

# Safe under set -e, in a trap: every step is taken whatever the one before
# gave.
cluster_stop() {
  if [[ -n $cluster_launcher ]]; then
    kill -KILL "$cluster_launcher" 2>/dev/null || true
    wait "$cluster_launcher" 2>/dev/null || true
    cluster_launcher=
    # The kernel ends the rest of the namespace as its first process goes;
    # the work folder is theirs until they have.
    local i
    for ((i = 0; i < 50; ++i)); do
      pgrep -f -- "$cluster_work/" >/dev/null || break
      sleep 0.1
    done
  fi
  [[ -z $cluster_netns1 ]] || ip netns delete "$cluster_netns1" 2>/dev/null || true
  [[ -z $cluster_netns2 ]] || ip netns delete "$cluster_netns2" 2>/dev/null || true
  cluster_netns1='' cluster_netns2=''
}
