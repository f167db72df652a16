// The word table's tokenizer: what counts as a word throughout the system.
#include "message/word_table.h"

#include "foundation/containers/hash_table.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/search.h"
#include "foundation/text/text_remove.h"
#include "foundation/text/text_shape.h"
#include "foundation/text/word_set.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

bool IsCapital(char c)
{
    return c >= 'A' && c <= 'Z';
}

// What the tokenizer asks of a byte: its character class (the bits of
// CharClasses), whether it may stand in an all-capitals token (A to Z and
// '!'), and whether it is squeezed ('_' and '-').
constexpr uint8_t kTokenByteClasses = kCharClassLetter | kCharClassDigit | kCharClassOther;
constexpr uint8_t kTokenByteCapital = 8;
constexpr uint8_t kTokenByteSqueezed = 16;

constexpr std::array<uint8_t, 256> MakeTokenBytes()
{
    std::array<uint8_t, 256> kinds{};
    for (int c = 0; c < 256; ++c) {
        const char byte = static_cast<char>(c);
        uint8_t kind = AsciiToLower(byte) != AsciiToUpper(byte) ? kCharClassLetter
                       : AsciiIsDigit(byte)                     ? kCharClassDigit
                                                                : kCharClassOther;
        if ((byte >= 'A' && byte <= 'Z') || byte == '!')
            kind |= kTokenByteCapital;
        if (byte == '_' || byte == '-')
            kind |= kTokenByteSqueezed;
        kinds[static_cast<size_t>(c)] = kind;
    }
    return kinds;
}

constexpr std::array<uint8_t, 256> kTokenBytes = MakeTokenBytes();

bool IsCurrency(char c)
{
    return c == '$' || c == '\xA3' || c == '\x80';
}

// Keeps a percentage or currency amount of a token of digits and other
// characters; false when the token holds neither.
bool KeepAmount(std::string& token)
{
    const size_t percent = token.find('%');
    if (percent != std::string::npos && percent < 4) {
        token.resize(percent + 1);
        return true;
    }
    if (token.empty() || !IsCurrency(token[0]))
        return false;
    size_t start = 0;
    while (start + 1 < token.size() && IsCurrency(token[start + 1]))
        ++start;
    size_t end = start + 1;
    while (end < token.size() && !IsCurrency(token[end]) && token[end] != '!' && token[end] != '%')
        ++end;
    token = token.substr(start, end - start);
    return true;
}

}  // namespace

void CWordTable::CountToken(char* token, bool markCapitals, int flags, int32_t n)
{
    std::string marked;
    char* counted = token;
    if (markCapitals) {
        marked = std::string("_C") + token;
        counted = marked.data();
    }
    if (flags & kWordExact)
        IncrementExact(counted, n);
    else
        Increment(counted, n);
}

void CWordTable::AddText(const char* text, int32_t length, const char* delimiters,
                         const CWordSet* stopSet, const CHashTable* stopTable, int stripMarkup,
                         int32_t n, int flags, int32_t maxTokenLength)
{
    if (!text || length <= 0 || !delimiters || !*delimiters)
        return;
    std::array<bool, 256> isDelimiter{};
    for (const char* d = delimiters; *d; ++d)
        isDelimiter[static_cast<unsigned char>(*d)] = true;
    isDelimiter[0] = true;
    auto delimiter = [&](char c) { return isDelimiter[static_cast<unsigned char>(c)]; };

    // A last piece that no delimiter ends is not counted.
    int32_t end = length;
    while (end > 0 && !delimiter(text[end - 1]))
        --end;
    if (end == 0)
        return;
    const char lastDelimiter = text[end - 1];
    CStr copy(end - 1, text);
    if (!copy.data)
        return;
    if (stripMarkup) {
        RemoveSpansIn(copy.data, &copy.length, 4, "<!--", 3, "-->", 0, 0);
        copy.RemoveAllNoCase(7, "<b></b>");
        copy.RemoveAllNoCase(4, "</n>");
        RemoveSpansIn(copy.data, &copy.length, 6, "<input", 1, ">", 0, 0);
    }

    const char* p = copy.data;
    const char* const stop = copy.data + copy.length;
    bool chained = false;
    char previous[4] = {};
    char previousEnd = 0;
    std::string token;
    while (p < stop) {
        if (delimiter(*p)) {
            ++p;
            continue;
        }
        const char* q = p + 1;
        if (flags & kWordSplitCapitals) {
            while (q < stop && !delimiter(*q) && !(IsCapital(*q) && !IsCapital(q[-1])))
                ++q;
        } else {
            while (q < stop && !delimiter(*q))
                ++q;
        }
        const char ender = q < stop ? *q : lastDelimiter;
        token.assign(p, q);
        p = (q < stop && !delimiter(*q)) ? q : q + 1;

        // Runs of '_' and of '-' become one; most tokens hold neither.
        uint8_t seen = 0;
        for (const char c : token)
            seen |= kTokenBytes[static_cast<unsigned char>(c)];
        if (seen & kTokenByteSqueezed) {
            token.resize(static_cast<size_t>(SqueezeChars(token.data(), "_", '_')));
            token.resize(static_cast<size_t>(SqueezeChars(token.data(), "-", '-')));
        }
        // The examined characters, bytes above 127 read as capitals, decide
        // whether the token is all capitals and which character classes it
        // holds: those CharClasses finds in the examined part, which stop
        // growing once letters and digits, or digits and others, are seen.
        uint8_t every = kTokenByteCapital;
        int classes = 0;
        const size_t examined = std::min(token.size(), static_cast<size_t>(std::max(maxLength, 0)));
        for (size_t i = 0; i < examined; ++i) {
            unsigned char c = static_cast<unsigned char>(token[i]);
            if (c > 127) {
                c = static_cast<unsigned char>('A' + c % 26);
                token[i] = static_cast<char>(c);
            }
            const uint8_t kind = kTokenBytes[c];
            every &= kind;
            if (classes != (kCharClassLetter | kCharClassDigit) && classes != (kCharClassDigit | kCharClassOther))
                classes |= kind & kTokenByteClasses;
        }
        const bool capitals = (every & kTokenByteCapital) != 0;

        bool keep = token.size() > static_cast<size_t>(std::max(minLength, 0)) &&
                    (maxTokenLength < 0 || token.size() <= static_cast<size_t>(maxTokenLength));
        if (keep) {
            if (token.size() > examined)
                token.resize(examined);
            if (classes == kCharClassDigit)
                keep = false;
            else if ((classes & kCharClassDigit) && (classes & kCharClassOther) &&
                     !(classes & kCharClassLetter))
                keep = (flags & (kWordKeepPercent | kWordKeepCurrency)) && KeepAmount(token);
            else if (classes == (kCharClassLetter | kCharClassDigit))
                keep = (flags & kWordKeepShortAlnum) && token.size() < 9;
        }
        if (keep && (flags & kWordCutAtBang)) {
            const size_t bang = token.find('!');
            if (bang != std::string::npos)
                token.resize(bang + 1);
        }
        if (keep && ((stopSet && stopSet->Find(token.c_str())) ||
                     (stopTable && stopTable->Find(token.c_str()))))
            keep = false;
        if (!keep || token.empty()) {
            chained = false;
            continue;
        }

        char current[4] = {};
        std::memcpy(current, token.data(), std::min<size_t>(token.size(), 4));
        CountToken(token.data(), capitals && (flags & kWordMarkCapitals), flags, n);
        if ((flags & kWordPairs) && chained &&
            (previousEnd == ' ' || previousEnd == '\t' || previousEnd == '\r' || previousEnd == '\n')) {
            // The first four bytes of each, so a three-letter first word
            // ends the pair text with its own NUL.
            char pair[10] = {};
            std::memcpy(pair, previous, 4);
            pair[4] = '-';
            std::memcpy(pair + 5, current, 4);
            IncrementExact(pair, n);
        }
        std::memcpy(previous, current, 4);
        previousEnd = ender;
        chained = true;
    }
}
