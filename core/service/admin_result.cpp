/*
 * Turns an administration result code into fixed English text by using the code as a table index.
 */
#include "core/service/admin_result.h"

const char* SCMErrorName(int32_t code)
{
    // The position is the code, so the order must follow the enum. The nulls hold the places of 9
    // and 17: without them 10 would no longer give "File not found".
    static const char* const kTexts[] = {
        "Success",          "Manager not initialized", "Does not exist",   "Create failed",
        "Remove failed",    "Missing service main",    "Out of memory",    "Bad parameter",
        "Communications error", nullptr,               "File not found",   "Method not found",
        "Could not listen", "Thread error",            "Fork error",       "Not modified",
        "Not authorized",   nullptr,                   "Autostart",        "Retry",
        "Internal",         "Disabled",                "Dependency missing", "Timeout",
        "Incorrect service state",
    };
    if (code < 0 || code >= static_cast<int32_t>(sizeof kTexts / sizeof kTexts[0]) || !kTexts[code])
        return "Unknown";
    return kTexts[code];
}
