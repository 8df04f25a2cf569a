#!/usr/bin/env python3
"""Writes the small archives of the zip extraction tests. Run in this folder;
the archives are committed, so the tests never need Python."""
import zipfile

FIXED_TIME = (2021, 6, 15, 10, 30, 20)


def entry(name, mode=0o100644, dos=0):
    info = zipfile.ZipInfo(name, FIXED_TIME)
    info.external_attr = (mode << 16) | dos
    info.create_system = 3
    return info


def write(path, entries, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(path, "w", method) as z:
        for info, data in entries:
            info.compress_type = method
            z.writestr(info, data)


pattern = bytes(ord("a") + i % 26 for i in range(10240))
write("several.zip", [(entry("first.txt"), b"first entry\n"), (entry("second.txt"), b"second entry\n")])
write("stored.zip", [(entry("stored.bin"), bytes(range(256)) * 3)], zipfile.ZIP_STORED)
write("exact10240.zip", [(entry("exact.bin"), pattern)])
write("readonly.zip", [(entry("readonly.txt", 0o100444, 0x01), b"read-only in the archive\n")])
write("executable.zip", [(entry("tool.sh", 0o100755), b"#!/bin/sh\necho hi\n")])
write("folder_entry.zip", [(entry("dir/", 0o040755, 0x10), b""), (entry("dir/in.txt"), b"in\n")])
write("dotdot.zip", [(entry("../escape.txt"), b"escaped\n")])
write("absolute.zip", [(entry("/tmp/domivex_zip_absolute.txt"), b"escaped\n")])
write("subfolder.zip", [(entry("sub/inner.txt"), b"inner\n")])
write("backslash.zip", [(entry("..\\back.txt"), b"escaped\n")])
write("dot.zip", [(entry("."), b"dot\n")])
write("unsupported.zip", [(entry("packed.txt"), b"bzip2 is not for us\n" * 20)], zipfile.ZIP_BZIP2)
with zipfile.ZipFile("empty.zip", "w"):
    pass

# A stored entry with one data byte changed: its CRC-32 no longer matches.
write("crc_mismatch.zip", [(entry("damaged.txt"), b"0123456789" * 50)], zipfile.ZIP_STORED)
data = bytearray(open("crc_mismatch.zip", "rb").read())
at = data.index(b"0123456789")
data[at + 100] ^= 0x01
open("crc_mismatch.zip", "wb").write(bytes(data))

# A GBK name whose second byte is 0x5C ("\"), patched in as raw bytes: it is a
# plain name, not a folder part.
gbk_name = bytes([0x81, 0x5C]) + b".txt"
gbk_name.decode("gbk")
write("gbk_name.zip", [(entry("XX.txt"), b"gbk\n")])
data = open("gbk_name.zip", "rb").read().replace(b"XX.txt", gbk_name)
open("gbk_name.zip", "wb").write(data)

open("not_a_zip.zip", "wb").write(b"This is plain text, not an archive.\n" * 4)
