// Names, paths and lists of the second counted string.
#include "foundation/rules/name_match.h"
#include "foundation/files/path_names.h"
#include "foundation/text/split.h"
#include "foundation/text/sz_buf.h"
#include "foundation/text/tokens.h"
#include "foundation/containers/xsz_list.h"

#include <cstring>
#include <limits>

namespace {

// The shared helpers take signed lengths; longer texts are seen up to the limit.
int32_t SignedLength(uint32_t length)
{
    constexpr uint32_t kLimit = std::numeric_limits<int32_t>::max();
    // A length above the signed range would turn negative in the cast, so it is cut to the limit
    // instead.
    return static_cast<int32_t>(length < kLimit ? length : kLimit);
}

}  // namespace

int CSZBuf::EqualsIgnoringTrailing(const char* text, char character) const
{
    return EqualsIgnoringTrailingIn(data, SignedLength(length), text, character);
}

// Returns 1 when the text became shorter and 0 when it was already no more than its root, found by
// comparing the lengths.
int CSZBuf::TrimToRoot(char separator)
{
    if (!data)
        return 0;
    uint32_t before = length;
    length = static_cast<uint32_t>(TrimToRootIn(data, SignedLength(length), separator));
    return length != before;
}

// A part that begins with the separator is joined to the root instead of to the whole path. A null
// part only makes sure that the text ends with a separator.
uint32_t CSZBuf::AppendPath(const char* part, char separator)
{
    if (part && part[0] == separator)
        TrimToRoot(separator);
    return AppendPathPart(-1, part, 0, separator);
}

// Joins with one separator between the two sides. A negative partLength means that part is
// zero-terminated, and a null part counts as empty. An empty string also gets the separator, so
// adding "a" to it gives "/a".
uint32_t CSZBuf::AppendPathPart(int32_t partLength, const char* part, int trailingSeparator, char separator)
{
    uint32_t n = !part ? 0 : partLength < 0 ? static_cast<uint32_t>(std::strlen(part)) : static_cast<uint32_t>(partLength);
    // Evaluated anew at each use, since the appends below change both length and data.
    auto endsWithSeparator = [&] { return length > 0 && data[length - 1] == separator; };
    bool partBegins = n > 0 && part[0] == separator;
    // "dir/" and "/x" would double the separator, so the part gives up its own; "dir" and "x" have
    // none, so one is added. With exactly one present, neither branch runs.
    if (endsWithSeparator() && partBegins) {
        ++part;
        --n;
    } else if (!endsWithSeparator() && !partBegins) {
        AppendChar(separator);
    }
    Append(n, part);
    if (trailingSeparator && !endsWithSeparator())
        AppendChar(separator);
    return length;
}

void CSZBuf::SanitizeFileName(int extended, int strict)
{
    SanitizeFileNameIn(data, SignedLength(length), extended, strict, strict);
}

int32_t CSZBuf::StripPrefixNoCase(uint32_t prefixLength, const char* prefix, int repeat)
{
    // Ruling out a zero prefixLength here also protects the division at the end.
    if (!data || !length || !prefix || !prefixLength || prefixLength > length)
        return 0;
    const char* rest = data;
    SkipPrefixNoCase(&rest, static_cast<int32_t>(prefixLength), prefix, repeat);
    uint32_t skipped = static_cast<uint32_t>(rest - data);
    // The old length is more than what remains, so Mid keeps everything from skipped to the end.
    if (skipped)
        Mid(skipped, length);
    // Turns bytes into repetitions: 6 bytes skipped with a prefix of 2 means it was removed 3
    // times.
    return static_cast<int32_t>(skipped / prefixLength);
}

int32_t CSZBuf::IndexOfName(int count, const char* const* names) const
{
    return IndexOfNameIn(data, SignedLength(length), count, names);
}

uint32_t CSZBuf::ParseFlagNames(int count, const char* const* names) const
{
    return ParseFlagNamesIn(data, SignedLength(length), count, names);
}

// The caller owns the returned list. Null stands for an empty text or separator, and is decided
// before anything is allocated.
CXSZList* CSZBuf::SplitToList(const char* separator, int32_t initialCapacity) const
{
    if (!data || !length || !separator || !*separator)
        return nullptr;
    CXSZList* list = new CXSZList(initialCapacity);
    SplitIntoList(*list, data, SignedLength(length), separator, MemFind, false);
    return list;
}

// As with SplitToList, the caller owns the list and must expect null when there is no text or no
// delimiter.
CXSZList* CSZBuf::Tokenize(const char* delimiters, int32_t initialCapacity, const char* quoteChars, int unquote,
                           int pairedQuotes, int keepEmpty) const
{
    if (!data || !length || !delimiters || !*delimiters)
        return nullptr;
    CXSZList* list = new CXSZList(initialCapacity);
    TokenizeInto(list, delimiters, quoteChars, unquote, pairedQuotes, keepEmpty);
    return list;
}

int32_t CSZBuf::TokenizeInto(CXSZList* list, const char* delimiters, const char* quoteChars, int unquote,
                             int pairedQuotes, int keepEmpty) const
{
    if (!list)
        return 0;
    return TokenizeIntoList(*list, data, SignedLength(length), delimiters, quoteChars, unquote, pairedQuotes,
                            keepEmpty);
}
