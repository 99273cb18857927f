#!/usr/bin/env bash
# The same figures on every Debian release architecture and on riscv64:
# builds edcalc alone (static, without the tests) with Debian's compiler for
# each, as a plain configure with that compiler does, runs it on every plan
# of tests/data/ and compares each results file with the expected one, byte
# for byte. amd64 and i386 programs run natively where the machine can run
# them, every other one under its qemu-<arch>-static.
#
# Usage: tests/architectures.sh [architecture...] (all of them by default).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD/build/architectures"
jobs="$(nproc)"

# Debian architecture, GNU triplet of its cross compiler, the emulator.
targets=(
  amd64:x86_64-linux-gnu:qemu-x86_64-static
  arm64:aarch64-linux-gnu:qemu-aarch64-static
  armel:arm-linux-gnueabi:qemu-arm-static
  armhf:arm-linux-gnueabihf:qemu-arm-static
  i386:i686-linux-gnu:qemu-i386-static
  mips64el:mips64el-linux-gnuabi64:qemu-mips64el-static
  mipsel:mipsel-linux-gnu:qemu-mipsel-static
  ppc64el:powerpc64le-linux-gnu:qemu-ppc64le-static
  s390x:s390x-linux-gnu:qemu-s390x-static
  riscv64:riscv64-linux-gnu:qemu-riscv64-static
)
if (($#)); then
  chosen=()
  for arch in "$@"; do
    match=""
    for target in "${targets[@]}"; do [[ ${target%%:*} == "$arch" ]] && match="$target"; done
    [[ -n $match ]] || { echo "unknown architecture $arch" >&2; exit 2; }
    chosen+=("$match")
  done
  targets=("${chosen[@]}")
fi

# All the builds at once, each with its share of the processors: a build of
# the program alone is a score of files, too few to keep many busy.
per_build=$(((jobs + ${#targets[@]} - 1) / ${#targets[@]}))

# Builds edcalc for one architecture and runs it on every plan; its output
# goes to the architecture's log, its verdict to its status file.
check() {
  local arch="$1" triplet="$2" emulator="$3"
  local dir="$root/$arch"
  rm -rf "$dir" && mkdir -p "$dir"
  exec >"$dir/log" 2>&1
  CXX="$triplet-g++" cmake -S . -B "$dir/build" -DCMAKE_BUILD_TYPE=Release \
    -DEDCALC_STATIC=ON -DEDCALC_TESTS=OFF -DEDCALC_WERROR=ON
  cmake --build "$dir/build" --target edcalc --parallel "$per_build"
  local program="$dir/build/edcalc"
  local runner=("$emulator")
  # A program of the machine's own processor family starts directly when
  # the kernel runs it (an x86-64 kernel may run 32-bit x86 programs).
  if [[ $arch == amd64 || $arch == i386 ]] && "$program" --version >/dev/null 2>&1; then runner=(); fi
  echo "running ${runner[*]:-natively}"
  local plan name differ=0 count=0
  for plan in tests/data/*.plan; do
    name="$(basename "$plan" .plan)"
    mkdir -p "$dir/runs/$name"
    cp "$plan" "$dir/runs/$name/CALINPT.DAT"
    if ! (cd "$dir/runs/$name" && "${runner[@]}" "$program" >stdout 2>stderr); then
      echo "$name: edcalc failed"; cat "$dir/runs/$name/stderr"; differ=1
    elif ! diff "tests/data/$name.expected" "$dir/runs/$name/EDOUT2.DAT"; then
      echo "$name: EDOUT2.DAT differs from tests/data/$name.expected"; differ=1
    fi
    count=$((count + 1))
  done
  if ((differ)); then echo "differs" >"$dir/status"; else echo "same on $count plans" >"$dir/status"; fi
}

pids=()
for target in "${targets[@]}"; do
  IFS=: read -r arch triplet emulator <<<"$target"
  check "$arch" "$triplet" "$emulator" &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  arch="${targets[$i]%%:*}"
  wait "${pids[$i]}" || true
  status="$(cat "$root/$arch/status" 2>/dev/null || echo "build failed")"
  printf '%-9s %s\n' "$arch" "$status"
  if [[ $status != same* ]]; then
    failed=1
    cat "$root/$arch/log"
  fi
done
exit "$failed"
