// The word lists the spam check's text and link tests share: the proper
// names never suspected, the well-known domains, the link domains excepted
// and the English dictionary with the acronyms and brands mail often holds.
#pragma once

#include "foundation/containers/sz_list.h"
#include "foundation/text/proper_name_set.h"
#include "net/domain_list.h"
#include "spam/english_dictionary.h"

class CSpamWordLists {
public:
    // The dictionary with its acronyms and brands; the other lists empty.
    CSpamWordLists();

    const CWordSet& NameStopList() const { return nameStopList; }
    // The well-known domains whose hosts the link checks neither suspect nor
    // look up, and the top-level domains they make no word of.
    const CDomainList& DomainList() const { return domainList; }
    const CSZList& URLDomainExceptions() const { return urlDomainExceptions; }
    const CWordSet& Dictionary() const { return dictionary; }
    // The bytes of the name stop list, for memory reports.
    int64_t NameStopListBytes() const { return nameStopList.MemoryUsed(); }

private:
    CProperNameSet nameStopList;
    CDomainList domainList;
    CSZList urlDomainExceptions;
    CEnglishDictionary dictionary;
};
