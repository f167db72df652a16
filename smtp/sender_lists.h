// The SMTP server's sender lists: the patterns of envelope senders it
// refuses (disallowedfrom) and of those it always accepts (allowedfrom,
// else the spam blocker's allowedfrom). A pattern is a whole address or a
// wildcard pattern ('*', '?'), matched against the whole sender without
// regard to case.
#pragma once

#include "foundation/rules/wild_list.h"

#include <memory>

class CConfig;
class CLog;
class CXMLElement;

class CSenderLists {
public:
    // Rebuilds both lists from the configuration, logging each that is not
    // empty ("Disallowing emails from %s", "Allowing emails from %s") into
    // log (null for none). allowedfrom falls back to spamblocker:allowedfrom
    // when the section does not store it.
    void Configure(CConfig& config, CXMLElement* root, CLog* log);
    // Replaces the lists by the patterns of these texts (separated by
    // commas and blanks; null or empty for none).
    void SetPatterns(const char* disallowed, const char* allowed);

    // 1 to accept sender, 0 to refuse it. The allowed list wins: a match
    // sets *allowed and accepts; else a match of the disallowed list
    // refuses; else the sender is accepted. Matches are logged into log.
    int Check(const char* sender, bool* allowed, CLog* log) const;

    // The patterns (lower case), null when the list is empty.
    const CWildList* Disallowed() const { return disallowed.get(); }
    const CWildList* Allowed() const { return allowed.get(); }
    int64_t GetMemorySize() const;

private:
    std::unique_ptr<CWildList> disallowed;
    std::unique_ptr<CWildList> allowed;
};
