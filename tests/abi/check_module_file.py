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
import re
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--readelf", required=True)
    parser.add_argument("--ident", required=True)
    parser.add_argument("--source-root", required=True)
    parser.add_argument("--build-root", required=True)
    parser.add_argument("--sanitized", action="store_true")
    parser.add_argument("module")
    args = parser.parse_args()

    problems = []
    notes = subprocess.run([args.readelf, "-W", "-n", args.module], capture_output=True,
                           text=True, check=True).stdout
    if not re.search(r"NT_GNU_BUILD_ID[^\n]*\n?\s*Build ID: [0-9a-f]{40}\b", notes):
        problems.append(f"has no GNU build-id note:\n{notes}")

    data = open(args.module, "rb").read()
    texts = set(re.findall(rb"[\x20-\x7e]{4,}", data))
    if b"\0" + args.ident.encode() + b"\0" not in data:
        problems.append(f"does not carry the text '{args.ident}'")
    for source in (b"src/plugin.cpp", b"src/property_maps.cpp"):
        if source not in texts:
            problems.append(f"no text names {source.decode()} as such")
        for text in sorted(t for t in texts if t.endswith(source) and t != source
                           and not args.sanitized):
            problems.append(f"names {text.decode()} instead of {source.decode()}")
    for root in (args.source_root, args.build_root):
        if root.encode() in data:
            problems.append(f"records the directory {root}")

    for problem in problems:
        print(f"{args.module}: {problem}")
    print(f"{args.module}: {'problems found' if problems else 'build-id, version and paths as expected'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
