// Phrases looked for anywhere in a text.
#include "mailcore/phrase_list.h"

#include "foundation/containers/sz_list.h"
#include "mailcore/mailcore_result.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

CPhraseList::CPhraseList() : phrases_(16, 0), wild_(4, 0) {}

std::unique_ptr<CPhraseList> CPhraseList::Take(CSZList& phrases)
{
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<CPhraseList> list(new CPhraseList());
    for (int32_t i = 0; i < phrases.count; ++i) {
        char*& item = phrases.items[i];
        if (item && *item)
            list->phrases_.Add(&item);
    }
    phrases.Empty();
    if (list->phrases_.count == 0)
        return nullptr;
    // Sorts the phrases into two searchers that number their entries from 0, and records each
    // one's place in the full list. For "abc", "x*y", "def" plainIndex_ is {0, 2} and wildIndex_
    // is {1}, so automaton hit 1 means phrase 2.
    for (int32_t i = 0; i < list->phrases_.count; ++i) {
        const char* phrase = list->phrases_.items[i];
        if (!phrase)
            continue;
        // Measured as stored, so the '*' around a wildcard phrase count too.
        list->longest_ = std::max(list->longest_, static_cast<int32_t>(std::strlen(phrase)));
        if (std::strpbrk(phrase, "*?")) {
            list->wild_.AddCopy(phrase);
            list->wildIndex_.push_back(i);
        } else {
            list->plain_.Add(phrase);
            list->plainIndex_.push_back(i);
        }
    }
    // Build has to follow the last Add, before any Find.
    list->plain_.Build();
    return list;
}

int32_t CPhraseList::Find(const char* text, int32_t length) const
{
    if (!text || length <= 0)
        return kMailcoreNotFound;
    // A plain hit wins even when a wildcard phrase would match earlier in the text.
    const int32_t plain = plain_.Find(text, length);
    if (plain >= 0)
        return plainIndex_[static_cast<size_t>(plain)];
    if (wildIndex_.empty())
        return kMailcoreNotFound;
    const int32_t wild = wild_.FindMatch(length, text);
    return wild >= 0 ? wildIndex_[static_cast<size_t>(wild)] : kMailcoreNotFound;
}

const char* CPhraseList::Phrase(int32_t index) const
{
    return index >= 0 && index < phrases_.count ? phrases_.items[index] : nullptr;
}
