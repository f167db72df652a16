// Decoding of MIME encoded words ("=?charset?Q?text?=" and the B form) in
// header text.
#include "foundation/codecs/encoded_word.h"

#include "foundation/codecs/base64.h"
#include "foundation/codecs/quoted_printable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

const char* FindPair(const char* from, const char* end, char first, char second)
{
    // Both characters must lie before end, so an empty or one-byte range gives null.
    for (const char* p = from; p + 1 < end; p++)
        if (p[0] == first && p[1] == second)
            return p;
    return nullptr;
}

bool IsWordKind(char c)
{
    return c == 'Q' || c == 'q' || c == 'B' || c == 'b';
}

void DecodeWordText(char kind, const char* text, int32_t textLength, CBinStr& out)
{
    // The text is copied because the Q branch changes it in place, and because Base64Decode is
    // given no length and needs a string that ends with the word.
    CStr copy(textLength, text);
    if (kind == 'Q' || kind == 'q') {
        // Blanks are restored before the quoted-printable step so that an escaped underscore
        // survives: "a_b=5Fc" gives "a b_c".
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

// The written parts of all pieces, joined in order, give back the text exactly; empty stretches
// are not reported. The views point into the caller's text, and decoded points to a local string,
// so a callback must copy the decoded bytes if it wants to keep them.
void ForEachEncodedWordPiece(std::string_view all, const std::function<void(const EncodedWordPiece&)>& piece)
{
    const char* const data = all.data();
    const char* const end = data + all.size();
    auto plain = [&piece](const char* from, const char* to) {
        if (to > from) {
            EncodedWordPiece text;
            text.written = std::string_view(from, static_cast<size_t>(to - from));
            piece(text);
        }
    };
    const char* r = all.size() >= 2 ? FindPair(data, end, '=', '?') : nullptr;
    if (!r) {
        plain(data, end);
        return;
    }
    plain(data, r);
    while (r < end) {
        // r is at "=?": look for the '?' that ends the charset name.
        const char* start = r;
        const char* p = r + 2;
        const char* marker = nullptr;
        while (p < end) {
            // A new "=?" restarts the word: in "=?a=?utf-8?Q?x?=" the leading "=?a" is reported as
            // plain and the word begins at the second "=?".
            if (p[0] == '=' && p + 1 < end && p[1] == '?') {
                plain(start, p);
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
            plain(start, end);
            return;
        }
        const char* text = marker + 3;
        // The search begins after the '?' that follows the kind, so a text opening with '=' as in
        // "?Q?=41?=" is not taken for the end of the word.
        const char* textEnd = FindPair(text, end, '?', '=');
        const char* wordEnd;
        if (textEnd) {
            wordEnd = textEnd + 2;
        } else {
            const char* lastEquals = nullptr;
            for (const char* q = text; q < end; q++)
                if (*q == '=')
                    lastEquals = q;
            textEnd = lastEquals ? lastEquals : end;
            // The '=' itself stays outside the word and is scanned again as following text. The
            // scan still moves forward, since wordEnd lies beyond the word's opening.
            wordEnd = textEnd;
        }
        CStr decoded;
        DecodeWordText(marker[1], text, static_cast<int32_t>(textEnd - text), decoded);
        EncodedWordPiece word;
        word.written = std::string_view(start, static_cast<size_t>(wordEnd - start));
        word.isWord = true;
        word.charset = std::string_view(start + 2, static_cast<size_t>(marker - (start + 2)));
        word.decoded = &decoded;
        piece(word);

        const char* next = FindPair(wordEnd, end, '=', '?');
        const char* copyEnd = next ? next : end;
        plain(wordEnd, copyEnd);
        r = copyEnd;
    }
}

int32_t DecodeEncodedWords(std::string_view text, CBinStr& out, CBinStr* charsetOut)
{
    // out may already hold text; remembering its length keeps the NUL search below to what this
    // call appends.
    const int32_t start = out.length;
    // Without an "=?" the text is appended whole, NULs included, and charsetOut is left as it was.
    if (text.size() < 2 || !FindPair(text.data(), text.data() + text.size(), '=', '?'))
        return out.Append(static_cast<int32_t>(text.size()), text.data());
    ForEachEncodedWordPiece(text, [&](const EncodedWordPiece& piece) {
        if (!piece.isWord) {
            out.Append(static_cast<int32_t>(piece.written.size()), piece.written.data());
            return;
        }
        // Set on each word, so the last one wins.
        if (charsetOut)
            charsetOut->Set(static_cast<int32_t>(piece.charset.size()), piece.charset.data());
        out.Append(piece.decoded->length, piece.decoded->data);
    });
    if (out.length > start) {
        const void* nul = std::memchr(out.data + start, 0, static_cast<size_t>(out.length - start));
        if (nul) {
            out.length = static_cast<int32_t>(static_cast<const char*>(nul) - out.data);
            out.data[out.length] = 0;
        }
    }
    return out.length;
}

std::string EncodeHeaderWords(const std::string& text)
{
    if (std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return text;
    return EncodedWords(text);
}

std::string EncodedWords(const std::string& text)
{
    std::string value;
    for (size_t at = 0; at < text.size();) {
        // 45 bytes become 60 base64 characters; with the 12 of "=?UTF-8?B?" and "?=" a word is 72
        // long, under the 75 that MIME allows.
        size_t stop = std::min(text.size(), at + 45);
        // Steps back while the next word would begin with a UTF-8 continuation byte: a two-byte
        // character at offsets 44 and 45 moves stop from 45 to 44. Stopping at at + 1 guarantees
        // progress even on malformed text.
        while (stop < text.size() && stop > at + 1 && (static_cast<unsigned char>(text[stop]) & 0xC0) == 0x80)
            --stop;
        char* encoded = nullptr;
        Base64Encode(text.data() + at, static_cast<int32_t>(stop - at), &encoded, 0);
        if (!value.empty())
            value += "\r\n ";
        value += "=?UTF-8?B?";
        value += encoded ? encoded : "";
        value += "?=";
        std::free(encoded);
        at = stop;
    }
    return value;
}
