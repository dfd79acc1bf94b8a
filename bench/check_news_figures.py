#!/usr/bin/env python3
"""Checks that NEWS gives each size figure of its newest release once.

  check_news_figures.py NEWS

The newest release's section (up to the next "Overview of changes") holds a
table of its sizes, rows "| FIGURE | N bytes ... |", as bench/run printed
them. Every figure that the section's list of changes names (the text before
"Measurements") must be the table's:

- "maps N bytes" and "N bytes are loaded": the loaded size;
- "N bytes stripped": the stripped file;
- "N bytes per wired channel": the heap per wired channel.

Within the table the loaded size is the sum of its code and data rows, and
a size also given in KiB is the same size.

Exit status 0 when everything holds, 1 otherwise, each mismatch said.
"""

import re
import sys

ROWS = {
    "loaded": "stripped aarch64 module, loaded",
    "code": "of it code and read-only data",
    "data": "of it data",
    "file": "stripped aarch64 module, file",
    "channel": "heap per wired channel",
}

PHRASES = [
    (r"maps ([\d,]+) bytes", "loaded"),
    (r"([\d,]+) bytes are loaded", "loaded"),
    (r"([\d,]+) bytes stripped", "file"),
    (r"([\d,]+) bytes per wired channel", "channel"),
]


def number(text):
    return int(text.replace(",", ""))


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    sections = re.split(r"^Overview of changes in ", text, flags=re.M)
    if len(sections) < 2:
        print("NEWS: no release section", file=sys.stderr)
        return 1
    section = sections[1]
    release = section.splitlines()[0].strip()
    failures = []

    table = {}
    for key, label in ROWS.items():
        m = re.search(r"^\| " + re.escape(label) + r" \| ([\d,]+) bytes(?: \(([\d.]+) KiB\))? \|$",
                      section, flags=re.M)
        if m is None:
            failures.append(f"{release}: no row '{label}' in the table of sizes")
            continue
        table[key] = number(m.group(1))
        if m.group(2) is not None and f"{table[key] / 1024:.1f}" != m.group(2):
            failures.append(f"{release}: '{label}' is {m.group(1)} bytes, which is not {m.group(2)} KiB")

    if {"loaded", "code", "data"} <= table.keys() and table["code"] + table["data"] != table["loaded"]:
        failures.append(f"{release}: code and read-only data ({table['code']:,}) and data ({table['data']:,}) "
                        f"do not add up to the loaded size ({table['loaded']:,})")

    changes = section.split("\nMeasurements", 1)[0]
    for pattern, key in PHRASES:
        for m in re.finditer(pattern, re.sub(r"\s+", " ", changes)):
            if key in table and number(m.group(1)) != table[key]:
                failures.append(f"{release}: the list of changes says '{m.group(0)}', "
                                f"the table of sizes {table[key]:,} bytes")

    for line in failures:
        print(line, file=sys.stderr)
    if not failures:
        print(f"{release}: the size figures agree")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
