#!/usr/bin/env python3
"""ZIP-based samples for the archive module tests, written with zipfile
where no Debian tool writes the kind alone. Usage: make_zip_samples.py DIR"""
import os
import sys
import struct
import zipfile
import zlib

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

CT = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
      '<Types xmlns="urn:test:content-types">'
      '<Default Extension="xml" ContentType="application/xml"/>'
      '<Override PartName="{part}" ContentType="{type}"/></Types>')


def write(name, members, first_stored=None):
    with zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_DEFLATED) as z:
        if first_stored:
            z.writestr(zipfile.ZipInfo(first_stored[0]), first_stored[1],
                       compress_type=zipfile.ZIP_STORED)
        for n, data in members:
            z.writestr(n, data)
        z.comment = b"skarvel sample"


body = "<w:document>" + "text " * 400 + "</w:document>"
write("docm.docm", [("[Content_Types].xml", CT.format(
    part="/word/document.xml", type="application/vnd.ms-word.document.macroEnabled.main+xml")),
    ("word/document.xml", body)])
write("dotx.dotx", [("[Content_Types].xml", CT.format(
    part="/word/document.xml",
    type="application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml")),
    ("word/document.xml", body)])
write("pptx.pptx", [("[Content_Types].xml", CT.format(
    part="/ppt/presentation.xml",
    type="application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml")),
    ("ppt/presentation.xml", "<p/>" * 300)])
write("xlsx.xlsx", [("xl/workbook.xml", "<workbook/>" * 200)])
write("epub.epub", [("META-INF/container.xml", "<container/>"),
                    ("word/document.xml", body)],
      first_stored=("mimetype", b"application/epub+zip"))
write("odt.odt", [("content.xml", body), ("META-INF/manifest.xml", "<manifest/>")],
      first_stored=("mimetype", b"application/vnd.oasis.opendocument.text"))
chart = "Charts/" + "c" * 25 + ".chrtshr/x"
assert chart[32:].startswith(".chrtshr")
write("numbers.numbers", [("index.xml", body), ("buildVersionHistory.plist", "<plist/>"),
                          (chart, "c")])
write("pages.pages", [("index.xml", body), ("buildVersionHistory.plist", "<plist/>")])
write("game.ipa", [("Payload/Game.app/Info.plist", "<plist/>"),
                   ("Payload/Game.app/Game", os.urandom(3000))])
write("ipod.ipg", [("Executables/Clock_1.0", os.urandom(2000))])
write("celtx.celtx", [("project.rdf", "<rdf/>"), ("local.rdf", "<rdf/>"), ("a.xml", body)])
write("endnote.enl", [("refs.MYD", os.urandom(500))])
write("olm.olm", [("Categories.xml", "<c/>"), ("Local/Address Book/a", "a"),
                  ("Local/com.microsoft.__Messages/b", "b")])
write("jar.jar", [("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"), ("A.class", os.urandom(900))])

# A PNG stored inside a ZIP.
png = bytes.fromhex("89504e470d0a1a0a") + os.urandom(2000)
with zipfile.ZipFile(os.path.join(out, "png.zip"), "w", zipfile.ZIP_STORED) as z:
    z.writestr("a.txt", "x" * 1000)
    z.writestr("pic.png", png)

# A deflate bomb as the content types: 64 MiB in about 64 KiB.
with zipfile.ZipFile(os.path.join(out, "bomb.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", b"<" * (64 << 20))

# A gzip member whose stored name climbs out of its folder.
raw = zlib.compressobj(6, zlib.DEFLATED, -15)
body = os.urandom(30000)
packed = raw.compress(body) + raw.flush()
with open(os.path.join(out, "climb.gz"), "wb") as f:
    f.write(bytes([0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 3]) + b"../../climb\0" + packed +
            struct.pack("<II", zlib.crc32(body), len(body)))
