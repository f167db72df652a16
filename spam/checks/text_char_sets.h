// The character sets of the subject and text checks, as tables of the 256
// byte values (bytes above 127 are Windows-1252 characters).
#pragma once

#include "message/word_table.h"

#include <array>
#include <cstdint>
#include <string_view>

// A set of byte values, made at compile time from the bytes it holds.
class CSpamCharSet {
public:
    constexpr explicit CSpamCharSet(std::string_view bytes)
    {
        for (const char c : bytes)
            member_[static_cast<uint8_t>(c)] = true;
    }
    // The set of every byte in [first, last] added to this one.
    constexpr CSpamCharSet WithRange(uint8_t first, uint8_t last) const
    {
        CSpamCharSet out = *this;
        for (int c = first; c <= last; ++c)
            out.member_[c] = true;
        return out;
    }
    constexpr bool Has(char c) const { return member_[static_cast<uint8_t>(c)]; }

private:
    std::array<bool, 256> member_{};
};

// Separators between the words of a text.
inline constexpr CSpamCharSet kSpamSeparators(" \r\n\t.?!\"'`\x92\xa3\x80$;:,(){}[]<>\xac%^*+=@~#/|\\-&_");

// Digits, vowels and the accented vowels of Windows-1252.
inline constexpr CSpamCharSet kSpamVowelsDigits = CSpamCharSet("0123456789AEIOUaeiuo")
                                                      .WithRange(193, 198)
                                                      .WithRange(200, 203)
                                                      .WithRange(210, 214)
                                                      .WithRange(216, 220)
                                                      .WithRange(224, 230)
                                                      .WithRange(232, 240)
                                                      .WithRange(242, 246)
                                                      .WithRange(248, 252);

// Punctuation, blanks included.
inline constexpr CSpamCharSet kSpamPunctuation(" \r\n\t<>=+-/*.?!\"'`\x92\xa3\x80$;:,(){}[]\xac%^@~#|\\");

// What is removed from a gappy match to leave its word.
inline constexpr CSpamCharSet kSpamGappyRemoved(".?!\"'`\x92\xa3\x80$;:,(){}[]<>\xac%^*+=@~#/|\\ \r\n\t_");

// The ASCII letters, and the ASCII letters and digits.
inline constexpr CSpamCharSet kSpamLetters("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
inline constexpr CSpamCharSet kSpamLettersDigits = kSpamLetters.WithRange('0', '9');

// The separators of the content word tables: the ASCII ones, then the
// Windows-1252 right quote, not sign, no-break space, ellipsis and en dash.
inline constexpr char kSpamContentWordSeparators[] = ";:, \r\n\t&.?\"'`(){}[]<>^*+=@~#/|\\\x92\xac\xa0\x85\x96";

// The tokenizer flags of a message's content words (word pairs, cut after
// '!', percentages and amounts kept, capitals marked, joined words split,
// exact counting): the check classifies by them and the pattern matcher's
// training learns by them, so that both see the same words.
inline constexpr int kSpamContentWordFlags = kWordPairs | kWordCutAtBang | kWordKeepPercent | kWordKeepCurrency |
                                             kWordMarkCapitals | kWordSplitCapitals | kWordExact;