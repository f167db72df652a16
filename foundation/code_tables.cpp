// Single-byte tables read from ICU's converters for the published code
// pages, with the system's own assignments laid over them.
#include "foundation/code_tables.h"

#include "foundation/charset_table.h"

#include <unicode/ucnv.h>

#include <cstring>

namespace {

struct ByteValue {
    unsigned char byte;
    uint32_t value;  // kSelf: the byte value itself
};

constexpr uint32_t kSelf = 0xFFFFFFFF;

struct SingleByteCharset {
    int32_t index;
    const char* converter;      // the published code page
    int32_t windowsTwin;        // -1, or the Windows charset an ISO table is derived from
    const ByteValue* overrides;
    int32_t overrideCount;
};

constexpr ByteValue kGreek[] = {{0xAA, 0xF8F9}, {0xD2, 0xF8FA}, {0xFF, 0xF8FB}};
// The first edition of ISO-8859-7; 0xA4, 0xA5 and 0xAA keep the Windows values.
constexpr ByteValue kGreekIso[] = {{0xA1, 0x02BD}, {0xA2, 0x02BC}, {0xA4, kSelf}, {0xA5, kSelf},
                                   {0xAA, kSelf}};
constexpr ByteValue kHebrew[] = {{0xCA, 0x05BA}, {0xD9, 0xF88D}, {0xDA, 0xF88E}, {0xDB, 0xF88F},
                                 {0xDC, 0xF890}, {0xDD, 0xF891}, {0xDE, 0xF892}, {0xDF, 0xF893},
                                 {0xFB, 0xF894}, {0xFC, 0xF895}, {0xFF, 0xF896}};
constexpr ByteValue kHebrewIso[] = {{0xAF, 0x203E}};
// The older edition of windows-1256.
constexpr ByteValue kArabic[] = {{0x8A, kSelf},   {0x8F, kSelf},   {0x98, kSelf}, {0x9A, kSelf},
                                 {0x9F, kSelf},   {0xAA, 0xF897}, {0xC0, 0xF898}, {0xFF, 0xF899}};
constexpr ByteValue kCyrillic[] = {{0x98, kSelf}};
// KOI8-R with the Ukrainian and Belarusian letters of KOI8-RU.
constexpr ByteValue kKoi8[] = {{0xA4, 0x0454}, {0xA6, 0x0456}, {0xA7, 0x0457}, {0xAD, 0x0491},
                               {0xAE, 0x045E}, {0xB4, 0x0404}, {0xB6, 0x0406}, {0xB7, 0x0407},
                               {0xBD, 0x0490}, {0xBE, 0x040E}};
constexpr ByteValue kThai[] = {{0xDB, 0xF8C1}, {0xDC, 0xF8C2}, {0xDD, 0xF8C3}, {0xDE, 0xF8C4},
                               {0xFC, 0xF8C5}, {0xFD, 0xF8C6}, {0xFE, 0xF8C7}, {0xFF, 0xF8C8}};
constexpr ByteValue kBaltic[] = {{0xA1, 0xF8FC}, {0xA5, 0xF8FD}};
// The second Central European table: windows-1252 with these letters.
constexpr ByteValue kCentralEuropean2[] = {
    {0x8C, 0x015A}, {0x8D, 0x0164}, {0x8F, 0x0179}, {0x98, kSelf},  {0x9C, 0x015B}, {0x9D, 0x0165},
    {0x9F, 0x017A}, {0xA1, 0x02C7}, {0xA5, 0x0104}, {0xB9, 0x0105}, {0xBC, 0x013D}, {0xBE, 0x013E}};

#define OVERRIDES(list) list, static_cast<int32_t>(sizeof(list) / sizeof(list[0]))

constexpr SingleByteCharset kTables[] = {
    {0, "windows-1252", -1, nullptr, 0},
    {1, "windows-1252", -1, nullptr, 0},
    {4, "windows-1253", -1, OVERRIDES(kGreek)},
    {5, "ISO-8859-7", 4, OVERRIDES(kGreekIso)},
    {6, "windows-1255", -1, OVERRIDES(kHebrew)},
    {7, "ISO-8859-8", 6, OVERRIDES(kHebrewIso)},
    {8, "windows-1256", -1, OVERRIDES(kArabic)},
    {9, "ISO-8859-6", 8, nullptr, 0},
    {10, "windows-1251", -1, OVERRIDES(kCyrillic)},
    {11, "KOI8-R", -1, OVERRIDES(kKoi8)},
    {12, "ISO-8859-5", 10, nullptr, 0},
    {13, "windows-874", -1, OVERRIDES(kThai)},
    {14, "windows-1250", -1, nullptr, 0},
    {15, "ISO-8859-2", 14, nullptr, 0},
    {16, "windows-1254", -1, nullptr, 0},
    {23, "IBM866", -1, nullptr, 0},
    {24, "windows-1258", -1, nullptr, 0},
    {25, "windows-1257", -1, OVERRIDES(kBaltic)},
    {26, "ISO-8859-4", 25, nullptr, 0},
    {27, "IBM850", -1, nullptr, 0},
    {28, "windows-1252", -1, nullptr, 0},
    {30, "windows-1252", -1, OVERRIDES(kCentralEuropean2)},
};

#undef OVERRIDES

const SingleByteCharset* FindCharset(int32_t index)
{
    for (const SingleByteCharset& charset : kTables)
        if (charset.index == index)
            return &charset;
    return nullptr;
}

// Converts the bytes from first on one at a time; a byte the code page
// leaves undefined keeps what table holds. False when ICU lacks the converter.
bool ReadConverter(const char* name, int first, uint32_t* table)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name, &status);
    if (U_FAILURE(status))
        return false;
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    for (int b = first; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        UChar out[4];
        status = U_ZERO_ERROR;
        ucnv_resetToUnicode(converter);
        int32_t count = ucnv_toUChars(converter, out, 4, &byte, 1, &status);
        if (U_SUCCESS(status) && count == 1 && out[0] != 0xFFFD)
            table[b] = out[0];
    }
    ucnv_close(converter);
    return true;
}

}  // namespace

int GetSingleByteTable(int32_t index, uint32_t* table)
{
    const SingleByteCharset* charset = FindCharset(index);
    if (!charset || !table)
        return 0;
    if (charset->windowsTwin >= 0) {
        if (!GetSingleByteTable(charset->windowsTwin, table) ||
            !ReadConverter(charset->converter, 0xA0, table))
            return 0;
    } else {
        for (uint32_t b = 0; b < 256; ++b)
            table[b] = b;
        if (!ReadConverter(charset->converter, 0x80, table))
            return 0;
    }
    uint32_t windows[256];
    const bool derived = charset->windowsTwin >= 0;
    if (derived)
        GetSingleByteTable(charset->windowsTwin, windows);
    for (int32_t i = 0; i < charset->overrideCount; ++i) {
        const ByteValue& item = charset->overrides[i];
        // In a derived table kSelf keeps the Windows value; elsewhere it is the byte.
        if (item.value != kSelf)
            table[item.byte] = item.value;
        else
            table[item.byte] = derived ? windows[item.byte] : item.byte;
    }
    return 1;
}

CCodeTables::CCodeTables(const char* tableFolder, int32_t sourceIndex) : folder(tableFolder), source(sourceIndex)
{
}

int CCodeTables::GetExpatMap(int* map) const
{
    uint32_t table[256];
    if (!map || !GetSingleByteTable(source, table))
        return 0;
    for (int b = 0; b < 256; ++b)
        map[b] = static_cast<int>(table[b]);
    return 1;
}
