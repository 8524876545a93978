"""Writes a zip archive whose bytes depend only on its files' contents.

Entries go in the order given, each with the same time (SOURCE_DATE_EPOCH,
or 1980-01-01 without it), a fixed Unix mode whatever the umask (0755 for
programs, 0644 for the rest), no extra fields and no folder entries, so that
two builds of one commit give the same archive.

    python3 write_zip.py ARCHIVE ROOT ENTRY...
"""
import os
import sys
import time
import zipfile


def entry_time():
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))
    # A zip time is local and starts in 1980; take the date in UTC.
    return time.gmtime(max(epoch, 315532800))[:6]


def main(archive, root, entries):
    stamp = entry_time()
    partial = archive + ".partial"
    with zipfile.ZipFile(partial, "w") as out:
        for name in entries:
            with open(os.path.join(root, name), "rb") as source:
                data = source.read()
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.create_system = 3
            mode = 0o755 if name.endswith(".exe") else 0o644
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            out.writestr(info, data, compresslevel=9)
    os.replace(partial, archive)


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit("usage: write_zip.py ARCHIVE ROOT ENTRY...")
    main(sys.argv[1], sys.argv[2], sys.argv[3:])
