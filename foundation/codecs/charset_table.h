// The character sets the system knows by MIME name, indexed 0 to 31. The
// index is the charset number stored with converted text and used by the
// code tables (code_tables.h).
#pragma once

#include <cstdint>

inline constexpr int32_t kCharsetCount = 32;

// Charset indexes that other code names directly.
enum CharsetIndex : int32_t {
    kCharsetLatin1 = 0,
    kCharsetUsAscii = 1,
    kCharsetUtf8 = 2,
    kCharsetUcs2 = 3,
    kCharsetGreek = 4,
    kCharsetGreekIso = 5,
    kCharsetHebrew = 6,
    kCharsetHebrewIso = 7,
    kCharsetArabic = 8,
    kCharsetArabicIso = 9,
    kCharsetCyrillic = 10,
    kCharsetKoi8 = 11,
    kCharsetCyrillicIso = 12,
    kCharsetThai = 13,
    kCharsetCentralEuropean = 14,
    kCharsetCentralEuropeanIso = 15,
    kCharsetTurkish = 16,
    kCharsetGb2312 = 17,
    kCharsetBig5 = 18,
    kCharsetKorean = 19,
    kCharsetShiftJis = 20,
    kCharsetJis = 21,
    kCharsetEucJp = 22,
    kCharsetCyrillicDos = 23,
    kCharsetVietnamese = 24,
    kCharsetBaltic = 25,
    kCharsetBalticIso = 26,
    kCharsetIbm850 = 27,
    kCharsetWindows1252 = 28,
    kCharsetChineseTradToSimp = 29,
    kCharsetCentralEuropean2 = 30,
    kCharsetUtf7 = 31,
};

// The index of a MIME charset name (compared without regard to case); -1 for
// a null, empty or unlisted name.
int32_t GetCharsetIndex(const char* name);
// The MIME name of an index: "Default" for -2, "Unknown" for any other index
// outside 0 to 31.
const char* GetCharsetName(int32_t index);
// The internal table name of an index ("GREEK_ISO"); "Unknown" outside 0 to 31.
const char* GetCharsetTableName(int32_t index);
// The Windows code page of an index; 0 outside 0 to 31 and for UCS-2.
int32_t GetCharsetCodePage(int32_t index);
// The first index with that Windows code page; -1 for 0 or an unlisted page.
int32_t FindCharsetByCodePage(int32_t codePage);
