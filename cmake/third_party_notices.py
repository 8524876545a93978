#!/usr/bin/env python3
"""The notices of what the toolchain linked into a program, read off its link map.

    third_party_notices.py write MAP KIND OUTPUT [COMPONENTS_JSON]
    third_party_notices.py debian MAP KIND COPYRIGHT_IN COPYRIGHT [COMPONENTS_JSON]
    third_party_notices.py check MAP KIND NOTICES

Every toolchain file the link map names (an archive a member was taken
from, or an object loaded whole) is found in its Debian package, and the
package's own copyright file gives the notice: the toolchain's words, never
ours. write makes the notices text (and, for the SBOM, the components with
their package versions); debian puts them, as a Comment of its header, into
a machine-readable Debian copyright file; check (NOTICES: the text, or a release zip holding
it) fails when a linked file belongs to no component of
doc/runtime-components.json, or its component's section is not in the
notices whole.
"""
import fnmatch
import json
import os
import re
import subprocess
import sys

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "doc", "runtime-components.json")


def linked_files(map_path):
    """The toolchain's files the link took code from, as absolute paths."""
    with open(map_path, encoding="utf-8", errors="replace") as source:
        text = source.read()
    members, _, rest = text.partition("\nDiscarded input sections")
    files = set()
    # "Archive member included to satisfy reference": archive(member) at a line's start.
    for line in members.splitlines():
        match = re.match(r"^(/[^(\s]+\.a)\(", line)
        if match:
            files.add(os.path.normpath(match.group(1)))
    # Objects are loaded whole; archives there may give nothing.
    for line in rest.splitlines():
        match = re.match(r"^LOAD (/\S+\.o)$", line)
        if match:
            files.add(os.path.normpath(match.group(1)))
    return sorted(files)


def owning_package(path):
    found = subprocess.run(["dpkg-query", "-S", os.path.realpath(path)], capture_output=True, text=True)
    if found.returncode != 0:
        found = subprocess.run(["dpkg-query", "-S", path], capture_output=True, text=True)
    if found.returncode != 0:
        return None
    return found.stdout.splitlines()[0].split(":")[0].split(",")[0].strip()


def package_version(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                          capture_output=True, text=True, check=True).stdout.strip()


def component_of(table, package, path):
    name = os.path.basename(path)
    for component in table:
        if any(fnmatch.fnmatch(package, p) for p in component["packages"]) and any(fnmatch.fnmatch(name, pattern) for pattern in component["files"]):
            return component
    return None


def copyright_path(package):
    return "/usr/share/doc/%s/copyright" % package


def paragraphs(text):
    return [block for block in re.split(r"\n[ \t]*\n", text) if block.strip()]


def field(paragraph, name):
    """A field's value with its continuation lines, or None."""
    lines = paragraph.splitlines()
    for index, line in enumerate(lines):
        if line.startswith(name + ":"):
            value = [line[len(name) + 1:].strip()]
            for more in lines[index + 1:]:
                if not more[:1].isspace():
                    break
                value.append(more.strip())
            return value
    return None


def selected(pattern, prefixes):
    return any(pattern == prefix or (prefix.endswith("/") and pattern.startswith(prefix)) for prefix in prefixes)


def dep5_notice(text, select, skip):
    """The Files paragraphs chosen, then the stand-alone licence texts they name."""
    chosen, licence_names, licence_texts = [], [], {}
    for paragraph in paragraphs(text):
        files = field(paragraph, "Files")
        licence = field(paragraph, "License")
        if files is None:
            if licence is not None and len(licence) > 1:
                licence_texts[licence[0]] = paragraph
            continue
        patterns = " ".join(files).split()
        if any(selected(p, select) for p in patterns) and not all(selected(p, skip) for p in patterns):
            chosen.append(paragraph)
            if licence is not None and len(licence) == 1:
                licence_names += re.split(r"\s+(?:and|or)\s+", licence[0])
    for name in dict.fromkeys(licence_names):
        if name in licence_texts:
            chosen.append(licence_texts[name])
    return "\n\n".join(chosen)


def excerpt_notice(text, excerpts):
    lines = text.splitlines()
    pieces = []
    for start, end in excerpts:
        begin = next(i for i, line in enumerate(lines) if line.startswith(start))
        stop = next(i for i in range(begin + 1, len(lines)) if lines[i].startswith(end))
        pieces.append("\n".join(lines[begin:stop]).strip())
    return "\n\n".join(pieces)


def heading(name):
    return "%s\n%s" % (name, "-" * len(name))


def linked_components(map_path, kind):
    """Each component linked in, with its files, packages and their versions;
    and the linked files that belong to none."""
    with open(TABLE, encoding="utf-8") as source:
        table = json.load(source)[kind]
    found, orphans = {}, []
    for path in linked_files(map_path):
        package = owning_package(path)
        component = component_of(table, package, path) if package else None
        if component is None:
            orphans.append("%s (%s)" % (path, package or "in no package"))
            continue
        entry = found.setdefault(component["name"], {"component": component, "files": [], "packages": {}})
        entry["files"].append(os.path.basename(path))
        entry["packages"][package] = package_version(package)
    ordered = [found[c["name"]] for c in table if c["name"] in found]
    return ordered, orphans


def notice_text(entry):
    component = entry["component"]
    package = sorted(entry["packages"])[0]
    source = copyright_path(package)
    with open(source, encoding="utf-8") as copyright_file:
        text = copyright_file.read()
    if "select" in component:
        body = dep5_notice(text, component["select"], component.get("skip", []))
    else:
        body = excerpt_notice(text, component["excerpts"])
    packages = ", ".join("%s %s" % item for item in sorted(entry["packages"].items()))
    return "\n".join([heading(component["name"]),
                      "Built in from: " + ", ".join(sorted(set(entry["files"]))),
                      "Debian packages: " + packages,
                      "Licence: " + component["licence"],
                      "Notice, as " + source + " gives it:",
                      "", body, ""])


def notified_components(map_path, kind):
    entries, orphans = linked_components(map_path, kind)
    if orphans:
        sys.exit("no notice for what the link took from:\n  " + "\n  ".join(orphans))
    return entries


def debian(map_path, kind, template, output, components_output=None):
    """The copyright file with the notices in its header's Comment: each line
    indented by one space, each blank line a lone dot."""
    entries = notified_components(map_path, kind)
    with open(template, encoding="utf-8") as source:
        header, _, rest = source.read().partition("\n\n")
    lines = ["The program links in, statically, the toolchain's start-up code",
             "below; each one's notice follows, as the toolchain's packages give it."]
    for entry in entries:
        lines += [""] + notice_text(entry).splitlines()
    comment = "Comment: " + lines[0] + "\n" + "\n".join(" " + line if line.strip() else " ." for line in lines[1:])
    with open(output, "w", encoding="utf-8", newline="\n") as target:
        target.write(header + "\n" + comment + "\n\n" + rest)
    if components_output:
        write_components(entries, components_output)


def write(map_path, kind, output, components_output=None):
    entries = notified_components(map_path, kind)
    intro = ("Third-party notices\n===================\n\n"
             "The program's own licence is in LICENSE.txt. The toolchain that built it\n"
             "linked the following components into it; each one's notice follows, as\n"
             "the toolchain's packages give it.\n")
    with open(output, "w", encoding="utf-8", newline="\n") as target:
        target.write(intro + "".join("\n\n" + notice_text(entry) for entry in entries))
    if components_output:
        write_components(entries, components_output)


def write_components(entries, output):
    """For the SBOM: each component, its licence, files and packages' versions."""
    listed = [{"name": e["component"]["name"], "licence": e["component"]["licence"],
               "packages": [{"name": p, "version": v} for p, v in sorted(e["packages"].items())],
               "files": sorted(set(e["files"]))} for e in entries]
    with open(output, "w", encoding="utf-8", newline="\n") as target:
        json.dump(listed, target, indent=2, sort_keys=True)
        target.write("\n")


def read_notices(notices):
    """The notices text as written, from the file or from a release zip holding it."""
    if notices.endswith(".zip"):
        import zipfile
        with zipfile.ZipFile(notices) as archive:
            name = next(n for n in archive.namelist() if n.endswith("/THIRD-PARTY-NOTICES.txt"))
            data = archive.read(name)
    else:
        with open(notices, "rb") as source:
            data = source.read()
    text = data.decode("utf-8-sig").replace("\r\n", "\n")
    if os.path.basename(notices) == "copyright":
        # A Debian copyright file: its fields' continuation lines unfolded.
        text = "\n".join("" if line == " ." else line[1:] if line.startswith(" ") else line
                         for line in text.splitlines()) + "\n"
    return text


def check(map_path, kind, notices):
    """Each linked component's section, whole, as its package's copyright file gives it now."""
    entries, orphans = linked_components(map_path, kind)
    text = read_notices(notices)
    missing = orphans + [e["component"]["name"] for e in entries if notice_text(e) not in text]
    if not entries:
        missing.append("the link map names no toolchain file: " + map_path)
    if missing:
        sys.exit("linked in without its whole notice in %s:\n  %s" % (notices, "\n  ".join(missing)))
    print("%d components, every linked toolchain file covered by its notice" % len(entries))


if __name__ == "__main__":
    if len(sys.argv) in (5, 6) and sys.argv[1] == "write":
        write(*sys.argv[2:])
    elif len(sys.argv) in (6, 7) and sys.argv[1] == "debian":
        debian(*sys.argv[2:])
    elif len(sys.argv) == 5 and sys.argv[1] == "check":
        check(*sys.argv[2:])
    else:
        sys.exit(__doc__)
