// Verb tables: every list of words that picks what runs (administration
// verbs, command-line options, request actions) is an array of entries
// whose first member is the word, `name`, looked up here and nowhere else.
#pragma once

#include <iterator>

// How an entry's name matches a word: the whole word, or the word's start
// (an option that carries its value, "-actionGETSTATUS"); without regard to
// ASCII case, or for the WithCase kinds byte for byte.
enum class VerbMatch { Whole, Prefix, WholeWithCase, PrefixWithCase };

// Whether word is name, or for the prefix kinds starts with it, as match
// says; false for a null word.
bool VerbMatches(const char* word, const char* name, VerbMatch match = VerbMatch::Whole);

// The first entry of table (an array, span or vector of entries with a
// `name`) that word names, or null. An entry with a `match` member is
// matched as it says, any other by the whole word.
template <class Table>
auto FindVerb(const Table& table, const char* word) -> decltype(&*std::begin(table))
{
    for (const auto& entry : table) {
        VerbMatch match = VerbMatch::Whole;
        if constexpr (requires { entry.match; })
            match = entry.match;
        if (VerbMatches(word, entry.name, match))
            return &entry;
    }
    return nullptr;
}
