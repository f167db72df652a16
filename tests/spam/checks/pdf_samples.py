#!/usr/bin/python3
# PDF samples for the PDF reader's tests, and an independent reading of a PDF.
#   pdf_samples.py write FILE   writes a PDF of varied objects with a correct
#                               cross-reference table and prints one line per
#                               object: type, 1 for an image XObject else 0,
#                               width, height, stream length (- when none)
#   pdf_samples.py images FILE  prints "width height length" of each image
#                               XObject, found through the cross-reference
#                               table, its /Length resolved when indirect
import re
import sys

CRLF = b"\r\n"


def write(path):
    pixels = bytes(range(256)) * 2
    # (dictionary lines, stream data or None, end of line, manifest fields)
    objects = [
        ([b"/Type /Catalog", b"/Pages 2 0 R"], None, b"\n", "2 0 - - -"),
        ([b"/Type /Pages", b"/Kids [3 0 R]", b"/Count 1"], None, b"\n", "3 0 - - -"),
        ([b"/Type /Page", b"/Parent 2 0 R", b"/Resources << /Font << /F1 4 0 R >> /XObject << /Im1 5 0 R /Fm1 6 0 R >> >>",
          b"/Contents 7 0 R"], None, b"\n", "4 0 - - -"),
        # "/Type1" holds the first "/Type" of this object.
        ([b"/Subtype /Type1", b"/Type /Font", b"/BaseFont /Helvetica"], None, b"\n", "1 0 - - -"),
        ([b"/Type /XObject", b"/Subtype /Image", b"/Width 640", b"/Height 480", b"/BitsPerComponent 8",
          b"/Length %d" % len(pixels)], pixels, CRLF, "6 1 640 480 %d" % (len(pixels) + 4)),
        ([b"/Type /XObject", b"/Subtype /Form", b"/Width 10", b"/Length 4"], b"q Q\n", b"\n", "6 0 10 - 6"),
        ([b"/Length 13"], b"BT /F1 12 Tf ET", b"\n", "1 0 - - 17"),
        # Keys are case-sensitive, names are not: this "/subtype" is no key.
        ([b"/Type /xobject /subtype /IMAGE /Width 2 /Height 3"], None, b"\n", "6 0 2 3 -"),
    ]
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    manifest = []
    for number, (lines, stream, eol, facts) in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n<<\n" % number + b"".join(line + b"\n" for line in lines) + b">>\n"
        if stream is not None:
            out += b"stream" + eol + stream + eol + b"endstream\n"
        out += b"endobj\n"
        manifest.append(facts)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    with open(path, "wb") as f:
        f.write(out)
    print("\n".join(manifest))


def images(path):
    data = open(path, "rb").read()
    start = int(re.search(rb"startxref\s+(\d+)", data).group(1))
    table = re.match(rb"xref\s+(\d+) (\d+)\s+", data[start:])
    first, count = int(table.group(1)), int(table.group(2))
    at = start + table.end()
    offsets = {}
    for i in range(count):
        entry = data[at + 20 * i:at + 20 * i + 20]
        if entry[17:18] == b"n":
            offsets[first + i] = int(entry[:10])

    def body(number):
        return re.match(rb"\d+ \d+ obj\s*(.*?)endobj", data[offsets[number]:], re.S).group(1)

    for number in sorted(offsets):
        text = body(number)
        head = text.split(b"stream")[0]
        if not (re.search(rb"/Type\s*/XObject", head) and re.search(rb"/Subtype\s*/Image", head)):
            continue
        length = re.search(rb"/Length (\d+)( 0 R)?", head)
        value = int(body(int(length.group(1))).strip()) if length.group(2) else int(length.group(1))
        width = re.search(rb"/Width (\d+)", head).group(1).decode()
        height = re.search(rb"/Height (\d+)", head).group(1).decode()
        print(width, height, value)


if __name__ == "__main__":
    {"write": write, "images": images}[sys.argv[1]](sys.argv[2])
