/*
 * Brings plain patterns and texts to one form, with a blank on both sides of each word, so that
 * the inherited substring search finds whole words only. Patterns are converted once, when they
 * are added, and texts on each FindMatchPrepared; a direct FindMatch expects a text already in
 * that form.
 */
#include "foundation/rules/wild_list.h"

#include "foundation/text/string_trim.h"
#include "foundation/foundation_result.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace {

// Punctuation that separates words, with the right single quotation mark,
// pound, euro and not signs of Windows-1252.
constexpr std::string_view kPunctuation = ".!\"'`\x92\xA3\x80$;:,(){}[]<>\xAC%^+=@~#/|\\_";
static_assert(kPunctuation.size() == 32);
constexpr std::string_view kBlanks = " \r\n\t";

constexpr std::array<bool, 256> MakeTable(std::string_view members)
{
    std::array<bool, 256> table{};
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
    for (char c : members)
        table[static_cast<unsigned char>(c)] = true;
    return table;
}

constexpr std::array<bool, 256> kIsPunctuation = MakeTable(kPunctuation);
constexpr std::array<bool, 256> kIsBlank = MakeTable(kBlanks);

}  // namespace

std::string CWildWordList::WordForm(std::string_view text) const
{
    std::string form;
    form.reserve(text.size() + 2);
    form += ' ';
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (kIsBlank[byte] || (stripPunctuation && kIsPunctuation[byte])) {
            // The form starts with a blank, so back() is valid and leading blanks collapse too.
            // With punctuation stripped, "a, b" becomes " a b ".
            if (form.back() != ' ')
                form += ' ';
        } else {
            form += c;
        }
    }
    if (form.size() == 1)
        return {};
    if (form.back() != ' ')
        form += ' ';
    return form;
}

void CWildWordList::PreparePlain(char** pattern)
{
    ReplacePattern(pattern, WordForm(*pattern));
}

void CWildWordList::PrepareWild(char** pattern)
{
    if (stripPunctuation)
        for (char* c = *pattern; *c; ++c)
            if (kIsPunctuation[static_cast<unsigned char>(*c)])
                *c = ' ';
    // Trimmed before the stars go on: " foo* " would otherwise become "* foo* *" and demand blanks
    // in the text.
    const std::string_view trimmed = TrimmedView(*pattern, kBlanks);
    if (trimmed.size() != std::strlen(*pattern))
        ReplacePattern(pattern, trimmed);
    CWildSubList::PrepareWild(pattern);
}

void CWildWordList::TakeList(CSZList** other)
{
    CWildSubList::TakeList(other);
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i) {
        // kept never passes i, so no unread slot is overwritten.
        if (items[i] && *items[i])
            items[kept++] = items[i];
        else
            std::free(items[i]);
    }
    // Clears the leftover pointers, which would otherwise stand in two slots.
    std::fill(items + kept, items + count, nullptr);
    count = kept;
    ItemsRearranged();
}

int32_t CWildWordList::FindMatchPrepared(int32_t length, const char* text) const
{
    if (length <= 0 || !text || !*text)
        return kFoundationNotFound;
    std::string form = WordForm(std::string_view(text, length));
    return FindMatch(static_cast<int32_t>(form.size()), form.c_str());
}
