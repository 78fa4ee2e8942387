#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Adds the licence line to every source file that lacks it, by the rules that
licence_header_test.cpp checks: "// SPDX-License-Identifier: GPL-3.0-or-later" first in
C and C++ files, "# SPDX-License-Identifier: GPL-3.0-or-later" first (after a "#!" line)
in shell, Python and CMake files and in any file that starts with "#!". Reads src/,
tests/, fuzz/, bench/, CMakeLists.txt and run; a file that has the line is left as it is.

    python3 tests/unit/architecture/add_licence_headers.py   (from any directory)
"""

import os
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
IDENTIFIER = "SPDX-License-Identifier: GPL-3.0-or-later"
CPP = {".cpp", ".h", ".hpp", ".cc", ".c"}
SCRIPT = {".py", ".sh", ".cmake"}
SKIPPED = {"corpus", "__pycache__"}


def comment(path, text):
    ext = os.path.splitext(path)[1]
    if ext in CPP:
        return "// "
    if ext in SCRIPT or os.path.basename(path) == "CMakeLists.txt" or text.startswith(b"#!"):
        return "# "
    return None


def files():
    yield os.path.join(ROOT, "CMakeLists.txt")
    yield os.path.join(ROOT, "run")
    for folder in ("src", "tests", "fuzz", "bench"):
        for top, dirs, names in os.walk(os.path.join(ROOT, folder)):
            dirs[:] = sorted(d for d in dirs if d not in SKIPPED and not d.startswith("."))
            for name in sorted(names):
                yield os.path.join(top, name)


def main():
    changed = 0
    for path in files():
        with open(path, "rb") as f:
            text = f.read()
        prefix = comment(path, text)
        if prefix is None:
            continue
        line = (prefix + IDENTIFIER + "\n").encode()
        head = b""
        body = text
        if text.startswith(b"#!"):
            end = text.find(b"\n")
            head, body = (text + b"\n", b"") if end < 0 else (text[: end + 1], text[end + 1:])
        if body.startswith(line):
            continue
        with open(path, "wb") as f:
            f.write(head + line + body)
        changed += 1
        print(os.path.relpath(path, ROOT))
    print(f"add_licence_headers: {changed} file(s) changed", file=sys.stderr)


if __name__ == "__main__":
    main()
