#!/usr/bin/env bash
# Installs the build into a scratch prefix, moves the installed tree, and
# runs the installed tarnwick from another folder: it must find its add-on,
# its PNG module and the stand-in library, and convert both ways.
# Images of pixels that other programs make (a JPEG, a GIF, a lossy and a
# lossless WebP and a PPM, written by their libraries) convert from
# standard input in every colour mode.
#   install_test.sh BUILD_DIR SOURCE_DIR MAKE_TEST_INPUTS
set -euo pipefail
build=$1
source=$2
make_inputs=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/first" >/dev/null
# The tree may move: nothing in it names the prefix.
mv "$scratch/first" "$scratch/moved"
prefix=$scratch/moved
for file in bin/tarnwick lib/tarnwick/Tarnwick lib/tarnwick/TarnwickPbm lib/tarnwick/TarnwickPng \
        lib/tarnwick/libtarnwick-kit.so share/man/man1/tarnwick.1 \
        share/bash-completion/completions/tarnwick; do
    [ -e "$prefix/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done

mkdir "$scratch/elsewhere"
cd "$scratch/elsewhere"
version=$("$prefix/bin/tarnwick" --version)
case $version in
*"($prefix/lib/tarnwick/Tarnwick)"*) ;;
*) echo "the installed host loaded another add-on: $version" >&2; exit 1 ;;
esac
"$prefix/bin/tarnwick" convert "$source/samples/sample.iff" sample.png
"$prefix/bin/tarnwick" convert sample.png back.iff --colors palette --planes 5
"$prefix/bin/tarnwick" convert "$source/samples/sample.iff" sample.bits
"$prefix/bin/tarnwick" convert sample.bits again.iff
case $("$prefix/bin/tarnwick" identify back.iff) in
"back.iff: Amiga IFF ILBM, 5 planes "*) ;;
*)
    echo "the converted file is not a 5-plane ILBM" >&2; exit 1 ;;
esac
"$make_inputs" "$scratch/elsewhere"
for input in photo.jpg photo.gif photo.webp lossless.webp photo.ppm; do
    for colors in rgb cmap8 gray1 palette ehb ham6 ham8; do
        if ! "$prefix/bin/tarnwick" convert - "from-$input-$colors.iff" --colors "$colors" \
                <"$input"; then
            echo "the installed host did not convert $input with --colors $colors" >&2
            exit 1
        fi
        case $("$prefix/bin/tarnwick" identify "from-$input-$colors.iff") in
        *": Amiga IFF ILBM, "*) ;;
        *) echo "$input with --colors $colors did not become an ILBM" >&2; exit 1 ;;
        esac
    done
done
# Through a pipe, which cannot be read twice, too.
cat photo.jpg | "$prefix/bin/tarnwick" convert - piped.iff --colors ham6 --ocs
"$prefix/bin/tarnwick" convert piped.iff - --to ppm | head -c 2 | grep -q P6

# The installed binaries load nothing from the build tree: no library they
# need, nor a run path, names it.
for binary in "$prefix/bin/tarnwick" "$prefix/lib/tarnwick/"*; do
    if readelf -d "$binary" | grep -E 'NEEDED|RPATH|RUNPATH' | grep -q -F "$build"; then
        echo "$binary loads from the build folder" >&2
        exit 1
    fi
done
