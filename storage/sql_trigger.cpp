/*
 * Builds a trigger's body as text, one writer call per statement, each ending in ";" so that calls
 * can follow one another. Set must come first: it empties the body, hands this object's address to
 * the table and fixes the event, which decides whether key conditions may read the old row.
 */
#include "storage/sql_trigger.h"

#include "storage/sql_table.h"

void CSQLTrigger::Set(CSQLTable& table, int32_t triggerEvent, int32_t triggerTiming, CSQLColumn* ofColumn,
                      const char* whenCondition)
{
    Clear();
    event = triggerEvent;
    timing = triggerTiming;
    column = ofColumn;
    condition.SetSz(whenCondition);
    // The table does not check for duplicates, so a second Set on the same table lists the trigger
    // twice.
    table.AddTrigger(this);
}

void CSQLTrigger::AddInsertRow(const SqlName& table, const std::vector<SqlName>& columns,
                               const std::vector<SqlName>& values)
{
    AppendSz("INSERT INTO ");
    AppendSz(table.Text());
    AppendSz(" (");
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i > 0)
            AppendChar(',');
        AppendSz(columns[i].Text());
    }
    AppendSz(") VALUES (");
    // The two lists are paired by position and need equal lengths, or SQLite rejects the
    // statement.
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            AppendChar(',');
        AppendSz("new.");
        AppendSz(values[i].Text());
    }
    AppendSz(");");
}

void CSQLTrigger::AppendKeyPart(const SqlName& table, const SqlName& keyValue, bool old, const SqlName& keyColumn)
{
    AppendSz(" WHERE ");
    AppendSz(table.Text());
    if (!keyColumn.IsNone()) {
        AppendChar('.');
        AppendSz(keyColumn.Text());
        // SQLite offers no old row to an INSERT trigger, so ReadsOld switches to new there. A
        // DELETE trigger has no new row, so its callers must pass old as true.
        AppendSz(ReadsOld(old) ? "=old." : "=new.");
    } else {
        AppendSz(ReadsOld(old) ? ".rowid=old." : ".rowid=new.");
    }
    AppendSz(keyValue.Text());
    AppendChar(';');
}

void CSQLTrigger::AddCopyColumn(const SqlName& table, const SqlName& target, const SqlName& keyValue, bool old,
                                const SqlName& keyColumn, const SqlName& source)
{
    AppendSz("UPDATE ");
    AppendSz(table.Text());
    AppendSz(" SET ");
    AppendSz(target.Text());
    AppendChar('=');
    // The source is read from the row being updated, not from the row that fired the trigger.
    AppendSz(table.Text());
    AppendChar('.');
    AppendSz(source.Text());
    AppendKeyPart(table, keyValue, old, keyColumn);
}

void CSQLTrigger::AddCounterUpdate(const SqlName& table, const SqlName& counter, int32_t delta,
                                   const SqlName& keyValue, bool old, const SqlName& keyColumn)
{
    AppendSz("UPDATE ");
    AppendSz(table.Text());
    AppendSz(" SET ");
    AppendSz(counter.Text());
    AppendChar('=');
    // A counter holding NULL stays NULL, because SQL arithmetic on NULL gives NULL.
    AppendSz(counter.Text());
    // A zero delta still makes an expression: "c=c+0".
    if (delta >= 0)
        AppendChar('+');
    AppendInt(delta);
    AppendKeyPart(table, keyValue, old, keyColumn);
}

void CSQLTrigger::AddDeleteMatch(const SqlName& table, const SqlName& match, const SqlName& oldColumn)
{
    AppendSz("DELETE  FROM ");
    AppendSz(table.Text());
    AppendSz(" WHERE ");
    AppendSz(table.Text());
    AppendChar('.');
    AppendSz(match.Text());
    AppendSz("=old.");
    AppendSz(oldColumn.Text());
    AppendChar(';');
}

void CSQLTrigger::AddDeleteRow(const SqlName& table)
{
    AppendSz("DELETE  FROM ");
    AppendSz(table.Text());
    AppendSz(" WHERE ");
    AppendSz(table.Text());
    AppendSz(".rowid=old.rowid;");
}

void CSQLTrigger::AppendStatement(const char* text)
{
    AppendSz(text);
    // The test looks at the whole body: an empty text after a finished statement adds nothing, but
    // on an empty body it leaves a lone ";".
    if (length == 0 || data[length - 1] != ';')
        AppendChar(';');
}
