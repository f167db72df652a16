// A condition list for WHERE clauses (the text), with the connector and
// parenthesis bookkeeping; every value from outside is written as a "?"
// marker and recorded in values, in text order.
#pragma once

#include "foundation/text/sz_buf.h"
#include "storage/sql_name.h"
#include "storage/sql_value.h"

#include <cstdint>
#include <vector>

class CSQLSelect;
class CSZListBase;

// The "no default" value of AddIfNull: compare the column itself.
constexpr int64_t kSqlNoDefault = -1234567;

class CSQLWhere : public CSZBuf {
public:
    // 1 after a condition was written, 0 just after an opening parenthesis.
    uint8_t pending = 1;
    uint8_t limitWritten = 0;
    uint8_t orderWritten = 0;
    int32_t depth = 0;
    // The values of the "?" markers in the text, in order.
    CSQLBindings values;

    CSQLWhere() = default;
    CSQLWhere(const CSQLWhere&) = delete;
    CSQLWhere& operator=(const CSQLWhere&) = delete;

    // Empties the text, the values and the bookkeeping.
    void Reset();

    // In every operation andJoin picks " AND " or " OR " as the connector,
    // which is written only when a condition came before (not straight after
    // an opening parenthesis) and the text is not empty.

    // Connector, ["NOT "], "(".
    void OpenGroup(bool andJoin, bool negate);
    void CloseGroup();
    // table.column=? [" COLLATE NOCASE"].
    void AddEqualsText(const SqlName& table, const SqlName& column, const SqlValue& value, bool andJoin, bool noCase);
    // column=? [" COLLATE NOCASE"], or "column ISNULL" for a null value.
    void AddEqualsOptional(const SqlName& column, const SqlValue& value, bool andJoin, bool noCase);
    // column=? with the number's decimal text bound.
    void AddEqualsQuoted(const SqlName& column, int64_t value, bool andJoin);
    // table.column, the operator verbatim (code's text: "=", " GLOB " ...),
    // "?", [" COLLATE NOCASE"].
    void AddCompareText(const SqlName& table, const SqlName& column, const char* op, const SqlValue& value,
                        bool andJoin, bool noCase);
    // left text and operator verbatim (code's text), then "?" for the value.
    void AddRaw(const char* left, const char* op, const char* value, bool andJoin, bool noCase);
    // [NOT ]function(table.column,?).
    void AddExpression(const char* function, const SqlName& table, const SqlName& column, const char* value,
                       bool andJoin, bool negate);
    // table.column=second.column2 or !=.
    void AddEqualsColumn(const SqlName& table, const SqlName& column, bool equal, const SqlName& secondTable,
                         const SqlName& secondColumn, bool andJoin);
    // table.column=value or !=value.
    void AddEqualsInt64(const SqlName& table, const SqlName& column, bool equal, int64_t value, bool andJoin);
    // table.column [COLLATE NOCASE] [NOT] IN (sub-select). A sub-select
    // given as text is the code's own, without values; a built one brings
    // its values along.
    void AddInSelect(const SqlName& table, const SqlName& column, bool in, const CSZBuf& subSelect, bool andJoin,
                     bool caseSensitive);
    void AddInSelect(const SqlName& table, const SqlName& column, bool in, const CSQLSelect& subSelect,
                     bool andJoin, bool caseSensitive);
    // column IN (sub-select), the sub-select as with AddInSelect.
    void AddColumnInSelect(const SqlName& column, const CSZBuf& subSelect, bool andJoin);
    void AddColumnInSelect(const SqlName& column, const CSQLSelect& subSelect, bool andJoin);
    // column [NOT] IN (?,?) with one value per entry; an empty list gives
    // IN (?) with "" bound.
    void AddInTexts(const SqlName& column, bool in, const CSZListBase& list, bool andJoin);
    // column IN (1,2,3).
    void AddInIds(const SqlName& column, const std::vector<int64_t>& ids, bool andJoin);
    // table.column LIKE ? with the pattern bound. With convert the pattern is user search
    // text: "*" and "?" become "%" and "_", and a literal "%" or "_" is
    // escaped (the condition then says ESCAPE '\').
    void AddLike(const SqlName& table, const SqlName& column, const char* pattern, bool andJoin, bool convert);
    // Integer and flag tests: op "&=" (all bits of value set), "&" (any),
    // "&=0" (none), or a comparison operator ("=", "<", "!=" ...) and the
    // value. With a default other than kSqlNoDefault the column is read
    // through ifnull(column,default).
    void AddIfNull(const SqlName& table, const SqlName& column, const char* op, int64_t value, bool andJoin,
                   bool negate = false, int64_t defaultValue = kSqlNoDefault);
    // Code's own condition text, verbatim; nothing for an empty text.
    void AddText(const char* text, bool andJoin);
    // " ORDER BY column" / " LIMIT count" inside the condition, for
    // "uid IN (SELECT ... ORDER BY ... LIMIT ...)".
    void AddOrder(const char* column);
    void AddLimit(int32_t count);

private:
    void AppendConnector(bool andJoin);
    // Connector, ["NOT "], the column reference; pending becomes 1.
    void AppendPrefix(const SqlName& table, const SqlName& column, bool andJoin, bool negate);
};
