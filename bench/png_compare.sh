#!/usr/bin/env bash
# Times PNG export and import as whole processes, in one interleaved run:
# ILBM to PNG against netpbm's pnmtopng of the same pixels (libpng at
# zlib's default level) and against cp of the PNG, for a photograph, a
# HAM6 picture and an 8-plane palette picture, with the files' sizes and
# each command's processor time; the photograph also at --png-level fast
# and best; and PNG to a 24-plane ILBM against cp of the ILBM. Every PNG
# is checked first: it must convert back to the bitmap that the ILBM
# decodes to, and the ILBM made of the PNG must hold the same pixels.
#
#   bench/png_compare.sh [RUNS] [SIZE]     defaults: 7 runs, 4096 x 4096
#   taskset -c 0,1 bench/png_compare.sh    the same on two processors
#
# TARNWICK=PATH times another build of the host. The files live in a fresh
# directory under $BENCH_DIR (default /dev/shm), removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

runs=${1:-7}
size=${2:-4096}

scripts/install-deps libbenchmark-dev netpbm
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BENCHMARKS=ON >/dev/null
cmake --build build-bench -j "$(nproc)" >/dev/null

bin=$PWD/build-bench
tarnwick=${TARNWICK:-$bin/tarnwick}
work=$(mktemp -d "${BENCH_DIR:-/dev/shm}/tarnwick-png-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$bin/tarnwick_make_images" "$work" "$size" "$size" >/dev/null
cd "$work"
repeat=
# shellcheck source=bench/timing.sh
source "$repo/bench/timing.sh"

fail() {
    echo "png_compare.sh: $*" >&2
    exit 1
}

# The bytes of a PNG's zlib stream, and those of zlib's level 6 of the
# same filtered rows in one stream, as libpng would deflate them: what
# ISA-L and the bands cost, with the filters and the palette's order left
# as they are.
stream_bytes() {
    python3 - "$1" <<'PYTHON'
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
at, stream = 8, b''
while at < len(data):
    length, = struct.unpack('>I', data[at:at + 4])
    if data[at + 4:at + 8] == b'IDAT':
        stream += data[at + 8:at + 8 + length]
    at += 12 + length
rows = zlib.decompress(stream)
# libpng's choice: Z_FILTERED where the rows are filtered, the default
# strategy where every row's filter is None.
width, height = struct.unpack('>II', data[16:24])
stride = len(rows) // height
filtered = any(rows[y * stride] != 0 for y in range(height))
deflater = zlib.compressobj(6, zlib.DEFLATED, 15, 8,
                            zlib.Z_FILTERED if filtered else zlib.Z_DEFAULT_STRATEGY)
print(len(stream), len(deflater.compress(rows) + deflater.flush()))
PYTHON
}

# Each picture's PNG, checked against the PNG of the bitmap that the ILBM
# decodes to, both decoded by libpng, and the PPM of its pixels for
# pnmtopng.
for picture in photo24 ham6 palette8; do
    "$tarnwick" convert "$picture.iff" "$picture.bits"
    "$tarnwick" convert "$picture.bits" "$picture.bits.png"
    "$tarnwick" convert "$picture.iff" "$picture.png"
    pngtopnm "$picture.png" 2>/dev/null >"$picture.png.ppm"
    pngtopnm "$picture.bits.png" 2>/dev/null | cmp -s - "$picture.png.ppm" \
        || fail "$picture.png does not hold the ILBM's pixels"
done
pngtopnm photo24.png | cmp -s - <(ilbmtoppm photo24.iff 2>/dev/null) \
    || fail "photo24.png does not decode to ilbmtoppm's pixels"
"$tarnwick" convert photo24.png photo24.back.iff
cmp -s <(ilbmtoppm photo24.back.iff 2>/dev/null) <(ilbmtoppm photo24.iff 2>/dev/null) \
    || fail "the ILBM made of photo24.png does not hold its pixels"
for level in fast best; do
    "$tarnwick" convert --png-level "$level" photo24.iff "photo24.$level.png"
    pngtopnm "photo24.$level.png" 2>/dev/null | cmp -s - photo24.png.ppm \
        || fail "--png-level $level loses pixels"
done

for picture in photo24 ham6 palette8; do
    others=()
    if [[ $picture == photo24 ]]; then
        others=("fast|$picture.out.fast.png|$tarnwick convert --png-level fast $picture.iff $picture.out.fast.png"
            "best|$picture.out.best.png|$tarnwick convert --png-level best $picture.iff $picture.out.best.png")
    fi
    run_case "$picture" \
        "tarnwick|$picture.out.png|$tarnwick convert $picture.iff $picture.out.png" \
        "pnmtopng|$picture.netpbm.png|> pnmtopng $picture.png.ppm" \
        "cp|$picture.copy.png|cp $picture.png $picture.copy.png" \
        "${others[@]}"
done
run_case pngilbm \
    "tarnwick|photo24.out.iff|$tarnwick convert photo24.png photo24.out.iff" \
    "cp|photo24.copy.iff|cp photo24.back.iff photo24.copy.iff"

cores=$(taskset -pc $$ 2>/dev/null | awk -F': ' '{ print $2 }')
echo
echo "Tarnwick PNG comparison, ${size}x${size}, median of $runs runs ($(nproc) cores: ${cores:-all})"
format='%-34s %8s %8s %8s %8s %7s %7s %10s %10s %6s %6s\n'
printf "$format" case tarnwick "tw cpu" peer "peer cpu" cp tw/cp "tw bytes" "peer bytes" /peer /z6
printf "$format" "" ms ms ms ms ms "" "" "" "" ""
png_row() { # NAME TITLE LABEL OUTPUT
    local name=$1 title=$2 label=$3 output=$4
    local tw=${wall[$name/$label]} streams
    streams=$(stream_bytes "$output")
    printf "$format" "$title" "$tw" "${cpu[$name/$label]}" "${wall[$name/pnmtopng]}" \
        "${cpu[$name/pnmtopng]}" "${wall[$name/cp]}" "$(ratio "$tw" "${wall[$name/cp]}")" \
        "$(stat -c %s "$output")" "$(stat -c %s "$name.netpbm.png")" \
        "$(ratio "$(stat -c %s "$output")" "$(stat -c %s "$name.netpbm.png")")" \
        "$(ratio ${streams% *} ${streams#* })"
}
png_row photo24 "ILBM -> PNG, photo, 24 planes" tarnwick photo24.out.png
png_row photo24 "  --png-level fast" fast photo24.out.fast.png
png_row photo24 "  --png-level best" best photo24.out.best.png
png_row ham6 "ILBM -> PNG, HAM6" tarnwick ham6.out.png
png_row palette8 "ILBM -> PNG, 8-plane palette" tarnwick palette8.out.png
printf "$format" "PNG -> ILBM, 24 planes" "${wall[pngilbm/tarnwick]}" \
    "${cpu[pngilbm/tarnwick]}" - - "${wall[pngilbm/cp]}" \
    "$(ratio "${wall[pngilbm/tarnwick]}" "${wall[pngilbm/cp]}")" "$(stat -c %s photo24.out.iff)" - - -
echo "peer: pnmtopng of the same pixels (libpng, zlib's level 6; it may merge a palette's equal"
echo "colours); cp: of the PNG, or for PNG -> ILBM of the ILBM; cpu: user and system time;"
echo "/peer: tarnwick's bytes over pnmtopng's; /z6: its zlib stream over zlib's level 6 of the"
echo "same filtered rows in one stream."
