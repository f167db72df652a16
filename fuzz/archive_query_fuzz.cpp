// libFuzzer harness for the search text the query port takes from its
// peers: the words of a query become FTS5 strings that SQLite's FTS5
// always accepts (user text never turns into query syntax), the conditions
// of an attachment search are read or refused, and attachment records are
// scanned whatever the file holds.
#include "archivestore/attachment_query.h"
#include "archivestore/attachment_record.h"
#include "archivestore/search_text.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

sqlite3* FuzzIndex()
{
    static sqlite3* db = [] {
        sqlite3* opened = nullptr;
        sqlite3_open(":memory:", &opened);
        sqlite3_exec(opened,
                     "CREATE VIRTUAL TABLE t USING fts5(subject, body, tokenize='unicode61 remove_diacritics 2');"
                     "INSERT INTO t VALUES('near or and not', 'subject body words');",
                     nullptr, nullptr, nullptr);
        return opened;
    }();
    return db;
}

// Stops the run when SQLite refuses the expression made of the words.
void CheckExpression(const std::string& expression)
{
    if (expression.empty())
        return;
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(FuzzIndex(), "SELECT count(*) FROM t WHERE t MATCH ?1", -1, &query, nullptr) != SQLITE_OK)
        std::abort();
    sqlite3_bind_text(query, 1, expression.data(), static_cast<int>(expression.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(query);
    sqlite3_finalize(query);
    if (rc != SQLITE_ROW)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (bool commas : {false, true}) {
        SearchWords words = ReadSearchWords(text, commas);
        CheckExpression(ColumnMatch("subject body", words.phrases));
        CheckExpression(ColumnMatch("subject", words.phrases));
        // Each phrase alone, as a ranking counts it.
        for (const std::string& phrase : words.phrases)
            CheckExpression(ColumnMatch("subject body", {phrase}));
    }
    AttachmentQuery query;
    std::string error;
    if (ReadAttachmentQuery(text, query, error)) {
        if (!query.Any())
            std::abort();
        CheckExpression(ColumnMatch("subject", query.subject.phrases));
        CheckExpression(ColumnMatch("body", query.name.phrases));
    }
    for (const AttachmentRecord& record : ScanAttachmentRecords(text)) {
        if (record.attributes.empty())
            std::abort();
        AttachmentRecordKey(record);
    }
    return 0;
}
