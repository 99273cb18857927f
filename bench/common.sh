# shellcheck shell=bash
# What the bench scripts share, sourced by them: installing what they lack,
# and folders of varied plans.

# Installs with apt-get (as root) whichever of the packages named is
# missing: a command of the package's name, /usr/bin/time for time, the
# package itself for a -dev package.
install_missing() {
  local missing=() need
  for need in "$@"; do
    case "$need" in
      time) [[ -x /usr/bin/time ]] || missing+=(time) ;;
      *-dev) dpkg -s "$need" >/dev/null 2>&1 || missing+=("$need") ;;
      *) command -v "$need" >/dev/null || missing+=("$need") ;;
    esac
  done
  if ((${#missing[@]})); then
    apt-get update
    apt-get install -y "${missing[@]}"
  fi
}

# Writes count plans under root, one folder each: the sample plan with
# varied cost, savings, rates and children. The folders are root/NNNNN, or
# with firms set to 1, root/firm F/plan NNNNN in ten firms, names with
# blanks as a real tree has.
make_plans() {
  local root="$1" count="$2" firms="${3:-0}"
  awk -v plans="$count" -v root="$root" -v firms="$firms" 'BEGIN {
    for (i = 0; i < plans; i++) {
      dir = firms ? sprintf("%s/firm %d/plan %05d", root, i % 10, i) : sprintf("%s/%05d", root, i)
      system("mkdir -p \"" dir "\"")
      file = dir "/CALINPT.DAT"
      printf "2027\n%d\n%d\n%d\n100\n%03d\n%03d\n%d\n%d\n0\n0\n0\n0\n4\n4\n0\n0\n0\n0\n",
        1 + i % 2, 5000 + (i * 37) % 40000, (i * 101) % 20000, 20 + i % 80, 10 + i % 70,
        i % 10, i % 15 + 1 > file
      close(file)
    }
  }'
}
