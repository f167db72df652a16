// A cursor over the rows of a header query. While it lives it holds the
// header database's lock, so its owner reads the rows (and may make further
// header calls on the same thread) and deletes it promptly.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <memory>

class CSingleLock;
class CSQLStatement;

// The columns whose positions a cursor resolves once on first use.
enum EmailHeaderColumn : int {
    kHeaderColUid,
    kHeaderColFlags,
    kHeaderColName,
    kHeaderColSubject,
    kHeaderColCountry,
    kHeaderColSender,
    kHeaderColRecipients,
    kHeaderColDateEmail,
    kHeaderColDate,
    kHeaderColMatch,
    kHeaderColReason,
    kHeaderColShortcode,
    kHeaderColCount
};

class CEmailHeaderQuery {
public:
    // Takes over the held lock and the statement, which stands on its first row.
    CEmailHeaderQuery(std::unique_ptr<CSingleLock> heldLock, std::unique_ptr<CSQLStatement> rows);
    CEmailHeaderQuery(const CEmailHeaderQuery&) = delete;
    CEmailHeaderQuery& operator=(const CEmailHeaderQuery&) = delete;
    // Deletes the statement, then releases the lock.
    ~CEmailHeaderQuery();

    // kHeaderOk when another row is ready, kHeaderNoRow at the end or on a
    // failure.
    int Next();
    // Appends the text of the column at position, escaped by
    // CBinStr::AppendEscaped in mode (0 appends it unchanged). kHeaderOk, or
    // kHeaderNoRow without a statement or for a position outside the row.
    int GetText(int position, CStr& text, int mode);
    // The column's text in the current row; "" when absent or NULL.
    const char* Text(EmailHeaderColumn column);
    int64_t Int64(EmailHeaderColumn column);
    // The texts of the columns "szSender", "szFrom" and "szRcpt"; "" when absent.
    const char* GetSender();
    const char* GetFrom();
    const char* GetRecipients();
    // Resolves the twelve column positions when not yet done.
    void ResolveColumns();
    // The statement, positioned on the current row.
    CSQLStatement& Statement() { return *statement; }

private:
    const char* TextByName(const char* name);

    std::unique_ptr<CSQLStatement> statement;
    std::unique_ptr<CSingleLock> lock;
    int positions[kHeaderColCount];
};
