// Reads the untagged data of an IMAP server that the client acts on: the
// folder counts (EXISTS, RECENT, [UNSEEN n], [UIDVALIDITY n]) and the data
// items of FETCH answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What untagged lines said of the selected folder; -1 for a value not seen.
struct IMAPFolderCounts {
    int64_t exists = -1;
    int64_t recent = -1;
    int64_t unseen = -1;
    int64_t uidValidity = -1;

    // Whether any count that concerns messages was seen (UIDVALIDITY alone
    // is not).
    bool AnyCount() const { return exists >= 0 || recent >= 0 || unseen >= 0; }
};

// The data items of one FETCH answer, each as a text: names and atoms as
// they are, a literal's bytes, a list with its parentheses.
using IMAPFetchItems = std::vector<std::string>;

// One line's tokens (CIMAPScanner::ReadLine). Counts go into counts; the
// items of a FETCH line are appended to fetches (when given). False for a
// line that is neither.
bool ParseUntaggedLine(const std::vector<std::string_view>& tokens, IMAPFolderCounts& counts,
                       std::vector<IMAPFetchItems>* fetches);
// The items of a parenthesized data list, the parentheses removed; false
// when the list is malformed (items then hold what was read).
bool SplitFetchItems(std::string_view list, IMAPFetchItems& items);
// A decimal number of at most ten digits that fits 32 bits unsigned, else
// kRetrievalNone.
int64_t ParseIMAPNumber(std::string_view text);
