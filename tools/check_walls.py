#!/usr/bin/env python3
"""Refuses an include that crosses a wall between the folders.

Each folder is a library, and a file may include only its own library's
headers and those of the libraries that its library may use. The check
follows every quoted include from every source file, and a system header
that only some libraries may reach (libpng's, zlib's, libimagequant's, libjpeg's,
giflib's, libwebp's)
counts for every file that reaches it, however many headers lie between.
It fails the build, naming the file, the header and the chain of includes
between them."""

import os
import re
import sys

# The libraries, by folder, and what each may include beyond itself. A name
# in angle brackets is a system header that only the listed folders may
# reach.
ALLOWED = {
    "kit": set(),
    "formats": {"kit"},
    "streams": {"kit"},
    "parallel": {"kit"},
    "decoder": {"formats", "parallel", "kit"},
    "encoder": {"formats", "parallel", "kit"},
    "addon": {"decoder", "encoder", "formats", "parallel", "kit"},
    "pbm_addon": {"addon", "decoder", "encoder", "formats", "parallel", "kit"},
    "color": {"kit"},
    "amiga": {"color", "formats", "parallel", "kit", "<libimagequant.h>"},
    "png": {"formats", "parallel", "streams", "kit", "<png.h>", "<zlib.h>", "<isa-l/crc.h>",
            "<isa-l/igzip_lib.h>"},
    "images": {"formats", "parallel", "streams", "kit", "<jpeglib.h>", "<jerror.h>", "<gif_lib.h>",
               "<webp/decode.h>", "<webp/demux.h>"},
    "host/process": {"kit"},
    "host/files": {"host/process", "streams", "parallel", "kit"},
    # The conversion names what it asks of the PNG module in the records
    # headers of the libraries behind it, which declare no functions.
    "host/conversion": {"host/files", "host/process", "formats", "kit",
                        "amiga/amiga_options.h", "color/color_types.h",
                        "png/png_options.h"},
    # The module reaches the host only through the contract between them.
    "host/module": {"png", "images", "amiga", "color", "formats", "streams", "parallel", "kit",
                    "<gif_lib.h>", "<webp/encode.h>", "<webp/mux.h>",
                    "host/conversion/png_module.h", "host/conversion/conversion_options.h",
                    "host/conversion/image_probe.h", "host/conversion/addon_loader.h",
                    "host/conversion/image_formats.h", "host/conversion/option_scope.h"},
    "host/cli": {"host/conversion", "host/files", "host/process", "formats", "parallel", "kit",
                 "amiga/amiga_options.h", "color/color_types.h", "png/png_options.h"},
    "reference": {"decoder", "encoder", "formats", "color", "amiga", "kit"},
}
# Where a header that is not in the repository is allowed at all: the
# system headers that only some libraries may reach.
GUARDED_SYSTEM = {"<png.h>", "<zlib.h>", "<libimagequant.h>", "<isa-l/crc.h>",
                  "<isa-l/igzip_lib.h>", "<jpeglib.h>", "<jerror.h>", "<gif_lib.h>",
                  "<webp/decode.h>", "<webp/demux.h>", "<webp/encode.h>", "<webp/mux.h>"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def library_of(path):
    """The library that a repository path belongs to, or None."""
    parts = path.split("/")
    if len(parts) >= 3 and parts[0] == "host":
        return parts[0] + "/" + parts[1]
    return parts[0] if parts[0] in ALLOWED else None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    kit_headers = set(os.listdir(os.path.join(root, "kit")))
    sources = []
    for folder in ALLOWED:
        top = os.path.join(root, folder)
        for name in sorted(os.listdir(top)) if os.path.isdir(top) else []:
            if name.endswith((".h", ".cpp")):
                sources.append(folder + "/" + name)

    includes = {}

    def resolve(source, quote, name):
        if quote == "<":
            return "<" + name + ">"
        here = os.path.dirname(source)
        for candidate in (os.path.join(here, name), name):
            candidate = os.path.normpath(candidate)
            if os.path.isfile(os.path.join(root, candidate)):
                return candidate
        if name in kit_headers:
            return "kit/" + name
        return None

    def includes_of(path):
        if path not in includes:
            with open(os.path.join(root, path), encoding="utf-8") as file:
                text = file.read()
            found = []
            for quote, name in INCLUDE.findall(text):
                target = resolve(path, quote, name)
                if target is not None:
                    found.append(target)
            includes[path] = found
        return includes[path]

    def allowed(library, target):
        """Whether `library` may include `target` itself."""
        if target.startswith("<"):
            return target not in GUARDED_SYSTEM or target in ALLOWED[library]
        other = library_of(target)
        if other is None or other == library:
            return True
        return other in ALLOWED[library] or target in ALLOWED[library]

    failures = []
    for source in sources:
        library = library_of(source)
        # Every header reached from the source, with the chain that reached it.
        seen = {source: [source]}
        pending = [source]
        while pending:
            current = pending.pop()
            for target in includes_of(current):
                if target in seen:
                    continue
                seen[target] = seen[current] + [target]
                # A header may include what its own library may; the
                # guarded system headers count for the source itself,
                # however far below it they are reached.
                guarded = target in GUARDED_SYSTEM and not allowed(library, target)
                if guarded or not allowed(library_of(current), target):
                    failures.append((source, target, seen[target]))
                    continue
                if not target.startswith("<"):
                    pending.append(target)
    for source, target, chain in failures:
        print(f"{source}: {library_of(source)}/ may not include {target}"
              f" (through {' -> '.join(chain)})", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
