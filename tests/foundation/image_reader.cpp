/*
 * Decodes images by handing them to a Python script and turning its answers into DecodedImage
 * records. DecodeWithPython pairs the bytes of an image with its points written as text, and
 * RunPythonOracle runs kReader over the whole batch. The script picks a decoder by the leading
 * bytes and answers with four fields: format or failure text, width, height, and details joined by
 * spaces. The fields are read back by position, so the script's final answer call and the C++ loop
 * must change together.
 */
#include "image_reader.h"

#include "python_oracle.h"

#include <sstream>

namespace {

// PNG rows are unfiltered against the row before, which starts as zeros for the first row. A tRNS
// colour holds 16-bit samples, so body[1::2] keeps the low bytes: 00 12 00 34 00 56 gives 123456.
// A GIF colour table takes 3 << ((flags & 7) + 1) bytes, 12 for flags 0x81. WBMP rows are padded
// to whole bytes, two for a width of 9, with the leftmost pixel in the top bit. Index, struct and
// zlib errors become a "broken: " answer of size 0 by 0, so one cut image does not end the batch.
const char kReader[] = R"PY(
import struct, zlib

def subblocks(d, pos):
    while d[pos]:
        pos += 1 + d[pos]
    return pos + 1

def png(d, pts):
    pos = 8
    idat = b''
    key = None
    while True:
        n, = struct.unpack('>I', d[pos:pos + 4])
        kind, body = d[pos + 4:pos + 8], d[pos + 8:pos + 8 + n]
        if zlib.crc32(kind + body) != struct.unpack('>I', d[pos + 8 + n:pos + 12 + n])[0]:
            return ['png chunk checksum', 0, 0, []]
        if kind == b'IHDR':
            w, h, depth, ctype, _, _, interlace = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
        elif kind == b'tRNS' and ctype == 2:
            key = bytes(body[1::2])
        pos += 12 + n
        if kind == b'IEND':
            break
    if pos != len(d) or depth != 8 or interlace or ctype not in (2, 6):
        return ['png kind %d/%d' % (ctype, depth), w, h, []]
    bpp = 3 if ctype == 2 else 4
    raw, stride, rows, prev, i = zlib.decompress(idat), w * bpp, [], bytearray(w * bpp), 0
    for y in range(h):
        f, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if f == 1: line[x] = (line[x] + a) & 255
            elif f == 2: line[x] = (line[x] + b) & 255
            elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    if i != len(raw):
        return ['png data length', w, h, []]
    def pixel(x, y):
        rgb = bytes(rows[y][x * bpp:x * bpp + bpp])
        return rgb.hex() if bpp == 4 else rgb.hex() + ('00' if rgb == key else 'ff')
    return ['png', w, h, [pixel(x, y) for x, y in pts]]

def gif(d):
    w, h, flags = struct.unpack('<HHB', d[6:11])
    pos = 13 + ((3 << ((flags & 7) + 1)) if flags & 0x80 else 0)
    palette = d[13:pos]
    frames = []
    while d[pos] != 0x3B:
        if d[pos] == 0x21:
            if d[pos + 1] == 0xF9 and d[pos + 3] & 1:
                index = d[pos + 6]
                frames.append('transparent=' + palette[3 * index:3 * index + 3].hex())
            pos = subblocks(d, pos + 2)
        elif d[pos] == 0x2C:
            _, _, fw, fh, fl = struct.unpack('<HHHHB', d[pos + 1:pos + 10])
            pos += 10 + ((3 << ((fl & 7) + 1)) if fl & 0x80 else 0)
            pos = subblocks(d, pos + 1)
            frames.append('%dx%d' % (fw, fh))
        else:
            return ['gif block', w, h, []]
    if pos + 1 != len(d) or not frames:
        return ['gif end', w, h, []]
    return ['gif', w, h, frames]

def jpeg(d):
    if d[-2:] != b'\xff\xd9':
        return ['jpeg end', 0, 0, []]
    pos = 2
    while d[pos] == 0xFF:
        marker = d[pos + 1]
        n, = struct.unpack('>H', d[pos + 2:pos + 4])
        if marker in (0xC0, 0xC1, 0xC2):
            h, w = struct.unpack('>HH', d[pos + 5:pos + 9])
            return ['jpeg', w, h, []]
        pos += 2 + n
    return ['jpeg segments', 0, 0, []]

def wbmp(d, pts):
    def mbi(pos):
        v = 0
        while True:
            v = (v << 7) | (d[pos] & 0x7F)
            pos += 1
            if not d[pos - 1] & 0x80:
                return v, pos
    kind, pos = mbi(0)
    pos += 1
    w, pos = mbi(pos)
    h, pos = mbi(pos)
    row = (w + 7) // 8
    if kind != 0 or len(d) - pos != row * h:
        return ['wbmp length', w, h, []]
    return ['wbmp', w, h, [str((d[pos + y * row + x // 8] >> (7 - x % 8)) & 1) for x, y in pts]]

for data, points in cases():
    pts = [tuple(int(v) for v in p.split(',')) for p in points.decode().split(';') if p]
    try:
        if data[:8] == b'\x89PNG\r\n\x1a\n': r = png(data, pts)
        elif data[:4] == b'GIF8': r = gif(data)
        elif data[:3] == b'\xff\xd8\xff': r = jpeg(data)
        elif data[:2] == b'\x00\x00': r = wbmp(data, pts)
        else: r = ['unknown', 0, 0, []]
    except (IndexError, struct.error, zlib.error) as e:
        r = ['broken: ' + str(e), 0, 0, []]
    answer(r[0], r[1], r[2], ' '.join(r[3]))
)PY";

}  // namespace

// Returns one record for each answer, in the order the oracle gives them. The single-image
// overload takes the first record, or a default one if there is none.
std::vector<DecodedImage> DecodeWithPython(const std::vector<std::pair<std::string, PixelPoints>>& images)
{
    std::vector<OracleCase> cases;
    for (const auto& [bytes, points] : images) {
        // Points (3,4) and (5,6) become "3,4;5,6;". The script drops the empty piece after the
        // last semicolon, so an image without points gives an empty list.
        std::string pointText;
        for (const auto& [x, y] : points)
            pointText += std::to_string(x) + "," + std::to_string(y) + ";";
        cases.push_back({bytes, pointText});
    }
    std::vector<DecodedImage> decoded;
    for (const OracleCase& answer : RunPythonOracle(kReader, cases)) {
        DecodedImage image;
        image.format = answer[0];
        // Failure answers carry numbers too, 0 or the size from the header, because std::stoi
        // throws on text without digits.
        image.width = std::stoi(answer[1]);
        image.height = std::stoi(answer[2]);
        // Splitting at white space means a detail must not contain a space: "transparent=ff0000
        // 2x1" becomes two entries. Failure texts may have spaces, since they travel in the format
        // field.
        std::istringstream details(answer[3]);
        for (std::string detail; details >> detail;)
            image.details.push_back(detail);
        decoded.push_back(image);
    }
    return decoded;
}
