// The connection: creating tables from their definitions.
#include "storage/sql_database.h"

#include "storage/sql_column.h"
#include "storage/sql_result.h"
#include "storage/sql_statement.h"
#include "storage/sql_table.h"
#include "storage/sql_trigger.h"

int CSQLDatabase::CreateTable(const CSQLTable& table)
{
    CSQLStatement statement;
    // A full-text table is finished after this one statement; the column, index and trigger steps
    // below are for ordinary tables.
    if (table.fullText) {
        statement.Ddl().WriteCreateVirtualTable(table);
        statement.Ddl().FinishCreateVirtualTable();
        return Execute(statement);
    }
    statement.Ddl().WriteCreateTable(table);
    statement.Ddl().FinishCreateTable();
    int result = Execute(statement);
    if (!SqlSucceeded(result))
        return result;
    // Older files gain the columns added to the definitions since; a column
    // that exists makes SQLite refuse quietly.
    for (const CSQLColumn* column : table.columns) {
        if (column->referencedColumn)
            continue;
        CSQLStatement add;
        add.Ddl().WriteAddColumn(table, *column);
        // The code is ignored and the call is quiet, so a refused column does not end the table's
        // creation. A statement of its own keeps such a failure away from the one used for the
        // other steps.
        add.Execute(this, 1);
    }
    for (const CSQLColumn* column : table.columns) {
        if (!column->WantsIndex())
            continue;
        // The same statement is reused for each index and trigger; starting a new definition
        // resets it, which finalizes the previous one.
        statement.Ddl().WriteCreateIndex(table, *column, nullptr);
        statement.Ddl().EndIndex();
        result = Execute(statement);
        if (!SqlSucceeded(result))
            return result;
    }
    for (const CSQLTrigger* trigger : table.triggers) {
        statement.Ddl().WriteTriggerHead(table, trigger->event, trigger->timing, trigger->column,
                                   trigger->condition.data);
        statement.AppendBuf(*trigger);
        // SQLite wants every statement in a trigger body closed by a semicolon before END. A body
        // "DELETE FROM a" gains one; a body already ending in ';' is left alone.
        if (statement.length == 0 || statement.data[statement.length - 1] != ';')
            statement.AppendChar(';');
        statement.Ddl().EndTrigger();
        result = Execute(statement);
        if (!SqlSucceeded(result))
            return result;
    }
    // This is the code of the last step run: the table itself, or its last index or trigger.
    return result;
}
