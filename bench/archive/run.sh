#!/usr/bin/env bash
# Packing and extraction speed against the common zip tools, on a tree of
# about 1 GiB in 2000 files and on 50,000 tiny files.
#   bench/archive/run.sh [release build dir]   (default: build-archive-rel)
# Each figure is the best of three warm runs (trees in the page cache);
# peak memory is the maximum resident size reported by /usr/bin/time.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-archive-rel}
if [ ! -x "$build/bin/zel_archive_bench" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELMORA_BENCH=ON -DZELMORA_TESTS=OFF >/dev/null
  cmake --build "$build" -j2 --target zel_archive_bench >/dev/null
fi
bin=$(realpath "$build/bin/zel_archive_bench")
need=()
command -v 7z >/dev/null || need+=(p7zip-full)
command -v bsdtar >/dev/null || need+=(libarchive-tools)
command -v zip >/dev/null || need+=(zip)
command -v unzip >/dev/null || need+=(unzip)
[ -x /usr/bin/time ] || need+=(time)
if [ "${#need[@]}" -gt 0 ]; then
  apt-get update >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y "${need[@]}" >/dev/null
fi

work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/zel-archive-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(1)
# about 1 GiB: 2000 files of 256 KiB to 768 KiB in 40 folders
for i in range(2000):
    d = os.path.join(root, "big", "d%02d" % (i % 40))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%04d.bin" % i), "wb") as f:
        f.write(os.urandom(rnd.randint(256, 768) * 1024))
# 50,000 tiny files of 1 to 2000 bytes in 500 folders
for i in range(50000):
    d = os.path.join(root, "tiny", "d%03d" % (i % 500))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d.txt" % i), "wb") as f:
        f.write(os.urandom(rnd.randint(1, 2000)))
PY
sync

# best of three: "<seconds> <peak KiB>"
measure() {
  local best="" mem=0 setup=$1; shift
  for _ in 1 2 3; do
    eval "$setup"
    sync
    /usr/bin/time -f "%e %M" -o "$work/.time" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    local out t m
    out=$(tail -1 "$work/.time")
    t=${out% *}
    m=${out#* }
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
    [ "$m" -gt "$mem" ] && mem=$m
  done
  echo "$best $mem"
}

printf "%-6s %-8s %-22s %9s %10s %9s\n" tree step tool seconds "peak MiB" "vs ours"
for tree in big tiny; do
  src="$work/$tree"
  size=$(du -sm "$src" | cut -f1)
  files=$(find "$src" -type f | wc -l)
  echo "# $tree: $files files, $size MiB"
  declare -A T M
  # packing: every tool packs the same tree, stored (no compression)
  T[ours]=; read -r T[ours] M[ours] < <(measure "rm -f $work/$tree.zip" "$bin" pack "$src")
  cp "$work/$tree.zip" "$work/ours.zip"
  read -r T[bsdtar] M[bsdtar] < <(measure "rm -f $work/b.zip" sh -c "cd '$src' && bsdtar --format zip --options zip:compression=store -cf '$work/b.zip' .")
  read -r T[7z] M[7z] < <(measure "rm -f $work/s.zip" sh -c "cd '$src' && 7z a -tzip -mx0 -bd '$work/s.zip' . ")
  read -r T[zip] M[zip] < <(measure "rm -f $work/z.zip" sh -c "cd '$src' && zip -0 -r -q '$work/z.zip' .")
  rm -f "$work/$tree.zip" "$work/b.zip" "$work/s.zip" "$work/z.zip"
  for tool in ours bsdtar 7z zip; do
    printf "%-6s %-8s %-22s %9s %10d %9s\n" "$tree" pack "$tool" "${T[$tool]}" $(( ${M[$tool]} / 1024 )) \
      "$(awk "BEGIN{printf \"%.2f\", ${T[$tool]} / ${T[ours]}}")"
  done
  pbest=$(awk "BEGIN{b=${T[bsdtar]}; s=${T[7z]}; print (b<s)?b:s}")
  echo "# $tree pack: faster of bsdtar and 7z takes $(awk "BEGIN{printf \"%.2f\", $pbest / ${T[ours]}}") x our time"

  # extraction: every tool extracts our archive
  x="$work/x"
  read -r T[ours] M[ours] < <(measure "rm -rf $work/ours $work/ours'(2)'" "$bin" extract "$work/ours.zip")
  read -r T[bsdtar] M[bsdtar] < <(measure "rm -rf $x; mkdir $x" bsdtar -xf "$work/ours.zip" -C "$x")
  read -r T[7z] M[7z] < <(measure "rm -rf $x" 7z x -bd -o"$x" "$work/ours.zip")
  read -r T[unzip] M[unzip] < <(measure "rm -rf $x" unzip -q "$work/ours.zip" -d "$x")
  rm -rf "$x" "$work/ours" "$work/ours.zip"
  for tool in ours bsdtar 7z unzip; do
    printf "%-6s %-8s %-22s %9s %10d %9s\n" "$tree" extract "$tool" "${T[$tool]}" $(( ${M[$tool]} / 1024 )) \
      "$(awk "BEGIN{printf \"%.2f\", ${T[$tool]} / ${T[ours]}}")"
  done
  xbest=$(awk "BEGIN{b=${T[bsdtar]}; s=${T[7z]}; print (b<s)?b:s}")
  echo "# $tree extract: faster of bsdtar and 7z takes $(awk "BEGIN{printf \"%.2f\", $xbest / ${T[ours]}}") x our time"
  unset T M
done
