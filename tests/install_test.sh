#!/usr/bin/env bash
# Installs the build into a scratch prefix, moves the installed tree, and
# runs the installed tarnwick from another folder: it must find its add-on,
# its PNG module and the stand-in library, and convert both ways.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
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
# The installed binaries load nothing from the build tree: no library they
# need, nor a run path, names it.
for binary in "$prefix/bin/tarnwick" "$prefix/lib/tarnwick/"*; do
    if readelf -d "$binary" | grep -E 'NEEDED|RPATH|RUNPATH' | grep -q -F "$build"; then
        echo "$binary loads from the build folder" >&2
        exit 1
    fi
done
