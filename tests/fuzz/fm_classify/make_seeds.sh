#!/bin/sh
# Writes the seeds of fm_classify with ImageMagick, zip and Python. Run from
# the repository root.
set -e
out=tests/fuzz/fm_classify/seeds
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
convert -size 24x16 gradient:red-blue -quality 50 "$out/small.jpg"
convert -size 8x8 xc:green "$out/small.png"
convert -size 8x8 xc:yellow "$out/small.gif"
echo "a learned type" > "$t/a.txt"
(cd "$t" && zip -q -X a.zip a.txt)
cp "$t/a.zip" "$out/small.zip"
printf '%%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%%%EOF\n' > "$out/head.pdf"
python3 -c "import sys; sys.stdout.buffer.write(b'\x33' * 1024 + open('$out/small.png', 'rb').read())" > "$out/behind_sectors"
