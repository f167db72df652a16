/*
 * Extends the common-word set with the agents' own lists and the date names, then shares one const
 * instance that is built on first use.
 */
#include "spam/learning/agent_stop_words.h"

#include "foundation/text/word_set.h"

namespace {

constexpr const char* kAgentProperNames[] = {"john", "smith", "mary", "peter"};
constexpr const char* kAgentEnvelopeNames[] = {"TWKML",       "TYPE",    "UID",    "CLIENTIP", "SMTPPAYLOAD",
                                               "POINTER",     "RCPTTO",  "EMAILTYPE", "EMAILDIR"};
constexpr const char* kAgentMarkupWords[] = {"reply-to", "alternative", "potential", "spam",       "decoration",
                                             "css",      "serif",       "helvetica", "sans",       "none",
                                             "stylesheet", "hover",     "verdana"};

class CAgentStopWordSet : public CCommonWordSet {
public:
    // All additions happen in the constructor, on top of what the base class put in, so that the
    // finished object can be const and needs no further setup call.
    CAgentStopWordSet() : CCommonWordSet(256)
    {
        for (const char* word : kAgentProperNames)
            Add(word);
        for (const char* word : kAgentEnvelopeNames)
            Add(word);
        for (const char* word : kAgentMarkupWords)
            Add(word);
        AddDateNames();
    }
};

}  // namespace

const CWordSet& AgentStopWords()
{
    // Threads that arrive during the first call wait until the constructor has added its last
    // word.
    static const CAgentStopWordSet set;
    return set;
}
