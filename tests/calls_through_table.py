#!/usr/bin/env python3
"""Every system call of the platform layer goes through its system's table.

    calls_through_table.py PLATFORM_DIR

Reads the two lists of calls (posix_calls.h, windows_calls.h in PLATFORM_DIR,
src/platform) and fails, naming each place, where any other source file
there names one of their calls other than as a member of a table
(`sys.fsync(`, `real().rename(`, `calls->open(`): a raw `fsync(`, `::fsync(`
or `std::free(` is a call that no fault of the seam can reach, and a test
that plants that fault passes. Only the tables themselves (the *_calls.h and
*_calls.cpp files) name the system's functions so. Comments and the texts of
strings and characters are not code, and are not read.
"""
import pathlib
import re
import sys

LISTS = {
    "posix_calls.h": "VASTREL2_POSIX_CALLS",
    "windows_calls.h": "VASTREL2_WINDOWS_CALLS",
}


def list_body(text, macro):
    """The lines of the X-macro list `macro`, joined."""
    start = text.find("#define " + macro + "(")
    if start < 0:
        raise SystemExit(f"no list {macro}")
    body = []
    for line in text[start:].splitlines():
        body.append(line.rstrip("\\"))
        if not line.rstrip().endswith("\\"):
            break
    return "\n".join(body)


def call_names(source):
    """Every call named in either list: the first argument of each row."""
    names = set()
    for header, macro in LISTS.items():
        body = without_comments(list_body((source / header).read_text(), macro))
        rows = re.findall(r"\b(?:direct|adapted)\(\s*(\w+)", body)
        if len(rows) < 10:
            raise SystemExit(f"{header}: only {len(rows)} calls read from {macro}")
        names.update(rows)
    return names


def without_comments(text):
    """The text with its comments, strings and characters blanked, lines kept."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
    return pattern.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def raw_uses(text, names):
    """(line, name) of each call named outside a table: a name followed by
    `(` and not a member (after `.` or `->`), or qualified by `::`."""
    found = []
    for match in re.finditer(r"(\.|->|::)?\s*\b(\w+)\s*(\()?", text):
        before, name, paren = match.group(1), match.group(2), match.group(3)
        if name not in names or before in (".", "->"):
            continue
        if before == "::" or paren:
            found.append((text.count("\n", 0, match.start(2)) + 1, name))
    return found


def sources(source):
    for path in sorted(source.rglob("*")):
        if path.suffix not in (".cpp", ".h") or path.stem.endswith("_calls"):
            continue
        yield path


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    source = pathlib.Path(sys.argv[1])
    names = call_names(source)
    failures = []
    checked = 0
    for path in sources(source):
        checked += 1
        text = without_comments(path.read_text())
        for line, name in raw_uses(text, names):
            failures.append(f"{path.relative_to(source)}:{line}: {name} called around its table")
    if checked == 0:
        raise SystemExit(f"no sources under {source}")
    for failure in failures:
        print(failure)
    print(f"{checked} files, {len(names)} calls: {len(failures)} made around the tables")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
