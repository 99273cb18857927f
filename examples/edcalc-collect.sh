#!/bin/sh
# edcalc-collect.sh: the folders of a list whose run failed or that no
# task reported, and the list of them to run again.
#
#   sh edcalc-collect.sh LIST RERUN DIR...
#
# Reads LIST (NUL-separated paths to CALINPT.DAT, as edcalc-slice.sh takes
# it) and the records of every DIR/*.status that edcalc-slice.sh wrote,
# the DIRs in the order given, and takes each name's last record (a
# requeue's or a rerun's). Prints, in LIST's order, "STATUS<tab>NAME" for
# each name whose last status is not 0 and "not run<tab>NAME" for each that
# has none (a task past its time limit, cancelled, or on a lost node), and
# writes those names to RERUN in LIST's format, so that the same
# submission over RERUN runs only them. A line on standard error sums up.
# Exits 0 when every name ran and exited 0; 1 when one did not; 64 for
# wrong arguments; 66 when LIST cannot be read; 73 when RERUN cannot be
# written. Needs GNU sed (-z).
set -u
me=edcalc-collect.sh
tab=$(printf '\t')

if [ $# -lt 3 ]; then
  printf '%s: expected at least 3 arguments, found %s\nusage: sh edcalc-collect.sh LIST RERUN DIR...\n' "$me" "$#" >&2
  exit 64
fi
list=$1 rerun=$2
shift 2
if [ ! -f "$list" ] || [ ! -r "$list" ]; then
  printf '%s: cannot read the list %s in %s\n' "$me" "$list" "$(pwd)" >&2
  exit 66
fi

# A name on one line whatever it holds: each backslash as \b, each line
# end as \n. Decoded \n first: every backslash left then begins a pair.
encode='s/\\/\\b/g; s/\n/\\n/g'
decode='s/\\n/\n/g; s/\\b/\\/g'

# LIST's names, each a line after "L<tab>", then every record, each a line
# after "S<tab>"; blank lines between them mean nothing.
lines() {
  sed -z "$encode; s/^/L$tab/" -- "$list" | tr '\0' '\n'
  echo
  for dir; do
    if [ ! -d "$dir" ]; then
      printf '%s: %s: no such folder\n' "$me" "$dir" >&2
      continue
    fi
    for file in "$dir"/*.status; do
      [ -f "$file" ] || continue
      # A record is whole only with its NUL: a last one without (a write
      # cut short) is left out.
      cut=
      if [ -s "$file" ] && [ "$(tail -c 1 -- "$file" | tr '\0' x)" != x ]; then
        printf '%s: %s: its last record is cut short and left out\n' "$me" "$file" >&2
        cut='$d;'
      fi
      sed -z "$cut $encode; s/^/S$tab/" -- "$file" | tr '\0' '\n'
      echo
    done
  done
}

# The names whose last record is not 0 or who have none, in LIST's order,
# each listed once, as "STATUS<tab>NAME" encoded.
listed=$(lines "$@" | awk -v me="$me" '
  /^L\t./ {
    name = substr($0, 3)
    if (!(name in known)) { known[name]; order[++names] = name }
    next
  }
  /^S\t/ {
    rest = substr($0, 3)
    at = index(rest, "\t")
    status = substr(rest, 1, at - 1)
    if (status ~ /^[0-9]+$/) last[substr(rest, at + 1)] = status
    next
  }
  END {
    for (i = 1; i <= names; i++) {
      name = order[i]
      if (!(name in last)) { print "not run\t" name; ++notRun }
      else if (last[name] != "0") { print last[name] "\t" name; ++failed }
    }
    printf "%s: %d names: %d ran and exited 0, %d failed, %d not run\n",
      me, names, names - failed - notRun, failed, notRun | "cat >&2"
  }')

# RERUN whole or not at all: written beside it, then renamed over it.
if [ -n "$listed" ]; then
  printf '%s\n' "$listed" | sed "s/^[^$tab]*$tab//" | tr '\n' '\0' | sed -z "$decode"
fi >"$rerun.new" && mv -f -- "$rerun.new" "$rerun" || {
  printf '%s: cannot write %s in %s\n' "$me" "$rerun" "$(pwd)" >&2
  exit 73
}
[ -n "$listed" ] || exit 0
printf '%s\n' "$listed" | sed "$decode"
exit 1
