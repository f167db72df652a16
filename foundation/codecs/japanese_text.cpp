/*
 * Turns Japanese bytes from one encoding into another by way of a common middle form. A reader for
 * the source encoding splits the input into pieces: a kind plus one or two bytes, with two-byte
 * characters as 7-bit row and cell, and katakana with the top bit set. It hands each piece to a
 * writer, which puts it into the target encoding and, for JIS, remembers the character set last
 * announced. The writer must be finished after the last piece. JapaneseConvert detects the kind
 * first and then passes it to JapaneseConvertKnown.
 */
#include "foundation/codecs/japanese_text.h"
#include "foundation/foundation_result.h"

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kShiftOut = 0x0E;
constexpr unsigned char kShiftIn = 0x0F;

// One character of Japanese text, whatever its encoding.
enum class Piece { kAscii, kJis0208, kKana, kJis0212 };

bool InRange(unsigned char b, unsigned first, unsigned last)
{
    return b >= first && b <= last;
}

bool IsJisByte(unsigned char b)
{
    return InRange(b, 0x21, 0x7E);
}

// Shift_JIS lead and trail to a JIS X 0208 row and cell (each 0x21 to
// 0x7E); false when the pair lies outside JIS X 0208.
bool ShiftJisToJis(unsigned char lead, unsigned char trail, unsigned char* row, unsigned char* cell)
{
    // The 47 leads 0x81 to 0x9F and 0xE0 to 0xEF cover two rows each, which makes the 94 rows 0x21
    // to 0x7E. Higher leads have no row and are refused.
    if (!(InRange(lead, 0x81, 0x9F) || InRange(lead, 0xE0, 0xEF)) || !InRange(trail, 0x40, 0xFC) || trail == 0x7F)
        return false;
    // The second block of leads moves down so that 0xE0 follows directly on 0x9F.
    unsigned r = lead >= 0xE0 ? lead - 0x40 : lead;
    r = (r - 0x81) * 2 + 0x21;
    unsigned c = trail;
    // Trails from 0x9F up belong to the second row of the lead. For 0x88 0x9F, r is 0x2F and
    // becomes 0x30, and c becomes 0x21.
    if (c >= 0x9F) {
        ++r;
        c -= 0x7E;
    } else {
        // Since 0x7F is no trail, those above it shift by one more: 0x7E gives cell 0x5F and 0x80
        // gives 0x60.
        c -= c >= 0x80 ? 0x20 : 0x1F;
    }
    *row = static_cast<unsigned char>(r);
    *cell = static_cast<unsigned char>(c);
    return true;
}

// The reverse of ShiftJisToJis; row and cell must each be 0x21 to 0x7E. Row 0x30 with cell 0x21
// gives 0x31 halved, 0x18, plus 0x70, so lead 0x88; the even row puts the trail at 0x9F.
void JisToShiftJis(unsigned char row, unsigned char cell, unsigned char* lead, unsigned char* trail)
{
    *lead = static_cast<unsigned char>(((row + 1) >> 1) + (row <= 0x5E ? 0x70 : 0xB0));
    if (row & 1)
        *trail = static_cast<unsigned char>(cell + (cell >= 0x60 ? 0x20 : 0x1F));
    else
        *trail = static_cast<unsigned char>(cell + 0x7E);
}

// Writes pieces in one encoding, keeping JIS's shift state.
class CJapaneseWriter {
public:
    CJapaneseWriter(int target, CBinStr& out) : target_(target), out_(out) {}

    // For kAscii and kKana only a counts, and kana comes as 0xA1 to 0xDF. A target other than the
    // EUC and JIS values is written as Shift_JIS.
    void Write(Piece piece, unsigned char a, unsigned char b)
    {
        switch (target_) {
        case kJapaneseToEuc: WriteEuc(piece, a, b); break;
        case kJapaneseToJis: WriteJis(piece, a, b); break;
        default: WriteShiftJis(piece, a, b); break;
        }
    }
    // Returns JIS output to ASCII, so that text appended later is not read as two-byte characters.
    void Finish()
    {
        if (target_ == kJapaneseToJis)
            Switch(Piece::kAscii);
    }

private:
    void WriteEuc(Piece piece, unsigned char a, unsigned char b)
    {
        switch (piece) {
        case Piece::kAscii: out_.AppendChar(static_cast<char>(a)); break;
        case Piece::kKana: Append(0x8E, a | 0x80); break;
        case Piece::kJis0208: Append(a | 0x80, b | 0x80); break;
        // JIS X 0212 takes three bytes in EUC: the prefix 0x8F, then row and cell with the top bit
        // set.
        case Piece::kJis0212:
            out_.AppendChar(static_cast<char>(0x8F));
            Append(a | 0x80, b | 0x80);
            break;
        }
    }
    void WriteJis(Piece piece, unsigned char a, unsigned char b)
    {
        // The escape must come before the character: its bytes are 7-bit and mean something only
        // through the mode.
        Switch(piece);
        if (piece == Piece::kAscii)
            out_.AppendChar(static_cast<char>(a));
        else if (piece == Piece::kKana)
            out_.AppendChar(static_cast<char>(a & 0x7F));
        else
            Append(a, b);
    }
    void WriteShiftJis(Piece piece, unsigned char a, unsigned char b)
    {
        unsigned char lead;
        unsigned char trail;
        switch (piece) {
        case Piece::kAscii: out_.AppendChar(static_cast<char>(a)); break;
        case Piece::kKana: out_.AppendChar(static_cast<char>(a | 0x80)); break;
        case Piece::kJis0208:
            JisToShiftJis(a, b, &lead, &trail);
            Append(lead, trail);
            break;
        case Piece::kJis0212: break;  // Shift_JIS has no JIS X 0212
        }
    }
    void Switch(Piece piece)
    {
        // A run of characters of one kind costs a single escape, written before the first of them.
        if (piece == mode_)
            return;
        mode_ = piece;
        switch (piece) {
        case Piece::kAscii: out_.AppendRaw(3, "\x1B(B"); break;
        case Piece::kKana: out_.AppendRaw(3, "\x1B(I"); break;
        case Piece::kJis0208: out_.AppendRaw(3, "\x1B$B"); break;
        case Piece::kJis0212: out_.AppendRaw(4, "\x1B$(D"); break;
        }
    }
    void Append(unsigned a, unsigned b)
    {
        const char pair[2] = {static_cast<char>(a), static_cast<char>(b)};
        out_.AppendRaw(2, pair);
    }

    int target_;
    CBinStr& out_;
    // A JIS text starts in ASCII, so leading ASCII needs no escape.
    Piece mode_ = Piece::kAscii;
};

// Two states steer the reading: mode, set by escape sequences, and shifted, set by shift-out and
// shift-in. Neither is written out; the writer makes its own escapes from the kinds of the pieces.
void ReadJis(const unsigned char* p, int32_t length, CJapaneseWriter& w)
{
    Piece mode = Piece::kAscii;
    bool shifted = false;
    int32_t i = 0;
    while (i < length) {
        const unsigned char c = p[i];
        if (c == kEsc && i + 2 < length) {
            const unsigned char c1 = p[i + 1];
            const unsigned char c2 = p[i + 2];
            if (c1 == '$' && (c2 == 'B' || c2 == '@')) {
                mode = Piece::kJis0208;
                i += 3;
                continue;
            }
            if (c1 == '$' && c2 == '(' && i + 3 < length && p[i + 3] == 'D') {
                mode = Piece::kJis0212;
                i += 4;
                continue;
            }
            // ESC ( J announces the JIS Roman set, which is treated as ASCII here.
            if (c1 == '(' && (c2 == 'B' || c2 == 'J')) {
                mode = Piece::kAscii;
                i += 3;
                continue;
            }
            if (c1 == '(' && c2 == 'I') {
                mode = Piece::kKana;
                i += 3;
                continue;
            }
        }
        if (c == kShiftOut || c == kShiftIn) {
            shifted = c == kShiftOut;
            ++i;
            continue;
        }
        // Katakana in 7-bit form gets the top bit the writer expects: 0x31 becomes 0xB1. While
        // shifted is set, this wins over a two-byte mode.
        if ((shifted || mode == Piece::kKana) && InRange(c, 0x21, 0x5F)) {
            w.Write(Piece::kKana, c | 0x80, 0);
            ++i;
        } else if ((mode == Piece::kJis0208 || mode == Piece::kJis0212) && IsJisByte(c)) {
            if (i + 1 < length && IsJisByte(p[i + 1]))
                w.Write(mode, c, p[i + 1]);
            i += 2;
        } else {
            // Line ends and other controls arrive here even in a two-byte mode, and leave mode as
            // it is.
            w.Write(Piece::kAscii, c, 0);
            ++i;
        }
    }
}

void ReadEuc(const unsigned char* p, int32_t length, CJapaneseWriter& w)
{
    int32_t i = 0;
    while (i < length) {
        const unsigned char c = p[i];
        if (c == 0x8E && i + 1 < length) {
            // The prefix 0x8E announces one katakana byte; when that byte is out of range, both
            // are dropped.
            if (InRange(p[i + 1], 0xA1, 0xDF))
                w.Write(Piece::kKana, p[i + 1], 0);
            i += 2;
        } else if (c == 0x8F && i + 2 < length) {
            w.Write(Piece::kJis0212, p[i + 1] & 0x7F, p[i + 2] & 0x7F);
            i += 3;
        } else if (InRange(c, 0xA1, 0xFE) && i + 1 < length) {
            if (InRange(p[i + 1], 0xA1, 0xFE))
                w.Write(Piece::kJis0208, c & 0x7F, p[i + 1] & 0x7F);
            i += 2;
        } else if (c < 0x80) {
            w.Write(Piece::kAscii, c, 0);
            ++i;
        } else {
            ++i;
        }
    }
}

void ReadShiftJis(const unsigned char* p, int32_t length, CJapaneseWriter& w)
{
    int32_t i = 0;
    while (i < length) {
        const unsigned char c = p[i];
        unsigned char row;
        unsigned char cell;
        if (InRange(c, 0xA1, 0xDF)) {
            w.Write(Piece::kKana, c, 0);
            ++i;
        } else if ((InRange(c, 0x81, 0x9F) || InRange(c, 0xE0, 0xFC)) && i + 1 < length) {
            // Leads 0xF0 to 0xFC have no JIS X 0208 row, so the conversion refuses them. Both
            // bytes are still skipped, or the trail would be read as a character of its own.
            if (ShiftJisToJis(c, p[i + 1], &row, &cell))
                w.Write(Piece::kJis0208, row, cell);
            i += 2;
        } else if (c < 0x80) {
            w.Write(Piece::kAscii, c, 0);
            ++i;
        } else {
            ++i;
        }
    }
}

// 0x8E is left out because it also announces katakana in EUC; DetectJapaneseEncoding judges it by
// the byte after it.
bool IsShiftJisOnly(unsigned char c)
{
    return InRange(c, 0x81, 0x8D) || InRange(c, 0x8F, 0x9F);
}

// After a byte 0xA1 to 0xDF and one 0xE0 to 0xEF: the run of 8-bit bytes
// that follows decides, or leaves the kind undecided.
int DetectInRun(const unsigned char* p, int32_t length, int32_t* at)
{
    // *at moves only when the run ends undecided; the caller's scan then goes on at the first byte
    // below 0x40 or at the end.
    int32_t i = *at;
    while (i < length && p[i] >= 0x40) {
        if (IsShiftJisOnly(p[i]))
            return kJapaneseShiftJis;
        if (p[i] == 0xFD || p[i] == 0xFE)
            return kJapaneseEuc;
        ++i;
    }
    *at = i;
    return kJapaneseEucOrShiftJis;
}

}  // namespace

int DetectJapaneseEncoding(const unsigned char* p, int32_t length)
{
    int kind = kJapaneseNone;
    int32_t i = 0;
    while (i < length) {
        const unsigned char c = p[i++];
        if (c == kEsc) {
            if (i + 1 < length && p[i] == '$') {
                if (p[i + 1] == 'B')
                    return kJapaneseJisNew;
                if (p[i + 1] == '@')
                    return kJapaneseJisOld;
            }
            continue;
        }
        if (c < 0x80)
            continue;
        if (IsShiftJisOnly(c))
            return kJapaneseShiftJis;
        // Shift_JIS has no JIS X 0208 character with such a lead, so the byte counts as EUC.
        if (InRange(c, 0xF0, 0xFE))
            return kJapaneseEuc;
        if (i >= length)
            break;
        const unsigned char d = p[i];
        if (c == 0x8E) {
            if (InRange(d, 0x40, 0x7E) || InRange(d, 0x80, 0xA0) || InRange(d, 0xE0, 0xFC))
                return kJapaneseShiftJis;
            if (InRange(d, 0xA1, 0xDF)) {
                kind = kJapaneseEucOrShiftJis;
                ++i;
            }
        } else if (InRange(c, 0xA1, 0xDF)) {
            // 0xB1 0x41 can be katakana and a letter in Shift_JIS but no EUC pair. 0xA4 0xA2 fits
            // both encodings, as one EUC character or two single bytes, and leaves the kind open.
            if (d < 0xA0)
                return kJapaneseShiftJis;
            if (InRange(d, 0xF0, 0xFE))
                return kJapaneseEuc;
            kind = kJapaneseEucOrShiftJis;
            // The second byte is consumed too, so that it is not taken for the lead of the next
            // pair.
            ++i;
            if (InRange(d, 0xE0, 0xEF)) {
                const int decided = DetectInRun(p, length, &i);
                if (decided != kJapaneseEucOrShiftJis)
                    return decided;
            }
        } else if (InRange(c, 0xE0, 0xEF)) {
            if (d == 0xFD || d == 0xFE)
                return kJapaneseEuc;
            if (InRange(d, 0x40, 0x7E) || InRange(d, 0x80, 0xA0))
                return kJapaneseShiftJis;
            if (InRange(d, 0xA1, 0xFC)) {
                kind = kJapaneseEucOrShiftJis;
                ++i;
            }
        }
    }
    return kind;
}

// The kind must be settled before the call: kJapaneseEucOrShiftJis would end up in ReadJis.
void JapaneseConvertKnown(const unsigned char* p, int32_t length, int kind, int target, CBinStr& out)
{
    // Both JIS kinds count as the JIS target, so text with the older escape is copied with that
    // escape unchanged.
    const bool own = (kind == kJapaneseEuc && target == kJapaneseToEuc) ||
                     ((kind == kJapaneseJisNew || kind == kJapaneseJisOld) && target == kJapaneseToJis) ||
                     (kind == kJapaneseShiftJis && target == kJapaneseToShiftJis);
    if (own || kind == kJapaneseNone) {
        out.Append(length, p);
        return;
    }
    out.Reserve(out.length + length + length / 2 + 8, 0);
    CJapaneseWriter writer(target, out);
    if (kind == kJapaneseEuc)
        ReadEuc(p, length, writer);
    else if (kind == kJapaneseShiftJis)
        ReadShiftJis(p, length, writer);
    else
        ReadJis(p, length, writer);
    writer.Finish();
}

int JapaneseConvert(const unsigned char* p, int32_t length, int target, int defaultKind, CBinStr& out)
{
    int kind = DetectJapaneseEncoding(p, length);
    if (kind == kJapaneseEucOrShiftJis) {
        if (defaultKind <= 0)
            return kFoundationFailed;
        kind = defaultKind;
    }
    JapaneseConvertKnown(p, length, kind, target, out);
    return 0;
}
