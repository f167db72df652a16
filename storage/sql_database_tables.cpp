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
    if (table.fullText) {
        statement.WriteCreateVirtualTable(table);
        statement.FinishCreateVirtualTable();
        return Execute(statement);
    }
    statement.WriteCreateTable(table);
    statement.FinishCreateTable();
    int result = Execute(statement);
    if (!SqlSucceeded(result))
        return result;
    // Older files gain the columns added to the definitions since; a column
    // that exists makes SQLite refuse quietly.
    for (const CSQLColumn* column : table.columns) {
        if (column->referencedColumn)
            continue;
        CSQLStatement add;
        add.WriteAddColumn(table, *column);
        add.Execute(this, 1);
    }
    for (const CSQLColumn* column : table.columns) {
        if (!column->WantsIndex())
            continue;
        statement.WriteCreateIndex(table, *column, nullptr);
        statement.EndIndex();
        result = Execute(statement);
        if (!SqlSucceeded(result))
            return result;
    }
    for (const CSQLTrigger* trigger : table.triggers) {
        statement.WriteTriggerHead(table, trigger->event, trigger->timing, trigger->column,
                                   trigger->condition.data);
        statement.AppendBuf(*trigger);
        if (statement.length == 0 || statement.data[statement.length - 1] != ';')
            statement.AppendChar(';');
        statement.EndTrigger();
        result = Execute(statement);
        if (!SqlSucceeded(result))
            return result;
    }
    return result;
}
