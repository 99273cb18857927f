#!/usr/bin/env bash
# The first process of the cluster's pid namespace (see slurm.sh): starts
# munged, the controller and the two nodes, each in the foreground as a
# child of this one, and ends, taking them all with it, when any ends.
#
#   bash slurm_daemons.sh WORK NETNS1 NETNS2
set -u
work=$1 netns1=$2 netns2=$3
conf=$work/slurm.conf

runuser -u munge -- munged -F --key-file="$work/munge/munge.key" --socket="$work/munge/munge.socket" \
  --pid-file="$work/munge/munged.pid" --seed-file="$work/munge/munged.seed" --log-file="$work/log/munged.log" &
for ((i = 0; i < 150; ++i)); do
  [[ -S $work/munge/munge.socket ]] && break
  sleep 0.2
done

# The controller under the name SlurmctldHost gives it, in a UTS namespace.
nsenter --net="/run/netns/$netns1" -- unshare --uts -- \
  sh -c 'hostname edcalc-ctl && exec slurmctld -D -f "$1"' sh "$conf" &

# Each node under its own name, its /tmp a tmpfs of its own.
node() {
  nsenter --net="/run/netns/$2" -- unshare --uts --mount --propagation private -- \
    sh -c 'hostname "$1" && mount -t tmpfs -o mode=1777,size=64m "edcalc-$1-tmp" /tmp &&
      exec slurmd -D -N "$1" -f "$2"' sh "$1" "$conf" &
}
node node1 "$netns1"
node node2 "$netns2"

wait -n
echo "slurm_daemons.sh: a daemon ended (status $?): stopping the rest"
exit 1
