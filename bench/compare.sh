#!/usr/bin/env bash
# Times whole conversions: tarnwick against netpbm's ilbmtoppm and ppmtoilbm
# and ffmpeg, with cp of a file of the output's (or, for encoding, the
# input's) size as the physical anchor. Builds Release in build-bench/,
# makes its test files with Tarnwick's own code, and installs netpbm and
# ffmpeg from Debian when they are missing. The first table ends with an
# encode of an image four times as wide, against cp alone. A second table
# times a 64x64 decode as 100 whole processes against ilbmtoppm, and a
# batch of 1000 small files on one job against cp -r of its output. Last,
# bench/png_compare.sh times PNG export and import in a run of its own.
#
#   bench/compare.sh [RUNS] [SIZE]     defaults: 7 runs, 4096 (a 4096x4096 image)
#
# TARNWICK=PATH times another build of the host (with its add-on and its PNG
# module beside it) in the same way, to compare before and after a change.
# TARNWICK_BEFORE=PATH times such a build beside this one, taking turns with
# it in the decode cases, and adds a table of the two.
#
# Each command runs once untimed, then RUNS times, the commands of one case
# taking turns (A B C A B C ...) so that a drifting machine drifts for all
# of them alike; the table shows the medians. The files live in a fresh
# directory under $BENCH_DIR (default /dev/shm, so that the disk takes no
# part, or build-bench/ when /dev/shm is too small), removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

runs=${1:-7}
size=${2:-4096}

scripts/install-deps libbenchmark-dev ffmpeg netpbm
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BENCHMARKS=ON >/dev/null
cmake --build build-bench -j "$(nproc)" >/dev/null

bin=$PWD/build-bench
# About 100 bytes a pixel of the larger image, for its files and outputs.
needKiB=$(((2 * size) * (2 * size) * 100 / 1024))
place=${BENCH_DIR:-/dev/shm}
if [[ -z ${BENCH_DIR:-} ]] && { [[ ! -w /dev/shm ]] || (($(df -Pk /dev/shm | awk 'NR == 2 { print $4 }') < needKiB)); }; then
    place=$PWD/build-bench
fi
work=$(mktemp -d "$place/tarnwick-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$bin/tarnwick_make_images" "$work" "$size" "$size"
cd "$work"

# time_once, median, run_case and ratio: the timing of whole processes.
# shellcheck source=bench/timing.sh
source "$repo/bench/timing.sh"

tarnwick=${TARNWICK:-$bin/tarnwick}
before=${TARNWICK_BEFORE:-}
repeat=
decode_case() { # NAME INPUT
    local name=$1 input=$2
    "$tarnwick" convert "$input" "$name.anchor.bits"
    local -a others=()
    if [[ -n $before ]]; then
        "$before" convert "$input" "$name.before.check.bits"
        cmp -s "$name.anchor.bits" "$name.before.check.bits" || {
            echo "compare.sh: $before decodes $input to other bytes" >&2
            exit 1
        }
        rm -f "$name.before.check.bits"
        others=("before|$name.before.bits|$before convert $input $name.before.bits")
    fi
    run_case "$name" \
        "tarnwick|$name.bits|$tarnwick convert $input $name.bits" \
        "cp|$name.copy|cp $name.anchor.bits $name.copy" \
        "ilbmtoppm|$name.ppm|> ilbmtoppm $input" \
        "ffmpeg|$name.raw|ffmpeg -v error -y -i $input -f rawvideo -pix_fmt bgra $name.raw" \
        "${others[@]}"
}
encode_case() { # NAME INPUT_BITS INPUT_PPM PPMTOILBM_OPTIONS
    local name=$1 bits=$2 ppm=$3 options=$4
    run_case "$name" \
        "tarnwick|$name.iff|$tarnwick convert $bits $name.iff" \
        "cp|$name.copy|cp $bits $name.copy" \
        "ppmtoilbm|$name.netpbm.iff|> ppmtoilbm $options $ppm"
}

decode_case decode24 photo24.iff
decode_case decode8 palette8.iff
decode_case decodeham6 ham6.iff
encode_case encode24 photo24.bits photo24.ppm -24force
encode_case encode8 photo8.bits photo8.ppm "-fixplanes 8"

# A wide image, four times the width: at 16384 pixels its plane rows are
# 2 KiB each, the width where plane rows side by side share cache sets. Its
# ILBM must hold the PPM's pixels; against cp alone, as the image is large.
mkdir wide
"$bin/tarnwick_make_images" wide $((4 * size)) "$size" >/dev/null
"$tarnwick" convert wide/photo24.bits wide.check.iff
ilbmtoppm wide.check.iff | cmp -s - wide/photo24.ppm || {
    echo "compare.sh: the wide ILBM does not hold the bitmap's pixels" >&2
    exit 1
}
rm -f wide.check.iff wide/*.ppm wide/*.iff
run_case encodewide \
    "tarnwick|encodewide.iff|$tarnwick convert wide/photo24.bits encodewide.iff" \
    "cp|encodewide.copy|cp wide/photo24.bits encodewide.copy"
rm -rf wide encodewide.iff encodewide.copy

# Small files: a 64x64 decode as a whole process, 100 runs a sample.
mkdir small
"$bin/tarnwick_make_images" small 64 64 >/dev/null
"$tarnwick" convert small/photo24.iff small.check.bits
repeat=100
run_case small \
    "tarnwick|small.bits|$tarnwick convert small/photo24.iff small.bits" \
    "ilbmtoppm|small.ppm|> ilbmtoppm small/photo24.iff"
repeat=

# A batch of 1000 files of 320x256 on one job, against cp -r of its output.
mkdir -p batch/in
"$bin/tarnwick_make_images" batch 320 256 >/dev/null
for ((index = 0; index < 1000; ++index)); do
    cp batch/photo24.iff "batch/in/$(printf 'image%04d' "$index").iff"
done
"$tarnwick" convert -t batch.anchor --to bits --jobs 1 batch/in/*.iff >/dev/null
(($(find batch.anchor -name '*.bits' | wc -l) == 1000)) || {
    echo "compare.sh: the batch did not convert every file" >&2
    exit 1
}
run_case batch \
    "tarnwick|batch.out|$tarnwick convert -t batch.out --to bits --jobs 1 batch/in/*.iff" \
    "cp|batch.copy|cp -r batch.anchor batch.copy"

echo
echo "Tarnwick whole-process comparison, ${size}x${size}, median of $runs runs ($(nproc) cores)"
format='%-34s %9s %7s %6s %9s %9s %9s %7s %8s\n'
printf "$format" case tarnwick cp tw/cp netpbm netpbm/tw ffmpeg ff/tw "tw RSS"
printf "$format" "" ms ms "" ms "" ms "" KiB
row() { # NAME TITLE NETPBM|- [FFMPEG]
    local name=$1 title=$2 other=$3 ffmpeg=${4:-}
    local tw=${wall[$name/tarnwick]} cp=${wall[$name/cp]}
    local ot="-" otr="-" ff="-" ffr="-"
    if [[ $other != - ]]; then
        ot=${wall[$name/$other]}
        otr=$(ratio "$ot" "$tw")
        title+=" ($other)"
    fi
    if [[ -n $ffmpeg ]]; then
        ff=${wall[$name/ffmpeg]}
        ffr=$(ratio "$ff" "$tw")
    fi
    printf "$format" "$title" "$tw" "$cp" "$(ratio "$tw" "$cp")" "$ot" "$otr" \
        "$ff" "$ffr" "${rss[$name/tarnwick]}"
}
row decode24 "decode 24 planes" ilbmtoppm ffmpeg
row decode8 "decode 8-plane palette" ilbmtoppm ffmpeg
row decodeham6 "decode HAM6" ilbmtoppm ffmpeg
row encode24 "encode 24 planes" ppmtoilbm
row encode8 "encode 8 planes" ppmtoilbm
row encodewide "encode 24 planes, $((4 * size))x$size" -
echo "tw/cp: tarnwick's time over cp's (decoding: cp of the output; encoding: cp of the input)."
echo "netpbm/tw, ff/tw: how many times longer netpbm and ffmpeg take than tarnwick."
echo "Every decoded image is ${size}x${size} B_RGB32, so the decode rows compare per output byte too."
if [[ -n $before ]]; then
    echo
    echo "Against $before, taking turns in the same runs"
    format3='%-34s %9s %9s %7s %7s %8s %8s\n'
    printf "$format3" case tarnwick before tw/cp bf/cp tw/bf "tw RSS"
    for entry in "decode24|decode 24 planes" "decode8|decode 8-plane palette" "decodeham6|decode HAM6"; do
        name=${entry%%|*}
        printf "$format3" "${entry#*|}" "${wall[$name/tarnwick]}" "${wall[$name/before]}" \
            "$(ratio "${wall[$name/tarnwick]}" "${wall[$name/cp]}")" \
            "$(ratio "${wall[$name/before]}" "${wall[$name/cp]}")" \
            "$(ratio "${wall[$name/tarnwick]}" "${wall[$name/before]}")" "${rss[$name/tarnwick]}"
    done
fi

echo
format2='%-40s %9s %9s %8s %9s\n'
printf "$format2" case tarnwick peer tw/peer "tw RSS"
printf "$format2" "" ms ms "" KiB
row2() { # NAME TITLE PEER
    local name=$1 title=$2 peer=$3
    local tw=${wall[$name/tarnwick]} ot=${wall[$name/$peer]}
    printf "$format2" "$title ($peer)" "$tw" "$ot" "$(ratio "$tw" "$ot")" "${rss[$name/tarnwick]}"
}
row2 small "64x64 decode x100 processes" ilbmtoppm
row2 batch "batch --jobs 1, 1000 x 320x256 -> .bits" cp

# Peak memory must not grow with the image: the same conversions once more
# on an image four times the area.
big=$((size * 2))
if ((big <= 65535)); then
    mkdir big
    "$bin/tarnwick_make_images" big "$big" "$big"
    read -r _ decode_rss _ < <(time_once big/out.bits "$tarnwick" convert big/photo24.iff big/out.bits)
    rm -f big/out.bits
    read -r _ encode_rss _ < <(time_once big/out.iff "$tarnwick" convert big/photo24.bits big/out.iff)
    echo "peak RSS at ${big}x${big}: decode 24 planes $decode_rss KiB, encode 24 planes $encode_rss KiB"
    rm -rf big
fi

# PNG export and import, in a run of their own (bench/png_compare.sh).
cd "$repo"
TARNWICK=$tarnwick bench/png_compare.sh "$runs" "$size"
