#!/usr/bin/env python3
"""A manual page says what its program's --help says (man/meson.build
renders it from that text with help2man): each line of the usage, as the
program prints it, is a line of the page; every character outside ASCII
that the text holds ("…" in "[OPTION…]") is in the page as it is, and the
page holds no "?" that the text does not.

  check_man_page.py PAGE HELP-TEXT

Exit status 0 when the page says so.
"""

import os
import re
import sys

from tests.common.checks import check, finish


def page_text(roff):
    """The page's text without roff's font changes, its "\\-" a "-"."""
    text = re.sub(r"\\f[BIRP]", "", roff)
    return text.replace("\\-", "-")


def usage_lines(help_text):
    """The lines after "Usage:" up to the first blank one, stripped."""
    lines = help_text.splitlines()
    try:
        at = [line.strip() for line in lines].index("Usage:")
    except ValueError:
        return []
    usage = []
    for line in lines[at + 1:]:
        if not line.strip():
            break
        usage.append(line.strip())
    return usage


def main():
    page_path, help_path = sys.argv[1:3]
    with open(page_path, encoding="utf-8", errors="replace") as f:
        page = page_text(f.read())
    with open(help_path, encoding="utf-8") as f:
        help_text = f.read()
    page_lines = {line.strip() for line in page.splitlines()}
    usage = usage_lines(help_text)
    check(usage, f"{help_path} has a usage")
    for line in usage:
        check(line in page_lines, f"{page_path} does not show the usage line {line!r}")
    for char in sorted({c for c in help_text if ord(c) > 127}):
        check(char in page, f"{page_path} lacks {char!r} of the program's --help")
    check(page.count("?") <= help_text.count("?"),
          f"{page_path} holds {page.count('?')} '?' where the --help text holds "
          f"{help_text.count('?')}")
    return finish(os.path.basename(page_path))


if __name__ == "__main__":
    sys.exit(main())
