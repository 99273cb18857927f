#!/bin/sh
# edcalc-slice.sh: runs slice K of N of a list of plans, one edcalc a
# folder, and records each folder's exit status.
#
#   sh edcalc-slice.sh K N LIST DIR
#
# LIST is the output of `find plans -name CALINPT.DAT -print0`, as it is.
# Slice K of N (K from 1 to N) is `split -t '\0' -n r/K/N LIST`: name i of
# the list (from 0) is in slice i mod N + 1, so every name is in exactly
# one slice, and a slice past the last name is empty. Each name's folder is
# run as `edcalc -C FOLDER`, as many at once as SLURM_CPUS_PER_TASK says (1
# when it is unset). As each run ends, DIR/K.status (DIR made if need be)
# gets the record "STATUS<tab>NAME<NUL>" and the same is printed as a line;
# a second run of the slice (a requeue) appends, so a name's last record
# is its latest. A line on standard error sums up.
# Exits 0 when every folder's run exited 0; 1 when one did not or was not
# recorded; 64 for wrong arguments; 66 when LIST cannot be read; 73 when
# DIR/K.status cannot be created.
# Needs GNU split (-t, -n r/K/N) and GNU xargs (-0, -r, -P).
set -u
me=edcalc-slice.sh

usage() {
  printf '%s: %s\nusage: sh edcalc-slice.sh K N LIST DIR\n' "$me" "$1" >&2
  exit 64
}

# True for a whole number written without a leading 0 (which sh's
# arithmetic would read as octal).
whole() {
  case $1 in '' | *[!0-9]* | 0?*) return 1 ;; esac
}

[ $# -eq 4 ] || usage "expected 4 arguments, found $#"
k=$1 n=$2 list=$3 dir=$4
whole "$n" && [ "$n" -ge 1 ] || usage "N must be a whole number from 1, found \"$n\""
whole "$k" && [ "$k" -ge 1 ] && [ "$k" -le "$n" ] || usage "K must be a whole number from 1 to N ($n), found \"$k\""
jobs=${SLURM_CPUS_PER_TASK:-1}
whole "$jobs" && [ "$jobs" -ge 1 ] || usage "SLURM_CPUS_PER_TASK must be a whole number from 1, found \"$jobs\""
if [ ! -f "$list" ] || [ ! -r "$list" ]; then
  printf '%s: cannot read the list %s in %s\n' "$me" "$list" "$(pwd)" >&2
  exit 66
fi
status=$dir/$k.status
if ! mkdir -p -- "$dir" || ! : >>"$status"; then
  printf '%s: cannot create %s in %s\n' "$me" "$status" "$(pwd)" >&2
  exit 73
fi

# A record cut short by an earlier run killed as it wrote gets its NUL, so
# that it takes no name of this run's with it; this run's records begin
# where the file ends then.
if [ -s "$status" ] && [ "$(tail -c 1 -- "$status" | tr '\0' x)" != x ]; then
  printf '\0' >>"$status"
fi
before=$(wc -c <"$status")
# The slice's names as split gives them (the list's last may lack its NUL).
names=$(split -t '\0' -n "r/$k/$n" -- "$list" | tr '\n\0' ' \n' | awk 'END { print NR }')

# Each name in a shell of its own that notes the status and exits 0 (1
# only when the record cannot be written), since xargs stops starting runs
# once one exits 255 or is ended by a signal. The records go, one write
# each, to the status file through the one descriptor xargs was given;
# descriptor 3 is this script's standard output.
split -t '\0' -n "r/$k/$n" -- "$list" |
  xargs -0 -r -n 1 -P "$jobs" sh -c '
    edcalc -C "${1%/*}" >/dev/null
    s=$?
    printf "%s\t%s\0" "$s" "$1" || exit 1
    printf "%s\t%s\n" "$s" "$1" >&3
    exit 0
  ' sh 3>&1 >>"$status"
ran=$?

# This run's records: one for each name, and which of them failed.
records=$(tail -c "+$((before + 1))" "$status" | tr -cd '\0' | wc -c)
failed=$(tail -c "+$((before + 1))" "$status" | tr '\n\0' ' \n' | grep -c -v "^0	")
printf '%s: slice %s of %s of %s: %s names, %s recorded, %s failed\n' \
  "$me" "$k" "$n" "$list" "$names" "$((records))" "$failed" >&2
if [ "$ran" -ne 0 ]; then
  printf '%s: xargs exited %s: a run could not be started or recorded\n' "$me" "$ran" >&2
fi
[ "$ran" -eq 0 ] && [ "$((records))" -eq "$names" ] && [ "$failed" -eq 0 ]
