// Word sets and the built-in common words.
#include "foundation/text/word_set.h"

#include "foundation/text/ascii_case.h"
#include "foundation/time/date_names.h"

#include <cstring>
#include <iterator>

namespace {

// Added in this order; ordinals follow the function words in byte order.
constexpr const char* kCommonWords[] = {
    "A", "ABOUT", "AFTER", "ALL", "ALSO", "AN", "AND", "ANY", "ARE", "AS", "AT", "BE", "BECAUSE",
    "BEEN", "BEFORE", "BEING", "BETWEEN", "BOTH", "BUT", "BY", "CAN", "CANT", "COULD", "DID",
    "DIDNT", "DO", "DOES", "DOESNT", "DOING", "DONT", "DOWN", "EACH", "EVEN", "EVERY", "FEW",
    "FOR", "GET", "GO", "GOT", "HAD", "HAS", "HAVE", "HE", "HER", "HERE", "HIM", "HIS", "HOW", "I",
    "IF", "IM", "IN", "INTO", "IS", "ISNT", "IT", "ITS", "JUST", "KNOW", "LIKE", "MAKE", "MANY",
    "MAY", "ME", "MIGHT", "MORE", "MOST", "MUCH", "MUST", "MY", "NO", "NOT", "NOW", "OF", "OFF",
    "ON", "ONE", "ONLY", "OR", "OTHER", "OUR", "OUT", "OVER", "SAID", "SAME", "SEE", "SHE",
    "SHOULD", "SHOULDNT", "SO", "SOME", "SUCH", "TAKE", "THAN", "THAT", "THE", "THEIR", "THEM",
    "THEN", "THERE", "THESE", "THEY", "THEYRE", "THIS", "THOSE", "THROUGH", "TOO", "UNDER", "UP",
    "US", "VERY", "WAS", "WE", "WERE", "WHAT", "WHEN", "WHERE", "WHICH", "WHILE", "WHO", "WHY",
    "WILL", "WITH", "WONT", "WOULD", "YES", "YET", "YOU", "YOUR", "YOURE", "10TH", "11TH", "12TH",
    "13TH", "14TH", "15TH", "16TH", "17TH", "18TH", "19TH", "1ST", "20TH", "21ST", "22ND", "23RD",
    "24TH", "25TH", "26TH", "27TH", "28TH", "29TH", "2ND", "30TH", "31ST", "3RD", "4TH", "5TH",
    "6TH", "7TH", "8TH", "9TH",
};

// Stops the build when a word is added or dropped without the count being changed too.
static_assert(std::size(kCommonWords) == 161);

// Added after the common words, before the day and month names.
constexpr const char* kEmailWords[] = {
    "REGARDS", "HI", "SINCERELY", "FAITHFULLY", "DEAR", "FROM", "TO", "SENT", "SUBJECT", "COM", "RE",
    "FWD", "FW", "SMTP", "MAILTO", "INT", "EXT", "ORIGINAL", "MESSAGE", "CC", "BCC",
};

}  // namespace

CWordSet::CWordSet(uint32_t bucketCount, std::span<const char* const> words) : CHashTable(bucketCount)
{
    for (const char* word : words)
        Add(word);
}

CNamedItem* CWordSet::Add(const char* word)
{
    // The null is the item's data: membership is all a word set records.
    return AddPair(word, nullptr);
}

CCommonWordSet::CCommonWordSet(uint32_t bucketCount) : CWordSet(bucketCount, kCommonWords) {}

// The base constructor has already added the common words when this body runs, which gives the
// order common, e-mail, then date names.
CEmailStopWordSet::CEmailStopWordSet() : CCommonWordSet(512)
{
    for (const char* word : kEmailWords)
        Add(word);
    AddDateNames();
}

// Adds 8 + 12 + 12 names for each language. A name that two languages share is held twice, since
// adding does not look for duplicates; lookups are unaffected.
void CWordSet::AddDateNames()
{
    for (const DateNameTables& language : kDateNameLanguages) {
        for (int day = 0; day < 8; ++day)
            Add(language.dayAbbreviations[day]);
        for (int month = 0; month < 12; ++month)
            Add(language.monthAbbreviations[month]);
        for (int month = 0; month < 12; ++month)
            Add(language.monthNames[month]);
    }
}

namespace {

bool IsWordByte(unsigned char byte)
{
    // Bytes from 0x80 up are accepted before the letter test, so AsciiToLower is asked about ASCII
    // bytes alone. Folding first lets one range cover both cases.
    return byte >= 0x80 || (byte >= '0' && byte <= '9') || (AsciiToLower(static_cast<char>(byte)) >= 'a' && AsciiToLower(static_cast<char>(byte)) <= 'z');
}

}  // namespace

// Works in place and goes by length, so text needs no terminator. Each run of word bytes is copied
// out, looked up in first and then second, and overwritten if either holds it.
void BlankKnownWords(char* text, int32_t length, const CWordSet* first, const CWordSet* second)
{
    if (!text || (!first && !second))
        return;
    // Longer words are in no built-in set; they are left alone.
    constexpr int32_t kLongestWord = 63;
    // Contains takes a zero-terminated word, so the run is copied here with one byte more for the
    // NUL.
    char word[kLongestWord + 1];
    int32_t at = 0;
    while (at < length) {
        if (!IsWordByte(static_cast<unsigned char>(text[at]))) {
            ++at;
            continue;
        }
        int32_t start = at;
        while (at < length && IsWordByte(static_cast<unsigned char>(text[at])))
            ++at;
        int32_t wordLength = at - start;
        // The inner loop has already moved at past the long run, so skipping it still makes
        // progress.
        if (wordLength > kLongestWord)
            continue;
        std::memcpy(word, text + start, wordLength);
        word[wordLength] = 0;
        // An apostrophe is no word byte, so with the common words "can't go" is read as "can", "t"
        // and "go". The first and last are blanked, while the apostrophe and the t stay where they
        // were.
        if ((first && first->Contains(word)) || (second && second->Contains(word)))
            std::memset(text + start, ' ', wordLength);
    }
}
