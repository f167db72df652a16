// The criteria of an attachment search on the query port ("xpath" on the
// "xml" index): conditions joined by " and ", each on one attribute of the
// record: "/file/@sbj ftcontains {w1,w2}", "/file/@name ftcontains {...}",
// "/file/@ctype=v", "/file/@ext=v", "/file/@mod=lo-hi", "/file/@size=lo-hi",
// "/file/@rcpt=v" and "/file/@sndr=v". Anything else is refused. The index
// turns the criteria into fixed SQL and quoted FTS5 strings.
#pragma once

#include "archivestore/search_text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct AttachmentQuery {
    SearchWords subject;   // all words required
    SearchWords name;      // all words required
    std::string ctype;     // equal, ignoring case
    std::string ext;       // equal, ignoring case
    std::string rcpt;      // substring of a recipient, lower-case
    std::string sndr;      // substring of the sender or From, lower-case
    std::optional<std::pair<int64_t, int64_t>> mod;   // seconds, inclusive
    std::optional<std::pair<int64_t, int64_t>> size;  // bytes, inclusive

    // Whether any condition was given.
    bool Any() const;
};

// Reads the conditions of path (the parameter's value, with or without
// its surrounding brackets). False, with error naming the fault, for an
// empty path, an unknown attribute or operator, or a range that is no
// "lo-hi" of decimals (swapped when out of order).
bool ReadAttachmentQuery(std::string_view path, AttachmentQuery& query, std::string& error);
