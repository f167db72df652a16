/*
 * Builds a name from a table by borrowing pointers to its texts, so the table must stay alive and
 * unchanged while the name is used.
 */
#include "storage/sql_name.h"

#include "storage/sql_table.h"

SqlName::SqlName(const CSQLTable& table)
    : text(table.data ? table.data : ""), aliasBase(table.base && table.base->data ? table.base->data : nullptr)
{
}
