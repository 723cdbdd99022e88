#!/usr/bin/env python3
"""The walls between the folders hold: tools/check_walls.py refuses, in a
small tree built here, each kind of include that crosses one, and passes
the same tree without them."""

import os
import subprocess
import sys
import tempfile

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "check_walls.py")

# Every tree starts from these files, which keep to the walls.
ALLOWED_TREE = {
    "kit/DataIO.h": "",
    "formats/ilbm.h": '#include "DataIO.h"\n',
    "png/png_options.h": "",
    "png/png_codec.h": '#include "formats/ilbm.h"\n',
    "png/png_codec.cpp": '#include "png_codec.h"\n#include <png.h>\n',
    "host/process/interruption.h": '#include "DataIO.h"\n',
    "host/files/input_file.h": '#include "host/process/interruption.h"\n',
    "host/conversion/conversion.h": '#include "host/files/input_file.h"\n#include "png/png_options.h"\n',
    "host/module/png.cpp": '#include "png/png_codec.h"\n#include "host/conversion/png_module.h"\n',
    "host/conversion/png_module.h": "",
    "host/cli/main.cpp": '#include "host/conversion/conversion.h"\n',
}

# Each case adds one file (or replaces one) and names the wall it crosses.
CASES = [
    ("the file layer knows an image format",
     {"host/files/input_file.cpp": '#include "formats/ilbm.h"\n'},
     "host/files/input_file.cpp: host/files/ may not include formats/ilbm.h"),
    ("a layer reaches one above it",
     {"host/process/memory.cpp": '#include "host/conversion/conversion.h"\n'},
     "host/process/ may not include host/conversion/conversion.h"),
    ("the conversion includes the PNG library's functions",
     {"host/conversion/conversion.h": '#include "png/png_codec.h"\n'},
     "host/conversion/ may not include png/png_codec.h"),
    ("the command line reaches libpng through a records header it may include",
     {"png/png_options.h": "#include <png.h>\n"},
     "host/cli/main.cpp: host/cli/ may not include <png.h>"),
    ("the module reaches the host beyond its contract",
     {"host/module/glue.cpp": '#include "host/files/input_file.h"\n'},
     "host/module/ may not include host/files/input_file.h"),
    ("the module uses libpng itself instead of the PNG library",
     {"host/module/glue.cpp": "#include <png.h>\n"},
     "host/module/glue.cpp: host/module/ may not include <png.h>"),
    ("a library reaches the host",
     {"png/png_writer.cpp": '#include "host/process/interruption.h"\n'},
     "png/ may not include host/process/interruption.h"),
]


def check(tree):
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as file:
                file.write(text)
        return subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)


def main():
    failures = []
    result = check(ALLOWED_TREE)
    if result.returncode != 0:
        failures.append("a tree within the walls was refused:\n" + result.stderr)
    for name, change, expected in CASES:
        result = check({**ALLOWED_TREE, **change})
        if result.returncode == 0 or expected not in result.stderr:
            failures.append(f"{name}: exit {result.returncode}, wanted a line with "
                            f"'{expected}', got:\n{result.stderr}")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
