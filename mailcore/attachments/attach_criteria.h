// Which messages and attachments the Attachments process stores or detaches:
// a criteria set of direction mask and sender and recipient wildcard lists
// for messages, and the extension and name tests for single attachments.
#pragma once

#include "foundation/rules/wild_list.h"

#include <cstdint>
#include <memory>
#include <string>

class CEmail;
class CLocalDomains;
class CSZList;

class CAttachCriteria {
public:
    uint32_t directions = 0;  // direction bits allowed; 0: every direction
    std::unique_ptr<CWildList> senders;
    std::unique_ptr<CWildList> sendersExcluded;
    std::unique_ptr<CWildList> recipients;
    std::unique_ptr<CWildList> recipientsExcluded;

    // Whether the message matches: its direction bits (against localDomains)
    // within the mask, the envelope sender or From: address among the
    // senders and neither among the excluded, an envelope recipient among
    // the recipients and none among the excluded (each list only when set).
    // reason tells why, in the words of the log.
    bool Match(CEmail& email, const CLocalDomains* localDomains, std::string& reason) const;
};

// An empty name passes; otherwise it must match include (when set) and not
// match exclude (when set).
bool AttachNamePasses(const CWildList* include, const CWildList* exclude, const char* name);
// The extension (without its dot, compared exactly) must be in include when
// that is set, and not in exclude.
bool AttachTypePasses(const CSZList* include, const CSZList* exclude, const char* extension);
