/*
 * Converts text between charsets by decoding it to UCS-2 and encoding that into the target.
 * ConvertBuffer checks the pair first, then takes a shortcut for equal or Japanese pairs, and
 * otherwise runs DecodeToUcs2 and EncodeFromUcs2, which use built-in maps for single-byte charsets
 * and file tables for multibyte ones. Convert wraps this for text changed in place and records the
 * pair in the object. The file tables come from a folder searched for once per process, which the
 * two shared converters at the end both use.
 */
#include "foundation/codecs/code_tables.h"

#include "foundation/codecs/charset_map.h"
#include "foundation/codecs/charset_table.h"
#include "foundation/codecs/file_table.h"
#include "foundation/files/folders.h"
#include "foundation/codecs/japanese_text.h"
#include "foundation/system/notice.h"
#include "foundation/codecs/single_byte_tables.h"
#include "foundation/codecs/ucs2_codec.h"

#include <filesystem>
#include <string>

namespace {

bool IsJapanese(int32_t index)
{
    return index == kCharsetShiftJis || index == kCharsetJis || index == kCharsetEucJp;
}

// The JapaneseKind of a Japanese charset index.
int JapaneseKindOf(int32_t index)
{
    switch (index) {
    case kCharsetJis: return kJapaneseJisNew;
    case kCharsetEucJp: return kJapaneseEuc;
    // Shift_JIS lands here; callers pass only indexes that IsJapanese accepts.
    default: return kJapaneseShiftJis;
    }
}

int JapaneseTargetOf(int32_t index)
{
    switch (index) {
    case kCharsetJis: return kJapaneseToJis;
    case kCharsetEucJp: return kJapaneseToEuc;
    default: return kJapaneseToShiftJis;
    }
}

bool InFamily(int32_t from, int32_t to)
{
    // Each row holds the charset indexes of one script, filled up with -1. The fill cannot match,
    // because IsConversionSupported rejects negative indexes first. From 10 to 23 (both Cyrillic)
    // is found in the fourth row; from 10 to 5 is found in none.
    static const int32_t kFamilies[][4] = {
        {4, 5, -1, -1},  {6, 7, -1, -1},   {8, 9, -1, -1},    {10, 11, 12, 23},
        {14, 15, -1, -1}, {25, 26, -1, -1}, {17, 18, -1, -1},  {20, 21, 22, -1},
    };
    for (const auto& family : kFamilies) {
        bool hasFrom = false;
        bool hasTo = false;
        for (int32_t member : family) {
            hasFrom |= member == from;
            hasTo |= member == to;
        }
        if (hasFrom && hasTo)
            return true;
    }
    return false;
}

// The Western single-byte charsets: which may be converted to which.
bool WesternPair(int32_t from, int32_t to)
{
    auto among = [to](std::initializer_list<int32_t> list) {
        for (int32_t i : list)
            if (i == to)
                return true;
        return false;
    };
    // The relation is not symmetric: 21 (JIS) is a target of all four sources but no source
    // itself. Windows-1252 (28) and the second windows-1250 (30) both pair with 0 and 27, yet not
    // with each other.
    switch (from) {
    case 0:
    case 27: return among({0, 21, 27, 28, 30});
    case 28: return among({0, 21, 27, 28});
    case 30: return among({0, 21, 27, 30});
    default: return false;
    }
}

}  // namespace

CCodeTables::CCodeTables(const char* tableFolder, int32_t sourceIndex, int entityFlag)
    : folder(tableFolder), source(sourceIndex), entities(entityFlag)
{
}

int CCodeTables::IsConversionSupported(int32_t from, int32_t to)
{
    if (from < 0 || from >= kCharsetCount || to < 0 || to >= kCharsetCount)
        return kCharsetUnsupported;
    // Pairs with UTF-8 or UCS-2 on either side pass here without a look at the tables, so
    // kCharsetOk does not promise that a file table can be loaded. US-ASCII is in none of the
    // lists below and converts only through this line.
    if (from == to || to == kCharsetUtf8 || to == kCharsetUcs2 || from == kCharsetUtf8 || from == kCharsetUcs2)
        return kCharsetOk;
    return InFamily(from, to) || WesternPair(from, to) ? kCharsetOk : kCharsetUnsupported;
}

bool CCodeTables::IsTableCharset(int32_t index)
{
    return SingleByteTable(index) != nullptr;
}

namespace {

// The file table a multibyte charset is converted through: JIS and EUC-JP
// through Shift_JIS's. Null with *result set when there is none.
const CFileTable* TableFor(const CCodeTables& tables, int32_t charset, int* result)
{
    const int32_t tableCharset = IsJapanese(charset) ? kCharsetShiftJis : charset;
    // Two failures are kept apart: a charset that has no file table by design is refused, while
    // one whose table could not be obtained from the folder gives kCharsetNoTable.
    if (!FileTableName(tableCharset)) {
        *result = kCharsetRefused;
        return nullptr;
    }
    const CFileTable* table = GetFileTable(tables.folder.data, tableCharset);
    *result = table ? kCharsetOk : kCharsetNoTable;
    return table;
}

// Decodes text of charset from into UCS-2 values.
int DecodeToUcs2(const CCodeTables& tables, int32_t from, const unsigned char* p, int32_t length,
                 std::u16string& out)
{
    switch (from) {
    case kCharsetUtf8: Utf8ToUcs2(p, length, out); return kCharsetOk;
    case kCharsetUcs2: Ucs2BytesToText(p, length, out); return kCharsetOk;
    case kCharsetUtf7: Utf7ToUcs2(p, length, out); return kCharsetOk;
    default: break;
    }
    // The built-in map is tried before the file tables, so single-byte charsets convert even when
    // no table folder was found.
    if (const CCharsetMap* map = GetCharsetMap(from)) {
        SingleByteToUcs2(*map, p, length, tables.entities != 0, out);
        return kCharsetOk;
    }
    int result;
    const CFileTable* table = TableFor(tables, from, &result);
    if (!table)
        return result;
    // The file table is keyed by Shift_JIS codes, so JIS and EUC-JP bytes are rewritten as
    // Shift_JIS before the lookup. EncodeFromUcs2 takes the same two steps in reverse.
    if (from == kCharsetJis || from == kCharsetEucJp) {
        CStr shiftJis;
        JapaneseConvert(p, length, kJapaneseToShiftJis, JapaneseKindOf(from), shiftJis);
        MultibyteToUcs2(*table, kCharsetShiftJis, reinterpret_cast<const unsigned char*>(shiftJis.data),
                        shiftJis.length, out);
    } else {
        MultibyteToUcs2(*table, from, p, length, out);
    }
    return kCharsetOk;
}

// Encodes UCS-2 values into charset to, appending to out.
int EncodeFromUcs2(const CCodeTables& tables, int32_t to, const std::u16string& text, CBinStr& out)
{
    switch (to) {
    case kCharsetUtf8: Ucs2ToUtf8(text, out); return kCharsetOk;
    case kCharsetUcs2: Ucs2TextToBytes(text, out); return kCharsetOk;
    case kCharsetUtf7: Ucs2ToUtf7(text, out); return kCharsetOk;
    default: break;
    }
    if (const CCharsetMap* map = GetCharsetMap(to)) {
        // On encoding, the entity flag counts only for ISO-8859-1; decoding above applies it to
        // every single-byte source.
        Ucs2ToSingleByte(*map, text, tables.entities && to == kCharsetLatin1, out);
        return kCharsetOk;
    }
    int result;
    const CFileTable* table = TableFor(tables, to, &result);
    if (!table)
        return result;
    if (to == kCharsetJis || to == kCharsetEucJp) {
        CStr shiftJis;
        Ucs2ToMultibyte(*table, text, shiftJis);
        JapaneseConvertKnown(reinterpret_cast<const unsigned char*>(shiftJis.data), shiftJis.length,
                             kJapaneseShiftJis, JapaneseTargetOf(to), out);
    } else {
        Ucs2ToMultibyte(*table, text, out);
    }
    return kCharsetOk;
}

}  // namespace

int CCodeTables::ConvertBuffer(int32_t from, int32_t to, const char* data, int32_t length, CStr& out)
{
    // Cleared before data is read, so data must not point into out. Empty input therefore succeeds
    // with an empty result, even for indexes out of range.
    out.Set(0, "");
    if (length <= 0 || !data)
        return kCharsetOk;
    // Index 29 needs its own test, since IsConversionSupported accepts it when paired with itself,
    // UTF-8 or UCS-2.
    if (IsConversionSupported(from, to) != kCharsetOk || from == kCharsetChineseTradToSimp ||
        to == kCharsetChineseTradToSimp)
        return kCharsetRefused;
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    if (from == to) {
        out.Set(length, data);
        return kCharsetOk;
    }
    // Japanese encodings are rearranged directly, without the UCS-2 pivot, so this path needs no
    // file table.
    if (IsJapanese(from) && IsJapanese(to))
        return JapaneseConvert(p, length, JapaneseTargetOf(to), JapaneseKindOf(from), out) == 0 ? kCharsetOk
                                                                                                 : kCharsetRefused;
    std::u16string pivot;
    int result = DecodeToUcs2(*this, from, p, length, pivot);
    if (result == kCharsetOk)
        result = EncodeFromUcs2(*this, to, pivot, out);
    // Callers get either the whole conversion or an empty text, never a partial one.
    if (result != kCharsetOk)
        out.Set(0, "");
    return result;
}

int CCodeTables::Convert(int32_t from, int32_t to, CStr& text)
{
    // Recorded even when the conversion then fails; GetExpatMap reads source later, so it
    // describes the last pair asked for.
    source = from;
    target = to;
    CStr converted;
    const int result = ConvertBuffer(from, to, text.data, text.length, converted);
    // On failure the caller's text stays as it was, because the work was done in a separate
    // buffer.
    if (result == kCharsetOk)
        text.MoveFrom(converted);
    return result;
}

int CCodeTables::ConvertFromCodePage(int32_t codePage, int32_t to, CStr& text)
{
    // An unlisted page becomes a negative index, which ConvertBuffer refuses for non-empty text. A
    // page shared by two charsets takes the lower index: 20932 is read as JIS, not EUC-JP.
    return Convert(FindCharsetByCodePage(codePage), to, text);
}

int CCodeTables::GetExpatMap(int* map) const
{
    // Only a single-byte source can be described by one value per byte; for others the result is 0
    // and map is left untouched.
    const uint16_t* table = SingleByteTable(source);
    if (!map || !table)
        return 0;
    for (int b = 0; b < 256; ++b)
        map[b] = table[b];
    return 1;
}

std::string FindCodeTableFolder(const std::vector<std::string>& folders)
{
    // Folders are tried in the order given, and one of the four table files is enough to accept a
    // folder, so the other tables may still be absent from it.
    for (const std::string& folder : folders)
        for (const int32_t charset : {kCharsetGb2312, kCharsetBig5, kCharsetKorean, kCharsetShiftJis}) {
            std::error_code error;
            // The overload with an error code makes a path that cannot be examined count as not
            // found instead of throwing.
            if (std::filesystem::is_regular_file(folder + "/" + FileTableName(charset), error))
                return folder;
        }
    return {};
}

const char* CodeTableFolder()
{
    // The search runs on the first call only. Its result, even an empty one, is kept until the
    // process ends, so the notice is written once and tables added later are not noticed. The
    // returned pointer stays valid because the string is static.
    static const std::string found = [] {
        CStr program;
        GetExecutableFolder(program);
        // Order of preference: the working directory, then the program's own folder and the share
        // folder beside it, then the data directory set at build time.
        std::vector<std::string> folders = {"./codetables"};
        if (program.length > 0) {
            folders.push_back(std::string(program.data) + "/codetables");
            folders.push_back(std::string(program.data) + "/../share/quarn/codetables");
        }
        folders.push_back(QUARN_DATA_DIR "/codetables");
        std::string folder = FindCodeTableFolder(folders);
        if (folder.empty()) {
            std::string searched;
            for (const std::string& candidate : folders)
                searched += (searched.empty() ? "" : ", ") + candidate;
            WriteNotice(kNoticeError,
                        "Code tables not found (searched %s): GB2312, Big5, KS_C_5601-1987, Shift_JIS, JIS and "
                        "EUC-JP text is not converted",
                        searched.c_str());
        }
        return folder;
    }();
    return found.c_str();
}

CCodeTables& TextCodeTables()
{
    // One object serves all callers, so source and target left by one Convert are seen by the next
    // user. Entities are off here; WebCodeTables keeps a separate object with the constructor's
    // default flag.
    static CCodeTables tables(CodeTableFolder(), -1, 0);
    return tables;
}

CCodeTables& WebCodeTables()
{
    static CCodeTables tables(CodeTableFolder(), -1);
    return tables;
}

int GetSingleByteTable(int32_t charset, uint32_t* table)
{
    const uint16_t* builtIn = SingleByteTable(charset);
    if (!builtIn || !table)
        return 0;
    // Copied value by value because the caller's entries are 32 bits wide and the built-in ones
    // 16; table must have room for 256.
    for (int b = 0; b < 256; ++b)
        table[b] = builtIn[b];
    return 1;
}
