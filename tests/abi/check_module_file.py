#!/usr/bin/env python3
"""Checks what the built module file carries for the people who ship it.

  check_module_file.py --readelf READELF --ident IDENT
                       --source-root DIR --build-root DIR [--sanitized] MODULE

- a GNU build-id note (debug packages, debuginfod and core dumps match the
  module to its debug information by it);
- IDENT ("plugin-ryn 1.1.0") as a plain, NUL-terminated text;
- assertion texts that name the sources as "src/plugin.cpp" and
  "src/property_maps.cpp";
- no path of the source or the build directory anywhere in the file, debug
  information included, and no source path relative to the build directory.
  (--sanitized: the sanitizers' own metadata of a sanitized build names each
  source as the compiler was handed it, relative to the build directory, so
  there only the absolute directories are looked for.)

Exit status 0 when everything holds, 1 otherwise.
"""

import argparse
import os
import re
import subprocess
import sys

from tests.common.checks import check, fail, finish


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--readelf", required=True)
    parser.add_argument("--ident", required=True)
    parser.add_argument("--source-root", required=True)
    parser.add_argument("--build-root", required=True)
    parser.add_argument("--sanitized", action="store_true")
    parser.add_argument("module")
    args = parser.parse_args()

    notes = subprocess.run([args.readelf, "-W", "-n", args.module], capture_output=True,
                           text=True, check=True).stdout
    check(re.search(r"NT_GNU_BUILD_ID[^\n]*\n?\s*Build ID: [0-9a-f]{40}\b", notes),
          f"has no GNU build-id note:\n{notes}")

    data = open(args.module, "rb").read()
    texts = set(re.findall(rb"[\x20-\x7e]{4,}", data))
    check(b"\0" + args.ident.encode() + b"\0" in data, f"does not carry the text '{args.ident}'")
    for source in (b"src/plugin.cpp", b"src/property_maps.cpp"):
        check(source in texts, f"no text names {source.decode()} as such")
        for text in sorted(t for t in texts if t.endswith(source) and t != source
                           and not args.sanitized):
            fail(f"names {text.decode()} instead of {source.decode()}")
    for root in (args.source_root, args.build_root):
        check(root.encode() not in data, f"records the directory {root}")

    return finish(args.module, "build-id, version and paths as expected")


if __name__ == "__main__":
    sys.exit(main())
