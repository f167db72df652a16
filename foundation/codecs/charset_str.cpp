#include "foundation/codecs/charset_str.h"

#include "foundation/codecs/charset_table.h"
#include "foundation/codecs/code_tables.h"
#include "foundation/codecs/encoded_word.h"
#include "foundation/codecs/iconv_text.h"
#include "foundation/system/notice.h"
#include "foundation/text/binstr_take.h"
#include "foundation/text/utf8_sequence.h"

#include <string>
#include <strings.h>

namespace {

// The charset name of a word without the language RFC 2231 puts after it
// ("utf-8*en").
std::string WordCharset(std::string_view written)
{
    return std::string(written.substr(0, written.find('*')));
}

// Whether every encoded word of text names one charset of the charset table;
// that name goes to charset.
bool OneTableCharset(std::string_view text, std::string& charset)
{
    bool one = true;
    ForEachEncodedWordPiece(text, [&](const EncodedWordPiece& piece) {
        if (!piece.isWord || !one)
            return;
        const std::string name = WordCharset(piece.charset);
        if (charset.empty())
            charset = name;
        else if (strcasecmp(charset.c_str(), name.c_str()) != 0)
            one = false;
    });
    return one && (charset.empty() || GetCharsetIndex(charset.c_str()) >= 0);
}

// The decoded bytes of one word converted from its charset to target:
// through the code tables when both names are in the charset table (a
// refused pair keeps the bytes), else through iconv. False when neither
// knows the word's charset.
bool ConvertWord(const std::string& charset, const char* target, const CBinStr& decoded, CStr& out)
{
    out.Set(decoded.length, decoded.data ? decoded.data : "");
    if (strcasecmp(charset.c_str(), target) == 0)
        return true;
    const int32_t from = GetCharsetIndex(charset.c_str());
    const int32_t to = GetCharsetIndex(target);
    if (from >= 0 && to >= 0) {
        if (from != to)
            TextCodeTables().Convert(from, to, out);
        return true;
    }
    if (to < 0)
        return IconvConvert(charset.c_str(), target, decoded.data, decoded.length, out);
    if (!IconvConvert(charset.c_str(), "UTF-8", decoded.data, decoded.length, out))
        return false;
    if (to != kCharsetUtf8)
        TextCodeTables().Convert(kCharsetUtf8, to, out);
    return true;
}

// Whether text holds 8-bit bytes and all of them form well-formed UTF-8
// sequences: raw header text a client sent in UTF-8 (as RFC 6532 allows),
// which 8-bit text in a single-byte code page almost never is.
bool IsEightBitUtf8(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    bool eightBit = false;
    for (int32_t i = 0; i < length;) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        uint32_t codePoint = 0;
        const int sequence = ReadUtf8Sequence(bytes + i, length - i, &codePoint);
        if (sequence == 0)
            return false;
        eightBit = true;
        i += sequence;
    }
    return eightBit;
}

}  // namespace

int CCharsetStr::ConvertTo(const char* target)
{
    if (length <= 0)
        return kCharsetOk;
    if (!target)
        target = "ISO-8859-1";
    std::string charset;
    if (!OneTableCharset(std::string_view(data, static_cast<size_t>(length)), charset)) {
        // Words in several charsets, or in one the table does not name: each
        // word is converted on its own, the text between them kept.
        CStr converted;
        int result = kCharsetOk;
        ForEachEncodedWordPiece(std::string_view(data, static_cast<size_t>(length)),
                                [&](const EncodedWordPiece& piece) {
                                    CStr word;
                                    if (piece.isWord && ConvertWord(WordCharset(piece.charset), target,
                                                                    *piece.decoded, word)) {
                                        converted.Append(word.length, word.data);
                                        return;
                                    }
                                    if (piece.isWord) {
                                        WriteNotice(kNoticeDebug, "Encoded word in the unknown charset '%.*s' kept as it is",
                                                    static_cast<int>(piece.charset.size()), piece.charset.data());
                                        result = kCharsetRefused;
                                    }
                                    converted.Append(static_cast<int32_t>(piece.written.size()), piece.written.data());
                                });
        MoveFrom(converted);
        if (!data)
            Set(0, "");
        return result;
    }
    // Text without encoded words is ISO-8859-1, unless its 8-bit bytes are
    // UTF-8.
    if (charset.empty())
        charset = IsEightBitUtf8(std::string_view(data, static_cast<size_t>(length))) ? "UTF-8" : "ISO-8859-1";
    CStr decoded(length + 1);
    DecodeEncodedWords(View(), decoded, nullptr);
    TakeBuffer(*this, decoded);
    if (strcasecmp(charset.c_str(), target) == 0)
        return kCharsetOk;
    const int32_t from = GetCharsetIndex(charset.c_str());
    const int32_t to = GetCharsetIndex(target);
    if (from == to)
        return kCharsetOk;
    if (from < 0 || to < 0)
        return kCharsetRefused;
    return TextCodeTables().Convert(from, to, *this);
}
