// The generic message rule: its conditions and setters.
#include "mailcore/rules/rule.h"

#include "foundation/containers/sz_list.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Holds the rule's condition lists and the setters through which Configure and LoadFilterXML fill
// a rule. A pattern setter hands the caller's strings to TakePatterns or CPhraseList, and the
// resulting list replaces the earlier one. A condition that is absent is a null pointer, which
// Match skips. The setters raise the modified flag, so code that loads a rule has to clear the
// flag after its last setter call.
CRule::~CRule() = default;

// Moves the strings instead of copying them. Null and empty items are dropped on the way, so the
// result can be shorter than the source or null.
template <class List>
std::unique_ptr<List> CRule::TakePatterns(CSZList& patterns)
{
    // The capacity is at least 1, even for a list without items.
    auto list = std::make_unique<List>(std::max<int32_t>(patterns.count, 1), 0);
    for (int32_t i = 0; i < patterns.count; ++i) {
        // A reference to the slot, so that freeing and clearing below change the caller's list
        // itself and leave no dangling pointer for Empty().
        char*& item = patterns.items[i];
        if (!item)
            continue;
        // An empty pattern would be the beginning of every address, so it is freed here and not
        // added.
        if (!*item) {
            std::free(item);
            item = nullptr;
            continue;
        }
        list->Add(&item);
    }
    patterns.Empty();
    // Match looks at the pointer and not at the count: an empty list left in place would count as
    // a condition that no message meets.
    if (list->count == 0)
        return nullptr;
    return list;
}

// The id stays as it is; SetName adds a new one.
void CRule::SetNameOnly(const char* text)
{
    // Null is stored as a text of length 0, without a call to strlen.
    name.Set(text ? static_cast<int32_t>(std::strlen(text)) : 0, text);
    modified = 1;
}

void CRule::SetId(const char* text)
{
    id.Set(text ? static_cast<int32_t>(std::strlen(text)) : 0, text);
    modified = 1;
}

void CRule::SetDescription(const char* text)
{
    description.Set(text ? static_cast<int32_t>(std::strlen(text)) : 0, text);
    modified = 1;
}

void CRule::SetRecipientPatterns(CSZList& patterns)
{
    recipientPatterns_ = TakePatterns<CWildList>(patterns);
    modified = 1;
}

void CRule::SetSenderPatterns(CSZList& patterns)
{
    senderPatterns_ = TakePatterns<CWildList>(patterns);
    modified = 1;
}

void CRule::SetSubjectPatterns(CSZList& patterns)
{
    subjectPatterns_ = TakePatterns<CWildSubList>(patterns);
    modified = 1;
}

// Goes through CPhraseList, not TakePatterns, because MatchContent also needs the length of the
// longest pattern.
void CRule::SetContentPatterns(CSZList& patterns)
{
    contentPatterns_ = CPhraseList::Take(patterns);
    modified = 1;
}

// Null removes the condition.
void CRule::SetDateRange(std::unique_ptr<CRuleDateRange> range)
{
    dateRange_ = std::move(range);
    modified = 1;
}

void CRule::SetTimeWindow(std::unique_ptr<CTimeWindow> window)
{
    timeWindow_ = std::move(window);
    modified = 1;
}

void CRule::SetName(const char* text, const char* descriptionText)
{
    SetNameOnly(text);
    MakeId(text);
    SetDescription(descriptionText);
}

// Works byte by byte: "Offers & News" becomes "Offers_News", since blank, ampersand and blank form
// one run. With a time of 255 and a random number of 16 the id is "Offers_Newsff10". A null text
// leaves just the two numbers.
void CRule::MakeId(const char* text)
{
    // Blanks, ASCII punctuation and the pound sign, then the accented
    // Latin-1 letters.
    static const unsigned char kReplaced[] = {
        0x21, 0x20, 0x60, 0x7C, 0x5C, 0x22, 0xA3, 0x24, 0x25, 0x5E, 0x26, 0x2A, 0x28, 0x29, 0x5F, 0x2D, 0x2B,
        0x3D, 0x7B, 0x7D, 0x5B, 0x5D, 0x3A, 0x3B, 0x40, 0x27, 0x7E, 0x23, 0x3C, 0x3E, 0x2C, 0x2E, 0x3F, 0x2F,
        0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xC8, 0xC9, 0xCA, 0xCB, 0xC6, 0xC5, 0xC4,
        0xC3, 0xC2, 0xC1, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE8, 0xEA, 0xE9, 0xEB, 0xEC, 0xED, 0xEE,
        0xEF, 0xF0, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC,
    };
    bool replaced[256] = {};
    for (unsigned char byte : kReplaced)
        replaced[byte] = true;

    CStr made;
    bool inRun = false;
    for (const char* p = text ? text : ""; *p; ++p) {
        // Without the cast, a byte above 0x7F would be a negative index where char is signed.
        if (replaced[static_cast<unsigned char>(*p)]) {
            if (!inRun)
                made.AppendChar('_');
            inRun = true;
        } else {
            made.AppendChar(*p);
            inRun = false;
        }
    }
    // clock is the rule's own ClockSource member here, not the C library function.
    made.AppendFormat("%x%x", static_cast<unsigned>(clock()), static_cast<unsigned>(std::rand()));
    SetId(made.data);
}
