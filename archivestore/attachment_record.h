// The attachment index records of an "xml" file: one or more
// <file name="value" ...></file> elements without a root, written with
// only '"' (as "'") and '&' escaped, so a bare '<' or '>' may stand in a
// value. A tolerant scanner reads them: attributes in double or single
// quotes, entities decoded, anything between records skipped.
#pragma once

#include "archivestore/store_key.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct AttachmentRecord {
    std::vector<std::pair<std::string, std::string>> attributes;  // in file order, names lower-case

    // The value of name, "" when absent.
    std::string Get(std::string_view name) const;
};

// The records of an .xml file; empty when it holds none.
std::vector<AttachmentRecord> ScanAttachmentRecords(std::string_view file);

// The record's key: SHA-256 of its attributes in name order, so the same
// record posted again, whatever its attribute order, gives the same key.
StoreKey AttachmentRecordKey(const AttachmentRecord& record);

// text with the entities &amp; &lt; &gt; &quot; &apos; and numeric
// references decoded (to UTF-8); anything else is kept as written.
std::string DecodeXmlEntities(std::string_view text);
