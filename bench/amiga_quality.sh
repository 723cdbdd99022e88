#!/usr/bin/env bash
# Quality and time of Tarnwick's Amiga pictures against netpbm's, PSNR and
# SSIM (8 x 8 windows, RGB averaged, as ffmpeg's ssim filter) computed on the
# pixels that Tarnwick's own decoder gives back (so HAM is judged by our
# decoder's rules for every file, ours and netpbm's alike). A second table
# gives the modes made for the original chipset as it shows them
# (tarnwick:ocsColors).
#
#   bench/amiga_quality.sh [RUNS]     default 3 runs
#
# The images are those of bench/amiga_images.sh. Each image's
# commands take turns RUNS times (ours, then each netpbm pipeline, and
# again), so that a drifting machine drifts for all alike; the table
# shows median seconds. Our seconds are measured inside the program (the
# picture, the ILBM written and read back); netpbm's are whole pipelines
# from the PPM file to the ILBM file. Files live under $BENCH_DIR (default
# /dev/shm) and are removed at the end.
#
# libimagequant runs on OpenMP threads, which spin while they wait; on a
# busy machine OMP_WAIT_POLICY=passive in the environment keeps them from
# taking cores away from the rest.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-3}

scripts/install-deps libbenchmark-dev ffmpeg netpbm
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BENCHMARKS=ON >/dev/null
cmake --build build-bench -j "$(nproc)" --target tarnwick_amiga_quality >/dev/null
quality=$PWD/build-bench/tarnwick_amiga_quality

# shellcheck source=amiga_images.sh
source bench/amiga_images.sh
work=$(mktemp -d "${BENCH_DIR:-/dev/shm}/tarnwick-amiga-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

make_amiga_images

printf '%-28s %-20s %8s %7s %8s   %-20s %8s %7s %8s %7s\n' image ours dB SSIM s peer dB SSIM s \
    "gain dB"
ocs_rows=()
lines_rows=()
for image in "${amiga_images[@]}"; do
    rm -f ours.txt peers.txt
    for ((run = 0; run < runs; ++run)); do
        "$quality" encode "$image.ppm" . >>ours.txt
        for peer in "${peers[@]}"; do
            start=$(now)
            sh -c "$(peer_command "$peer" "$image" "$peer.iff")" 2>/dev/null
            echo "$peer $(echo "$(now) - $start" | bc)" >>peers.txt
        done
    done
    # encode's columns: MODE PSNR MAKE TOTAL SSIM OCS-PSNR OCS-SSIM.
    ours_column() { awk -v m="$1" -v c="$2" '$1 == m { print $c; exit }' ours.txt; }
    ours_quality() { echo "$(ours_column "$1" 2) $(ours_column "$1" 5)"; }
    ours_time() { awk -v m="$1" '$1 == m { print $4 }' ours.txt | median; }
    peer_time() { awk -v m="$1" '$1 == m { print $2 }' peers.txt | median; }
    row() { # OURS PEER "PEER_PSNR PEER_SSIM" PEER_TIME
        local psnr ssim peer_psnr peer_ssim
        read -r psnr ssim <<<"$(ours_quality "$1")"
        read -r peer_psnr peer_ssim <<<"$3"
        printf '%-28s %-20s %8.2f %7.4f %8.3f   %-20s %8.2f %7.4f %8.3f %7.2f\n' "$image" "$1" \
            "$psnr" "$ssim" "$(ours_time "$1")" "$2" "$peer_psnr" "$peer_ssim" "$4" \
            "$(echo "$psnr - $peer_psnr" | bc)"
    }
    declare -A peer_quality
    for peer in "${peers[@]}"; do
        peer_quality[$peer]=$("$quality" quality "$peer.iff" "$image.ppm")
    done
    row palette8 pnmquant256 "${peer_quality[pnmquant256]}" "$(peer_time pnmquant256)"
    row palette8-dither pnmquant256 "${peer_quality[pnmquant256]}" "$(peer_time pnmquant256)"
    row palette5 pnmquant32 "${peer_quality[pnmquant32]}" "$(peer_time pnmquant32)"
    row palette5-ocs pnmquant32 "${peer_quality[pnmquant32]}" "$(peer_time pnmquant32)"
    row palette5-ocs-dither palette5-ocs "$(ours_quality palette5-ocs)" "$(ours_time palette5-ocs)"
    row ehb palette5 "$(ours_quality palette5)" "$(ours_time palette5)"
    row ehb-ocs palette5-ocs "$(ours_quality palette5-ocs)" "$(ours_time palette5-ocs)"
    row ehb-ocs-dither ehb-ocs "$(ours_quality ehb-ocs)" "$(ours_time ehb-ocs)"
    row ham6 hamforce "${peer_quality[hamforce]}" "$(peer_time hamforce)"
    row ham6-ocs hamforce "${peer_quality[hamforce]}" "$(peer_time hamforce)"
    row ham6-dither hamforce "${peer_quality[hamforce]}" "$(peer_time hamforce)"
    row ham6-ocs-dither ham6-ocs "$(ours_quality ham6-ocs)" "$(ours_time ham6-ocs)"
    row ham8 ham8 "${peer_quality[ham8]}" "$(peer_time ham8)"
    # Line palettes against the same mode without them.
    row sham ham6-ocs "$(ours_quality ham6-ocs)" "$(ours_time ham6-ocs)"
    row sham-dither ham6-ocs-dither "$(ours_quality ham6-ocs-dither)" "$(ours_time ham6-ocs-dither)"
    row ham8-lines ham8 "$(ours_quality ham8)" "$(ours_time ham8)"
    unset peer_quality
    # As ilbmtoppm, which reads SHAM and PCHG, shows the same files.
    for mode in ham6-ocs sham ham8 ham8-lines; do
        ilbmtoppm "$mode.iff" >shown.ppm 2>/dev/null
        lines_rows+=("$(printf '%-28s %-20s %8.2f %7.4f' "$image" "$mode" \
            $("$quality" ppm-quality shown.ppm "$image.ppm"))")
    done
    for mode in palette5-ocs palette5-ocs-dither ehb-ocs ehb-ocs-dither ham6-ocs ham6-ocs-dither; do
        ocs_rows+=("$(printf '%-28s %-20s %8.2f %7.4f %8.2f %7.4f' "$image" "$mode" \
            "$(ours_column "$mode" 6)" "$(ours_column "$mode" 7)" "$(ours_column "$mode" 2)" \
            "$(ours_column "$mode" 5)")")
    done
done
echo
echo "The original chipset's modes as OCS/ECS show them, and as AGA, ffmpeg and ilbmtoppm do:"
printf '%-28s %-20s %8s %7s %8s %7s\n' image ours "OCS dB" SSIM "AGA dB" SSIM
printf '%s\n' "${ocs_rows[@]}"
echo
echo "HAM with and without line palettes as ilbmtoppm shows them:"
printf '%-28s %-20s %8s %7s\n' image ours dB SSIM
printf '%s\n' "${lines_rows[@]}"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "compiler: $(c++ --version | head -1); commit $(git -C "$OLDPWD" rev-parse --short HEAD 2>/dev/null || echo unknown)"
