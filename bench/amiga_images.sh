# Sourced by the Amiga benchmarks, in their work folder: the test images,
# netpbm's pipelines to compare with, and the clock and median they share.

# ffmpeg's test sources: three of 640x512, one of 2048x2048 (the size of the
# speed comparison) and one of 4096x4096.
amiga_images=(mandelbrot-640x512 testsrc2-noise-640x512 smptehdbars-noise-640x512
    mandelbrot-2048x2048 testsrc2-noise-4096x4096)

make_image() { # NAME SIZE SOURCE [FILTER]
    local filter=${4:-null}
    ffmpeg -v error -y -f lavfi -i "$3=size=$2" -vf "$filter" -frames:v 1 -pix_fmt rgb24 "$1.ppm"
}
make_amiga_images() { # IMAGE.ppm for every image
    make_image mandelbrot-640x512 640x512 mandelbrot
    make_image testsrc2-noise-640x512 640x512 testsrc2 noise=alls=24:allf=t
    make_image smptehdbars-noise-640x512 640x512 smptehdbars "noise=alls=16:allf=t,gblur=sigma=1.5"
    make_image mandelbrot-2048x2048 2048x2048 mandelbrot
    make_image testsrc2-noise-4096x4096 4096x4096 testsrc2 noise=alls=24:allf=t
}

# Peers: name and pipeline, from IMAGE.ppm to OUTPUT.
peers=(pnmquant256 pnmquant32 hamforce ham8)
peer_command() { # PEER IMAGE OUTPUT
    case $1 in
    pnmquant256) echo "pnmquant 256 $2.ppm | ppmtoilbm > $3" ;;
    pnmquant32) echo "pnmquant 32 $2.ppm | ppmtoilbm > $3" ;;
    hamforce) echo "ppmtoilbm -hamforce $2.ppm > $3" ;;
    ham8) echo "ppmtoilbm -ham8 $2.ppm > $3" ;;
    esac
}

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
