#!/usr/bin/env bash
# Quality and time of Tarnwick's Amiga pictures against netpbm's, PSNR
# computed on the pixels that Tarnwick's own decoder gives back (so HAM is
# judged by our decoder's rules for every file, ours and netpbm's alike).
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

printf '%-28s %-16s %8s %8s   %-12s %8s %8s %7s\n' image ours dB s peer dB s "gain dB"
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
    ours_psnr() { awk -v m="$1" '$1 == m { print $2; exit }' ours.txt; }
    ours_time() { awk -v m="$1" '$1 == m { print $4 }' ours.txt | median; }
    peer_time() { awk -v m="$1" '$1 == m { print $2 }' peers.txt | median; }
    row() { # OURS PEER PEER_PSNR PEER_TIME
        local psnr
        psnr=$(ours_psnr "$1")
        printf '%-28s %-16s %8.2f %8.3f   %-12s %8.2f %8.3f %7.2f\n' "$image" "$1" "$psnr" \
            "$(ours_time "$1")" "$2" "$3" "$4" "$(echo "$psnr - $3" | bc)"
    }
    for peer in "${peers[@]}"; do
        eval "psnr_$peer=$("$quality" psnr "$peer.iff" "$image.ppm")"
    done
    row palette8 pnmquant256 "$psnr_pnmquant256" "$(peer_time pnmquant256)"
    row palette8-dither pnmquant256 "$psnr_pnmquant256" "$(peer_time pnmquant256)"
    row palette5 pnmquant32 "$psnr_pnmquant32" "$(peer_time pnmquant32)"
    row palette5-ocs pnmquant32 "$psnr_pnmquant32" "$(peer_time pnmquant32)"
    row palette5-ocs-dither palette5-ocs "$(ours_psnr palette5-ocs)" "$(ours_time palette5-ocs)"
    row ehb palette5 "$(ours_psnr palette5)" "$(ours_time palette5)"
    row ehb-ocs palette5-ocs "$(ours_psnr palette5-ocs)" "$(ours_time palette5-ocs)"
    row ehb-ocs-dither ehb-ocs "$(ours_psnr ehb-ocs)" "$(ours_time ehb-ocs)"
    row ham6 hamforce "$psnr_hamforce" "$(peer_time hamforce)"
    row ham6-ocs hamforce "$psnr_hamforce" "$(peer_time hamforce)"
    row ham6-dither hamforce "$psnr_hamforce" "$(peer_time hamforce)"
    row ham6-ocs-dither ham6-ocs "$(ours_psnr ham6-ocs)" "$(ours_time ham6-ocs)"
    row ham8 ham8 "$psnr_ham8" "$(peer_time ham8)"
done
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "compiler: $(c++ --version | head -1); commit $(git -C "$OLDPWD" rev-parse --short HEAD 2>/dev/null || echo unknown)"
