// The connection: the system's own SQL functions.
#include "storage/sql_database.h"

#include "core/crypto/md5_hex.h"
#include "foundation/rules/wildmatch.h"
#include "message/header_text.h"
#include "storage/sql_result.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>

namespace {

// IWILD(pattern, text): no result (NULL) for an empty or NULL pattern.
void SqlIWild(sqlite3_context* context, int count, sqlite3_value** values)
{
    // Returning without setting a result makes SQLite deliver NULL, which is how all the functions
    // here report "no result".
    if (count != 2)
        return;
    const char* pattern = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    if (!pattern || !*pattern)
        return;
    const char* text = reinterpret_cast<const char*>(sqlite3_value_text(values[1]));
    // A NULL text is matched as an empty one, so only the pattern can make the result NULL.
    sqlite3_result_int(context, WildMatchAll(pattern, text ? text : "", 0) ? 1 : 0);
}

// MD5(text): the digest of the text's bytes; NULL for NULL or a wrong call.
void SqlMd5(sqlite3_context* context, int count, sqlite3_value** values)
{
    if (count != 1 || sqlite3_value_type(values[0]) == SQLITE_NULL)
        return;
    const char* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    // The length is asked for after sqlite3_value_text, because that call may convert the value to
    // UTF-8 and the count has to belong to the converted bytes.
    const int bytes = sqlite3_value_bytes(values[0]);
    char* digest = nullptr;
    if (MD5HexDigest(bytes, text ? text : "", &digest) == 0 && digest)
        sqlite3_result_text(context, digest, -1, SQLITE_TRANSIENT);
    // SQLITE_TRANSIENT made SQLite take its own copy, so the digest can be freed here; it is still
    // null, and free does nothing, when no digest was produced.
    free(digest);
}

// The text after the first marker character (the whole text without one);
// NULL for NULL. The marker is the function's user data.
void SqlAfterMarker(sqlite3_context* context, int count, sqlite3_value** values)
{
    if (count != 1)
        return;
    const char* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    if (!text)
        return;
    const char marker = *static_cast<const char*>(sqlite3_user_data(context));
    const char* found = strchr(text, marker);
    sqlite3_result_text(context, found ? found + 1 : text, -1, SQLITE_TRANSIENT);
}

// EMAILSUBJ(text): the subject after its reply and forward prefixes.
void SqlSubject(sqlite3_context* context, int count, sqlite3_value** values)
{
    if (count != 1)
        return;
    const char* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    if (!text)
        return;
    // The call receives the pointer's address and can only move the start of the text, not change
    // its characters.
    StripSubjectPrefixes(&text);
    sqlite3_result_text(context, text, -1, SQLITE_TRANSIENT);
}

// The registered functions keep the addresses of these characters as user data and read them at
// each call, so they must live as long as the connection; that is why they are not locals.
const char kSqlMarkerAddress = '<';
const char kSqlMarkerDisplay = '"';
const char kSqlMarkerDomain = '@';

}  // namespace

int CSQLDatabase::RegisterIWild()
{
    if (!connection)
        return kSqlNotOpen;
    return sqlite3_create_function(connection, "IWILD", 2, SQLITE_ANY, nullptr, SqlIWild, nullptr, nullptr);
}

int CSQLDatabase::RegisterMD5()
{
    if (!connection)
        return kSqlNotOpen;
    // -1 lets SQLite accept any number of arguments, so the count check in SqlMd5 is what turns a
    // wrong call into NULL instead of an SQL error.
    return sqlite3_create_function(connection, "MD5", -1, SQLITE_ANY, nullptr, SqlMd5, nullptr, nullptr);
}

int CSQLDatabase::RegisterEmailFunctions()
{
    if (!connection)
        return kSqlNotOpen;
    struct Function {
        const char* name;
        const char* marker;
    };
    // All three names share SqlAfterMarker; only the marker passed as user data tells them apart.
    static const Function kFunctions[] = {
        {"EMAILADDR", &kSqlMarkerAddress},
        {"EMAILDISP", &kSqlMarkerDisplay},
        {"EMAILDOM", &kSqlMarkerDomain},
    };
    int result = kSqlOk;
    for (const Function& function : kFunctions) {
        // The cast is needed because SQLite takes user data as a plain void pointer;
        // SqlAfterMarker only reads through it.
        result = sqlite3_create_function(connection, function.name, 1, SQLITE_ANY,
                                         const_cast<char*>(function.marker), SqlAfterMarker, nullptr, nullptr);
        // The first failure ends the loop and its code is returned; names registered before it
        // stay registered.
        if (result != SQLITE_OK)
            break;
    }
    return result;
}

int CSQLDatabase::RegisterEmailSubject()
{
    if (!connection)
        return kSqlNotOpen;
    return sqlite3_create_function(connection, "EMAILSUBJ", 1, SQLITE_ANY, nullptr, SqlSubject, nullptr, nullptr);
}
