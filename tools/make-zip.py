#!/usr/bin/python3
"""Writes the release zip so that the same files and the same time give the same bytes.

Usage: make-zip.py OUTPUT.zip EPOCH FOLDER NAME...

Stores FOLDER/NAME under the entry name NAME for every NAME, in the order given, compressed,
each dated EPOCH (seconds since 1970, taken as UTC). Nothing of the machine goes in: no owner,
no permission bits, no file times but EPOCH.

Names are for Japanese players, whose Explorer reads entry names in the Japanese code page
(Windows 7 ignores the zip's UTF-8 flag): a non-ASCII name is stored in Shift-JIS (CP932), and
beside it, in the Unicode path field, in UTF-8 for tools that read that field (7-Zip, Info-ZIP's
unzip on Linux). A name that Shift-JIS cannot spell is stored in UTF-8 with the UTF-8 flag.
"""

import os
import struct
import sys
import time
import zlib

UTF8_FLAG = 0x0800
DEFLATED = 8
VERSION = 20  # 2.0: deflate; "made by" MS-DOS, so no Unix attributes are read
UNICODE_PATH_FIELD = 0x7075


def dos_time(epoch):
    t = time.gmtime(epoch)
    return ((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2),
            ((t.tm_year - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday)


def encoded_name(name):
    """The entry name's bytes, the general purpose flags and the extra field."""
    utf8 = name.encode("utf-8", "surrogateescape")
    if utf8.isascii():
        return utf8, 0, b""
    try:
        native = name.encode("cp932")
    except UnicodeEncodeError:
        return utf8, UTF8_FLAG, b""
    field = struct.pack("<BI", 1, zlib.crc32(native)) + utf8
    return native, 0, struct.pack("<HH", UNICODE_PATH_FIELD, len(field)) + field


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    output, epoch, folder, names = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
    mtime, mdate = dos_time(epoch)
    body, directory = bytearray(), bytearray()
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        packer = zlib.compressobj(9, zlib.DEFLATED, -15)
        packed = packer.compress(data) + packer.flush()
        crc = zlib.crc32(data)
        raw, flags, extra = encoded_name(name)
        offset = len(body)
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, VERSION, flags, DEFLATED, mtime, mdate,
                            crc, len(packed), len(data), len(raw), len(extra))
        body += raw + extra + packed
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, VERSION, VERSION, flags,
                                 DEFLATED, mtime, mdate, crc, len(packed), len(data), len(raw),
                                 len(extra), 0, 0, 0, 0, offset)
        directory += raw + extra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(names), len(names), len(directory),
                      len(body), 0)
    with open(output, "wb") as f:
        f.write(body + directory + end)


if __name__ == "__main__":
    main()
