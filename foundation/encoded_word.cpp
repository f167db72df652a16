// Decoding of MIME encoded words ("=?charset?Q?text?=" and the B form) in
// header text.
#include "foundation/base64.h"
#include "foundation/binstr.h"
#include "foundation/quoted_printable.h"

#include <cstdlib>
#include <cstring>

namespace {

// Returns the first place in [from, end) where the two characters stand side by side, or null. The
// p + 1 bound keeps the second read inside the range, so a lone first character at the end does
// not count.
const char* FindPair(const char* from, const char* end, char first, char second)
{
    for (const char* p = from; p + 1 < end; p++)
        if (p[0] == first && p[1] == second)
            return p;
    return nullptr;
}

bool IsWordKind(char c)
{
    return c == 'Q' || c == 'q' || c == 'B' || c == 'b';
}

void AppendDecodedText(CBinStr& out, char kind, const char* text, int32_t textLength)
{
    // Works on a copy because the Q form is decoded in place, and because Base64Decode gets no
    // length and must find the end of this text, not of the header around it.
    CStr copy(textLength, text);
    if (kind == 'Q' || kind == 'q') {
        // Underscores become spaces before QPDecode runs, so that a real underscore written as =5F
        // is still one afterwards.
        for (int32_t i = 0; i < copy.length; i++)
            if (copy.data[i] == '_')
                copy.data[i] = ' ';
        copy.length = QPDecode(copy.length, copy.data, 0);
        out.Append(copy.length, copy.data);
        return;
    }
    char* decoded = nullptr;
    int32_t decodedLength = Base64Decode(copy.data, &decoded);
    out.Append(decodedLength, decoded);
    std::free(decoded);
}

}  // namespace

// Copies decoded words and the text between them into out, then writes out back from the first
// "=?" on. In "=?utf-8?Q?a_b?=" the marker is the "?Q?", the charset the 5 bytes before it, the
// text "a_b". With several words, charsetOut ends up with the charset of the last one.
int32_t CBinStr::DecodeEncodedWords(CBinStr* charsetOut)
{
    if (!data || length < 2)
        return length;
    const char* end = data + length;
    const char* first = FindPair(data, end, '=', '?');
    if (!first)
        return length;

    CStr out(length + 1);
    const char* r = first;
    while (r < end) {
        // r is at "=?": look for the '?' that ends the charset name.
        const char* start = r;
        const char* p = r + 2;
        const char* marker = nullptr;
        while (p < end) {
            // A new "=?" before any marker means the earlier one was plain text. It is copied as
            // it stands and the search restarts here: "=?x =?utf-8?Q?a?=" keeps "=?x " and decodes
            // the rest.
            if (p[0] == '=' && p + 1 < end && p[1] == '?') {
                out.Append(static_cast<int32_t>(p - start), start);
                start = p;
                p += 2;
                continue;
            }
            if (p[0] == '?' && p + 2 < end && IsWordKind(p[1]) && p[2] == '?') {
                marker = p;
                break;
            }
            p++;
        }
        if (!marker) {
            out.Append(static_cast<int32_t>(end - start), start);
            break;
        }
        const char* text = marker + 3;
        const char* textEnd = FindPair(text, end, '?', '=');
        const char* wordEnd;
        if (textEnd) {
            wordEnd = textEnd + 2;
        } else {
            // Without a closing "?=" the text runs to the last '=', or to the end if there is
            // none. That '=' is not skipped, so it can still open the next word.
            const char* lastEquals = nullptr;
            for (const char* q = text; q < end; q++)
                if (*q == '=')
                    lastEquals = q;
            textEnd = lastEquals ? lastEquals : end;
            wordEnd = textEnd;
        }
        if (charsetOut)
            charsetOut->Set(static_cast<int32_t>(marker - (start + 2)), start + 2);
        AppendDecodedText(out, marker[1], text, static_cast<int32_t>(textEnd - text));

        const char* next = FindPair(wordEnd, end, '=', '?');
        const char* copyEnd = next ? next : end;
        out.Append(static_cast<int32_t>(copyEnd - wordEnd), wordEnd);
        r = copyEnd;
    }

    // Decoding never lengthens the text, so the result fits where it was.
    int32_t prefix = static_cast<int32_t>(first - data);
    // A longer result would not fit, so the header text is then left as it was.
    if (out.length > length - prefix)
        return length;
    if (out.length > 0)
        std::memcpy(data + prefix, out.data, out.length);
    data[prefix + out.length] = 0;
    // Decoded bytes may contain a NUL; the length stops at the first one.
    length = static_cast<int32_t>(strnlen(data, prefix + out.length));
    return length;
}
