#include "foundation/charset_table.h"

#include <strings.h>

namespace {

// By index; "unknown" (29) is the traditional-to-simplified Chinese table,
// which has a record but is never a message charset.
const char* const kCharsetNames[kCharsetCount] = {
    "ISO-8859-1",   "US-ASCII",     "UTF-8",        "ISO-10646-UCS-2", "windows-1253",
    "ISO-8859-7",   "windows-1255", "ISO-8859-8",   "windows-1256",    "ISO-8859-6",
    "windows-1251", "KOI8-R",       "ISO-8859-5",   "TIS-620",         "windows-1250",
    "ISO-8859-2",   "windows-1254", "GB2312",       "Big5",            "KS_C_5601-1987",
    "Shift_JIS",    "JIS_Encoding", "EUC-JP",       "IBM866",          "windows-1258",
    "windows-1257", "ISO-8859-4",   "IBM850",       "windows-1252",    "unknown",
    "windows-1250", "UTF-7",
};

}  // namespace

int32_t GetCharsetIndex(const char* name)
{
    if (!name || !*name)
        return -1;
    for (int32_t i = 0; i < kCharsetCount; ++i)
        if (strcasecmp(name, kCharsetNames[i]) == 0)
            return i;
    return -1;
}
