"""Gives an installer that wixl wrote fixed bytes: its summary information's
creation and save times become SOURCE_DATE_EPOCH's, and its package code
(the revision number) a name-based UUID of the package's own bytes, so two
builds of one commit are the same file and two different packages never
share a code. wixl writes the wall clock and a random code, and msitools has
no way to set either, so the stream is changed where it lies in the compound
file: every new value has the old one's length.

    msi_summary.py INSTALLER.msi NAMESPACE-UUID SOURCE_DATE_EPOCH
"""
import hashlib
import struct
import sys
import uuid

FREE_SECTOR = 0xFFFFFFFF
END_OF_CHAIN = 0xFFFFFFFE
STREAM_NAME = "\x05SummaryInformation"
PID_REVISION_NUMBER = 9
PID_CREATE_TIME = 12
PID_LAST_SAVE_TIME = 13
VT_LPSTR = 30
VT_FILETIME = 64
PLACEHOLDER = "{00000000-0000-0000-0000-000000000000}"


def chain(table, start):
    sectors = []
    while start not in (END_OF_CHAIN, FREE_SECTOR):
        if start >= len(table) or len(sectors) > len(table):
            sys.exit("msi_summary: a broken sector chain")
        sectors.append(start)
        start = table[start]
    return sectors


def stream_offsets(data):
    """Where each byte of the summary stream lies in the file."""
    if data[:8] != bytes.fromhex("d0cf11e0a1b11ae1"):
        sys.exit("msi_summary: not a compound file")
    sector_size = 1 << struct.unpack_from("<H", data, 0x1E)[0]
    mini_size = 1 << struct.unpack_from("<H", data, 0x20)[0]
    fat_count, directory_start = struct.unpack_from("<II", data, 0x2C)
    cutoff, mini_fat_start, mini_fat_count, difat_start = struct.unpack_from("<IIII", data, 0x38)
    if fat_count > 109 or difat_start != END_OF_CHAIN:
        sys.exit("msi_summary: a compound file larger than this script reads")

    def sector(number):
        return (number + 1) * sector_size

    fat_sectors = struct.unpack_from("<%dI" % fat_count, data, 0x4C)
    fat = []
    for number in fat_sectors:
        fat.extend(struct.unpack_from("<%dI" % (sector_size // 4), data, sector(number)))
    mini_fat = []
    for number in chain(fat, mini_fat_start):
        mini_fat.extend(struct.unpack_from("<%dI" % (sector_size // 4), data, sector(number)))

    entries = []
    for number in chain(fat, directory_start):
        for at in range(sector(number), sector(number) + sector_size, 128):
            entries.append(data[at:at + 128])
    root_sectors = chain(fat, struct.unpack_from("<I", entries[0], 116)[0])
    for entry in entries:
        name_length = struct.unpack_from("<H", entry, 64)[0]
        name = entry[:max(name_length - 2, 0)].decode("utf-16-le")
        if name != STREAM_NAME or entry[66] != 2:
            continue
        start, size = struct.unpack_from("<II", entry, 116)
        offsets = []
        if size < cutoff:
            for number in chain(mini_fat, start):
                in_root = number * mini_size
                base = sector(root_sectors[in_root // sector_size]) + in_root % sector_size
                offsets.extend(range(base, base + mini_size))
        else:
            for number in chain(fat, start):
                offsets.extend(range(sector(number), sector(number) + sector_size))
        if len(offsets) < size:
            sys.exit("msi_summary: the summary stream is shorter than its entry says")
        return offsets[:size]
    sys.exit("msi_summary: no summary information")


def property_offsets(stream):
    """Where each property's value (after its type) begins, by identifier."""
    section = struct.unpack_from("<I", stream, 44)[0]
    count = struct.unpack_from("<I", stream, section + 4)[0]
    values = {}
    for index in range(count):
        pid, offset = struct.unpack_from("<II", stream, section + 8 + 8 * index)
        values[pid] = section + offset
    return values


def set_value(stream, values, pid, kind, value):
    at = values.get(pid)
    if at is None or struct.unpack_from("<I", stream, at)[0] != kind:
        sys.exit("msi_summary: property %d is missing or of another type" % pid)
    if kind == VT_FILETIME:
        stream[at + 4:at + 12] = value
        return
    length = struct.unpack_from("<I", stream, at + 4)[0]
    if length != len(value) + 1:
        sys.exit("msi_summary: property %d has another length" % pid)
    stream[at + 8:at + 8 + len(value)] = value


def main():
    path, namespace, epoch = sys.argv[1], uuid.UUID(sys.argv[2]), int(sys.argv[3])
    data = bytearray(open(path, "rb").read())
    offsets = stream_offsets(data)
    stream = bytearray(data[at] for at in offsets)
    values = property_offsets(stream)

    def write_back():
        for at, byte in zip(offsets, stream):
            data[at] = byte

    # FILETIME: hundreds of nanoseconds since 1601.
    when = struct.pack("<Q", (epoch + 11644473600) * 10000000)
    set_value(stream, values, PID_CREATE_TIME, VT_FILETIME, when)
    set_value(stream, values, PID_LAST_SAVE_TIME, VT_FILETIME, when)
    set_value(stream, values, PID_REVISION_NUMBER, VT_LPSTR, PLACEHOLDER.encode("ascii"))
    write_back()
    digest = hashlib.sha256(data).hexdigest()
    code = "{%s}" % str(uuid.uuid5(namespace, digest)).upper()
    set_value(stream, values, PID_REVISION_NUMBER, VT_LPSTR, code.encode("ascii"))
    write_back()
    with open(path, "wb") as out:
        out.write(data)


main()
