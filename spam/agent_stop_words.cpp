/*
 * Builds one fixed set of words from three lists and from the day and month names of each language
 * in kDateNameLanguages. The set is filled in its constructor and handed out as const, so callers
 * share it and cannot add to it through the reference.
 */
#include "spam/agent_stop_words.h"

#include "foundation/text/word_set.h"
#include "foundation/time/date_names.h"

namespace {

constexpr const char* kAgentProperNames[] = {"john", "smith", "mary", "peter"};
constexpr const char* kAgentEnvelopeNames[] = {"TWKML",       "TYPE",    "UID",    "CLIENTIP", "SMTPPAYLOAD",
                                               "POINTER",     "RCPTTO",  "EMAILTYPE", "EMAILDIR"};
constexpr const char* kAgentMarkupWords[] = {"reply-to", "alternative", "potential", "spam",       "decoration",
                                             "css",      "serif",       "helvetica", "sans",       "none",
                                             "stylesheet", "hover",     "verdana"};

class CAgentStopWordSet : public CCommonWordSet {
public:
    CAgentStopWordSet() : CCommonWordSet(256)
    {
        for (const char* word : kAgentProperNames)
            Add(word);
        for (const char* word : kAgentEnvelopeNames)
            Add(word);
        for (const char* word : kAgentMarkupWords)
            Add(word);
        for (const DateNameTables& language : kDateNameLanguages) {
            // Each language must supply eight day entries, read from 0 to 7, and twelve in both
            // month tables.
            for (int day = 0; day < 8; ++day)
                Add(language.dayAbbreviations[day]);
            for (int month = 0; month < 12; ++month)
                Add(language.monthAbbreviations[month]);
            for (int month = 0; month < 12; ++month)
                Add(language.monthNames[month]);
        }
    }
};

}  // namespace

const CWordSet& AgentStopWords()
{
    // Built on the first call; the returned reference stays valid until the process exits.
    static const CAgentStopWordSet set;
    return set;
}
