#!/bin/sh
# edcalc-slices.sbatch: a task of a Slurm job array, which runs slice
# SLURM_ARRAY_TASK_ID + 1 of N of LIST with edcalc-slice.sh, its statuses
# in OUT/<the array's job id>/.
#
#   sbatch --array=0-<N-1>%M -c C edcalc-slices.sbatch N [LIST [OUT]]
#
# LIST is plans.list and OUT is out unless given. Submit from the folder
# that holds LIST, the tree it names and edcalc-slice.sh, on the file
# system the nodes share: sbatch runs a copy of this file, so nothing is
# found relative to it. N is given, never taken from
# SLURM_ARRAY_TASK_COUNT, which a partial rerun (--array=3,7) makes 2.
# Exits as edcalc-slice.sh does; 64 for wrong arguments or an index at or
# past N, 66 when the job runs away from LIST.
#SBATCH --job-name=edcalc-slices
#SBATCH --output=edcalc-slices-%A_%a.out
me=edcalc-slices.sbatch
n=${1-} list=${2-plans.list} out=${3-out}
case $n in '' | *[!0-9]* | 0*)
  printf '%s: the first argument must be N, the number of slices, from 1; found "%s"\n' "$me" "$n" >&2
  exit 64 ;;
esac
# The task's index and the array's job id. PBS's or SGE's would be one line
# each: id=$PBS_ARRAY_INDEX job=$PBS_ARRAY_ID, or, as SGE counts from 1,
# id=$((SGE_TASK_ID - 1)) job=$JOB_ID.
id=${SLURM_ARRAY_TASK_ID-} job=${SLURM_ARRAY_JOB_ID-}
case $id in '' | *[!0-9]* | 0?*)
  printf '%s: not a task of a job array: SLURM_ARRAY_TASK_ID is "%s"\n' "$me" "$id" >&2
  exit 64 ;;
esac
if [ -z "$job" ]; then
  printf '%s: not a task of a job array: SLURM_ARRAY_JOB_ID is unset\n' "$me" >&2
  exit 64
fi
if [ "$id" -ge "$n" ]; then
  printf '%s: task %s is at or past N (%s): the array is --array=0-%s\n' "$me" "$id" "$n" "$((n - 1))" >&2
  exit 64
fi
# Slurm runs a job in a temporary folder when it cannot enter the folder
# it was submitted from; there the list is not.
if [ ! -f "$list" ] || [ ! -f edcalc-slice.sh ]; then
  printf '%s: %s or edcalc-slice.sh is not in %s, where the job runs: submit from the folder that holds them, on the shared file system\n' \
    "$me" "$list" "$(pwd)" >&2
  exit 66
fi
exec sh edcalc-slice.sh "$((id + 1))" "$n" "$list" "$out/$job"
