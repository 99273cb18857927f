#!/usr/bin/env bash
# The Windows edcalc.exe on a real console: wine gives a Windows program a
# console (its own conhost) only when it starts on a Unix terminal, which the
# Windows test binary cannot make, so this runs edcalc.exe under wine on a
# pseudo-terminal (through script) and checks what the terminal shows.
# Usage: console_on_wine.sh EDCALC_EXE WINE PLAN
set -euo pipefail
exe=$1 wine=$2 plan=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$plan" "$work/CALINPT.DAT"
cd "$work"

# wine's console draws the screen with its own cursor and erase sequences:
# take those out (a blank is drawn as erase-to-end, then one step right), and
# the CRs of the console's and the terminal's line ends.
shown() {
  script -qec "$1" /dev/null </dev/null |
    sed 's/\x1b\[?25[lh]//g; s/\x1b\[K\x1b\[1C/ /g; s/\r//g'
}

# The line is written in the console's own colours and then its cells are
# coloured. wine's console draws the screen as it changes, when it gets to
# it: the text as it comes (or not, when the colours come first), then
# again, from the start of the row, in bright white (97) on blue (44), and
# the terminal's own colours again after the line end (or not, when the run
# ends first). What counts is the last drawing of the line.
text='. . . . Performing Education Calculations'
highlighted=$'\e[97m\e[44m'"$text"$'\n'
plain="$text"$'\n'
failed=0
check() {
  local name=$1 command=$2 expected=$3 got
  rm -f EDOUT2.DAT
  got=$(shown "$command"; echo x)
  got=${got%x}
  got=${got%$'\e[m'}
  [[ $got == "$text"$'\e[97m'* ]] && got=${got#"$text"}
  if [[ $got != "$expected" ]]; then
    printf 'FAILED %s: the console showed\n' "$name"; printf '%s' "$got" | od -c | head -20
    failed=1
  elif [[ ! -s EDOUT2.DAT ]]; then
    printf 'FAILED %s: no EDOUT2.DAT\n' "$name"; failed=1
  else
    printf 'ok %s\n' "$name"
  fi
}
check "NO_COLOR unset" "env -u NO_COLOR '$wine' '$exe'" "$highlighted"
check "NO_COLOR empty" "env NO_COLOR= '$wine' '$exe'" "$highlighted"
check "NO_COLOR set" "env NO_COLOR=1 '$wine' '$exe'" "$plain"
exit "$failed"
