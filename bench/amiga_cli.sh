#!/usr/bin/env bash
# Quality and time of the host's Amiga pictures against netpbm's, each run
# as a user runs it: `tarnwick convert --colors ... IMAGE.png OUT.iff` and
# netpbm's pipelines from IMAGE.ppm. PSNR and SSIM (8 x 8 windows, RGB
# averaged, as ffmpeg's ssim filter) are computed on the pixels that
# Tarnwick's own decoder gives back (tarnwick_amiga_quality quality), so HAM
# is judged by our decoder's rules for every file, ours and netpbm's alike.
#
#   bench/amiga_cli.sh [RUNS]     default 3 runs
#
# The images are those of bench/amiga_images.sh, given as PNG. Each image's
# commands take turns RUNS times (ours, then each netpbm pipeline, and
# again), so that a drifting machine drifts for all alike; the table
# shows median wall seconds of whole processes, reading and writing files
# included. Files live under $BENCH_DIR (default /dev/shm) and are removed at
# the end.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-3}

scripts/install-deps libbenchmark-dev ffmpeg netpbm bc
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BENCHMARKS=ON >/dev/null
cmake --build build-bench -j "$(nproc)" --target tarnwick tarnwick_amiga_quality >/dev/null
tarnwick=$PWD/build-bench/tarnwick
quality=$PWD/build-bench/tarnwick_amiga_quality
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)

# shellcheck source=amiga_images.sh
source bench/amiga_images.sh
work=$(mktemp -d "${BENCH_DIR:-/dev/shm}/tarnwick-amiga-cli-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

make_amiga_images
for image in "${amiga_images[@]}"; do
    ffmpeg -v error -y -i "$image.ppm" "$image.png"
done

# Our modes: name and options.
modes=(palette8 palette8-dither palette5 palette5-ocs ehb ehb-ocs ham6 ham6-ocs ham6-dither ham8)
mode_options() { # MODE
    case $1 in
    palette8) echo "--colors palette" ;;
    palette8-dither) echo "--colors palette --dither" ;;
    palette5) echo "--colors palette --planes 5" ;;
    palette5-ocs) echo "--colors palette --planes 5 --ocs" ;;
    ehb) echo "--colors ehb" ;;
    ehb-ocs) echo "--colors ehb --ocs" ;;
    ham6) echo "--colors ham6" ;;
    ham6-ocs) echo "--colors ham6 --ocs" ;;
    ham6-dither) echo "--colors ham6 --dither" ;;
    ham8) echo "--colors ham8" ;;
    esac
}
timed() { # NAME COMMAND...: appends "NAME SECONDS" to times.txt
    local name=$1 start
    shift
    start=$(now)
    "$@" 2>/dev/null
    echo "$name $(echo "$(now) - $start" | bc)" >>times.txt
}

printf '%-26s %-16s %7s %7s %7s   %-12s %7s %7s %7s %7s %6s\n' image ours dB SSIM s peer dB SSIM s \
    "gain dB" "speed"
for image in "${amiga_images[@]}"; do
    rm -f times.txt
    for ((run = 0; run < runs; ++run)); do
        for mode in "${modes[@]}"; do
            # shellcheck disable=SC2046
            timed "$mode" "$tarnwick" convert $(mode_options "$mode") "$image.png" "ours-$mode.iff"
        done
        for peer in "${peers[@]}"; do
            timed "peer-$peer" sh -c "$(peer_command "$peer" "$image" "peer-$peer.iff")"
        done
    done
    seconds() { awk -v m="$1" '$1 == m { print $2 }' times.txt | median; }
    declare -A psnr ssim
    for mode in "${modes[@]}"; do
        read -r "psnr[$mode]" "ssim[$mode]" <<<"$("$quality" quality "ours-$mode.iff" "$image.ppm")"
    done
    for peer in "${peers[@]}"; do
        read -r "psnr[peer-$peer]" "ssim[peer-$peer]" \
            <<<"$("$quality" quality "peer-$peer.iff" "$image.ppm")"
    done
    row() { # OURS PEER
        local ours_s peer_s
        ours_s=$(seconds "$1")
        peer_s=$(seconds "$2")
        printf '%-26s %-16s %7.2f %7.4f %7.3f   %-12s %7.2f %7.4f %7.3f %7.2f %5.1fx\n' "$image" \
            "$1" "${psnr[$1]}" "${ssim[$1]}" "$ours_s" "${2#peer-}" "${psnr[$2]}" "${ssim[$2]}" \
            "$peer_s" "$(echo "${psnr[$1]} - ${psnr[$2]}" | bc)" "$(echo "$peer_s / $ours_s" | bc -l)"
    }
    row palette8 peer-pnmquant256
    row palette8-dither peer-pnmquant256
    row palette5 peer-pnmquant32
    row palette5-ocs peer-pnmquant32
    row ehb palette5
    row ehb-ocs palette5-ocs
    row ham6 peer-hamforce
    row ham6-ocs peer-hamforce
    row ham6-dither peer-hamforce
    row ham8 peer-ham8
    unset psnr ssim
done
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "compiler: $(c++ --version | head -1); commit $commit"
