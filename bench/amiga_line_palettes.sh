#!/usr/bin/env bash
# Line palettes against one palette: every palette and Extra-Half-Brite mode
# of `tarnwick convert` and ham8, with and without --line-palettes, and
# --colors sham against ham6 --ocs (its 16 12-bit registers on every line
# against one set of them), on the images of
# bench/amiga_images.sh (640x512 ones), PSNR as our decoder shows each file
# (tarnwick_amiga_quality quality, by the display's rules; with SSIM) and
# as ilbmtoppm shows it, and median wall seconds of whole processes.
#
#   bench/amiga_line_palettes.sh [RUNS]     default 3 runs
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-3}

scripts/install-deps libbenchmark-dev ffmpeg netpbm bc
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BENCHMARKS=ON >/dev/null
cmake --build build-bench -j "$(nproc)" --target tarnwick tarnwick_amiga_quality >/dev/null
tarnwick=$PWD/build-bench/tarnwick
quality=$PWD/build-bench/tarnwick_amiga_quality

# shellcheck source=amiga_images.sh
source bench/amiga_images.sh
work=$(mktemp -d "${BENCH_DIR:-/dev/shm}/tarnwick-line-palettes-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

images=(mandelbrot-640x512 testsrc2-noise-640x512 smptehdbars-noise-640x512)
make_image mandelbrot-640x512 640x512 mandelbrot
make_image testsrc2-noise-640x512 640x512 testsrc2 noise=alls=24:allf=t
make_image smptehdbars-noise-640x512 640x512 smptehdbars "noise=alls=16:allf=t,gblur=sigma=1.5"
for image in "${images[@]}"; do
    ffmpeg -v error -y -i "$image.ppm" "$image.png"
done

modes=(palette4 palette5 palette8 palette5-ocs ehb ehb-ocs ham8 ham6-ocs/sham)
mode_options() { # MODE
    case $1 in
    palette4) echo "--colors palette --planes 4" ;;
    palette5) echo "--colors palette --planes 5" ;;
    palette8) echo "--colors palette --planes 8" ;;
    palette5-ocs) echo "--colors palette --planes 5 --ocs" ;;
    ehb) echo "--colors ehb" ;;
    ehb-ocs) echo "--colors ehb --ocs" ;;
    ham8) echo "--colors ham8" ;;
    ham6-ocs/sham) echo "--colors ham6 --ocs" ;;
    esac
}
lined_options() { # MODE: the same with line palettes
    case $1 in
    ham6-ocs/sham) echo "--colors sham" ;;
    *) echo "$(mode_options "$1") --line-palettes" ;;
    esac
}
seconds() { # COMMAND...: median wall seconds of RUNS runs
    local run start
    for ((run = 0; run < runs; ++run)); do
        start=$(now)
        "$@" 2>/dev/null
        echo "$(now) - $start" | bc
    done | median
}
shown_by_ilbmtoppm() { # FILE.iff IMAGE
    ilbmtoppm "$1" 2>/dev/null >shown.ppm
    "$quality" ppm-psnr shown.ppm "$2.ppm"
}

printf '%-26s %-13s %7s %6s %7s %6s   %7s %6s %7s %6s   %6s %6s\n' image mode dB SSIM ilbm s \
    "lines" SSIM ilbm s gain "ilbm"
for image in "${images[@]}"; do
    for mode in "${modes[@]}"; do
        # shellcheck disable=SC2046
        plain_s=$(seconds "$tarnwick" convert $(mode_options "$mode") "$image.png" plain.iff)
        # shellcheck disable=SC2046
        lines_s=$(seconds "$tarnwick" convert $(lined_options "$mode") "$image.png" lines.iff)
        read -r plain plain_ssim <<<"$("$quality" quality plain.iff "$image.ppm")"
        read -r lines lines_ssim <<<"$("$quality" quality lines.iff "$image.ppm")"
        plain_ilbm=$(shown_by_ilbmtoppm plain.iff "$image")
        lines_ilbm=$(shown_by_ilbmtoppm lines.iff "$image")
        printf '%-26s %-13s %7.2f %6.4f %7.2f %6.2f   %7.2f %6.4f %7.2f %6.2f   %+6.2f %+6.2f\n' \
            "$image" "$mode" "$plain" "$plain_ssim" "$plain_ilbm" "$plain_s" "$lines" "$lines_ssim" \
            "$lines_ilbm" "$lines_s" \
            "$(echo "$lines - $plain" | bc)" "$(echo "$lines_ilbm - $plain_ilbm" | bc)"
    done
done
