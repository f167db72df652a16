/*
 * Keeps one constant record per charset index and answers lookups from that array. A lookup by
 * index is a bounds check and an array read; a lookup by name or code page scans from index 0 and
 * returns the first match, so the order of the records decides between duplicates. Nothing here
 * changes at run time.
 */
#include "foundation/codecs/charset_table.h"
#include "foundation/foundation_result.h"

#include <strings.h>

namespace {

struct CharsetRecord {
    const char* tableName;
    const char* mimeName;
    // Cannot be derived from the MIME name: the windows-1255 record holds 862 and the windows-1251
    // record 855.
    int32_t codePage;
};

// By index; "unknown" (29) is the traditional-to-simplified Chinese table,
// which has a record but is never a message charset.
constexpr CharsetRecord kCharsets[kCharsetCount] = {
    {"ASCII", "ISO-8859-1", 437},
    {"ASCII", "US-ASCII", 20127},
    {"UTF8", "UTF-8", 65001},
    {"UCS2", "ISO-10646-UCS-2", 0},
    {"GREEK", "windows-1253", 1253},
    {"GREEK_ISO", "ISO-8859-7", 28597},
    {"HEBREW", "windows-1255", 862},
    {"HEBREW_ISO", "ISO-8859-8", 28598},
    {"ARABIC", "windows-1256", 864},
    {"ARABIC_ISO", "ISO-8859-6", 28596},
    {"CYRILLIC", "windows-1251", 855},
    {"CYRILLIC_KOI8", "KOI8-R", 20866},
    {"CYRILLIC_ISO", "ISO-8859-5", 28595},
    {"THAI", "TIS-620", 874},
    {"EASTERNEUROPEAN", "windows-1250", 1250},
    {"EASTERNEUROPEAN_ISO", "ISO-8859-2", 28592},
    {"TURKISH", "windows-1254", 857},
    {"CHINESESIMPLIFIED", "GB2312", 936},
    {"CHINESETRADITIONAL", "Big5", 950},
    {"KOREAN", "KS_C_5601-1987", 949},
    {"SHIFTJIS", "Shift_JIS", 932},
    {"JIS", "JIS_Encoding", 20932},
    {"EUC", "EUC-JP", 20932},
    {"CYRILLIC_DOS", "IBM866", 866},
    {"VIETNAMESE", "windows-1258", 1258},
    {"NORTHERNEUROPEAN", "windows-1257", 1257},
    {"NORTHERNEUROPEAN_ISO", "ISO-8859-4", 28594},
    {"ASCII_IBM", "IBM850", 850},
    {"windows-1252", "windows-1252", 1252},
    {"UCS2CHINESETRAD_UCS2CHINESESIMP", "unknown", 51950},
    {"windows-1250", "windows-1250", 1250},
    {"UTF7", "UTF-7", 65000},
};

bool InRange(int32_t index)
{
    return index >= 0 && index < kCharsetCount;
}

}  // namespace

int32_t GetCharsetIndex(const char* name)
{
    if (!name || !*name)
        return kFoundationNotFound;
    // windows-1250 stands at 14 and at 30, so the name gives 14; neither this scan nor the one by
    // code page returns 30.
    for (int32_t i = 0; i < kCharsetCount; ++i)
        if (strcasecmp(name, kCharsets[i].mimeName) == 0)
            return i;
    return kFoundationNotFound;
}

const char* GetCharsetName(int32_t index)
{
    if (index == -2)
        return "Default";
    return InRange(index) ? kCharsets[index].mimeName : "Unknown";
}

const char* GetCharsetTableName(int32_t index)
{
    return InRange(index) ? kCharsets[index].tableName : "Unknown";
}

int32_t GetCharsetCodePage(int32_t index)
{
    return InRange(index) ? kCharsets[index].codePage : 0;
}

int32_t FindCharsetByCodePage(int32_t codePage)
{
    // The UCS-2 record holds 0 for want of a page; without this test a page of 0 would give index
    // 3.
    if (codePage == 0)
        return kFoundationNotFound;
    // Page 20932 stands at JIS (21) and EUC-JP (22) and gives 21.
    for (int32_t i = 0; i < kCharsetCount; ++i)
        if (kCharsets[i].codePage == codePage)
            return i;
    return kFoundationNotFound;
}
