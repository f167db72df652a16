// File names and paths.
#include "foundation/files/path_names.h"

#include "foundation/text/binstr.h"
#include "foundation/text/byte_set.h"
#include "foundation/codecs/hex.h"
#include "foundation/text/text_shape.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Counted without the dot.
constexpr int kMaxExtensionLength = 7;

// Characters that stand for a separator, a dot segment or the end of a name
// once a name is percent-decoded.
bool IsPathMeaningful(char c)
{
    return IsPathSeparator(c) || c == 0;
}

// One pass of %XX decoding; other bytes, '%' included, stay as they are.
std::string PercentDecodeOnce(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so "100%" stays as it is. Decoded bytes are not
        // looked at again in the same pass: "%252e" becomes "%2e", not ".".
        if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
            HexDigitValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// True for a segment that stays one plain name however often a later layer
// percent-decodes it: never ".", "..", and never a separator or a NUL.
bool IsPlainSegment(std::string_view segment)
{
    std::string decoded(segment);
    // Decodes until nothing changes. "%252e%252e" turns into "%2e%2e" and then "..", which is
    // refused; "50%25" settles at "50%" and is accepted. The loop ends because each pass that
    // decodes an escape makes the text shorter.
    for (;;) {
        if (decoded == "." || decoded == "..")
            return false;
        for (char c : decoded) {
            if (IsPathMeaningful(c))
                return false;
        }
        std::string next = PercentDecodeOnce(decoded);
        if (next == decoded)
            return true;
        decoded = std::move(next);
    }
}

// Strict file names hold no text punctuation (the full stop only with
// extended) and none of these. Bytes above 0x7F and control bytes are
// replaced whatever the sets say.
constexpr char kStrictExtras[] = "<>=+-/*:/\\|\xA6%";
// Tab and line breaks are listed so that they are replaced even when SanitizeFileNameIn is called
// without replaceRanges.
constexpr char kLooseForbidden[] = ";*:/\\<\"'`?!>|\xA6\r\n\t";

ByteSet MakeStrictSet(bool withFullStop)
{
    std::string members = std::string(kTextPunctuation) + kStrictExtras;
    if (!withFullStop)
        std::erase(members, '.');
    return ByteSet(members.c_str());
}

const ByteSet& ForbiddenSet(int extended, int strict)
{
    // The sets are built once, on the first call, and shared afterwards. The extended flag matters
    // only together with strict.
    static const ByteSet loose(kLooseForbidden);
    static const ByteSet strictSet = MakeStrictSet(false);
    static const ByteSet strictWithFullStop = MakeStrictSet(true);
    if (!strict)
        return loose;
    return extended ? strictWithFullStop : strictSet;
}

}  // namespace

// Returns a malloc'd copy of the extension that the caller frees, or null when there is none.
// "doc.html#top" gives "html", "a.b/c" gives null, and "name." gives an empty text, not null.
char* GetFileExtension(const char* text)
{
    if (!text)
        return nullptr;
    size_t end = std::strlen(text);
    // The search starts before the last '#', so a dot behind it is not taken for the start of an
    // extension.
    if (const char* hash = std::strrchr(text, '#'))
        end = hash - text;
    for (size_t i = end; i > 0; --i) {
        char c = text[i - 1];
        if (IsPathSeparator(c))
            return nullptr;
        // The last dot decides even when the result is refused: "x.manifest" has eight characters
        // after it and gives null.
        if (c == '.')
            return end - i > kMaxExtensionLength ? nullptr : strndup(text + i, end - i);
    }
    return nullptr;
}

// Folds "." and ".." in place and returns 1, or 0 when some ".." had nothing it could remove and
// was left in the text. Null counts as 1.
int CollapseDotSegments(char* text)
{
    if (!text)
        return 1;
    // One segment already written to the result: where it starts there, whether it is empty, and
    // whether a later ".." may remove it.
    struct Kept {
        size_t start;
        bool empty;
        bool removable;
    };
    std::vector<Kept> kept;
    int contained = 1;
    size_t read = 0;
    size_t write = 0;
    for (;;) {
        size_t start = read;
        while (text[read] && !IsPathSeparator(text[read]))
            ++read;
        std::string_view segment(text + start, read - start);
        bool hasSeparator = text[read] != 0;
        bool drop = segment == ".";
        if (segment == "..") {
            if (!kept.empty() && kept.back().removable) {
                // Going back to the segment's start drops its separator too: in "a/b/../c" write
                // returns to 2 and "c" lands there, giving "a/c".
                write = kept.back().start;
                kept.pop_back();
                drop = true;
            } else {
                contained = 0;
            }
        }
        if (!drop) {
            // The segment right after a "//" that does not begin the text is
            // a host ("scheme://host"): ".." never removes it.
            bool afterRoot = kept.size() >= 2 && kept.back().empty;
            // A ".." that was kept cannot be removed by the next one, so "../../x" stays whole.
            bool removable = !segment.empty() && segment != ".." && !afterRoot;
            // Source and target may overlap, hence memmove. The result never grows past what has
            // been read, so no unread text is overwritten.
            std::memmove(text + write, text + start, segment.size());
            kept.push_back({write, segment.empty(), removable});
            write += segment.size();
            // The separator is copied as found, so a '\\' is not converted. A dropped last segment
            // leaves the one before it with its separator: "a/b/.." becomes "a/".
            if (hasSeparator)
                text[write++] = text[read];
        }
        if (!hasSeparator)
            break;
        ++read;
    }
    text[write] = 0;
    return contained;
}

// Replaces bytes one for one, so the length stays the same and no memory is needed. With
// replaceRanges a control byte becomes '0' and a byte above 0x7F '_'.
void SanitizeFileNameIn(char* data, int32_t length, int extended, int strict, int replaceRanges)
{
    if (!data)
        return;
    const ByteSet& forbidden = ForbiddenSet(extended, strict);
    for (int32_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        // A NUL would cut the name short wherever it is used as text.
        if (c == 0 || (replaceRanges && c < 0x20))
            data[i] = '0';
        else if ((replaceRanges && c > 0x7F) || forbidden.Has(static_cast<char>(c)))
            data[i] = '_';
    }
    // "." and ".." name the folder itself or its parent, never a file.
    std::string_view name(data, length);
    if (name == "." || name == "..")
        std::memset(data, '_', length);
}

int32_t TrimToRootIn(char* data, int32_t length, char separator)
{
    while (data && length > 0) {
        const char* last = static_cast<const char*>(memrchr(data, separator, length));
        if (!last || last == data || last[-1] == separator)
            break;
        length = static_cast<int32_t>(last - data);
        data[length] = 0;
    }
    return length;
}

int EqualsIgnoringTrailingIn(const char* data, int32_t length, const char* text, char character)
{
    std::string_view own = data ? std::string_view(data, length) : std::string_view();
    std::string_view other = text ? std::string_view(text) : std::string_view();
    if (own == other)
        return 1;
    // Just one extra character is forgiven, on either side: with '/', "dir/" equals "dir" but
    // "dir//" does not. A null text compares as an empty one.
    if (own.size() == other.size() + 1)
        return own.back() == character && own.substr(0, other.size()) == other;
    if (other.size() == own.size() + 1)
        return other.back() == character && other.substr(0, own.size()) == own;
    return 0;
}

// Joins with one separator at the seam: "a/" with "/b" and "a" with "b" both give "a/b". A
// negative partLength has the part measured, and a null part counts as empty.
int32_t AppendPathPart(CBinStr& path, int32_t partLength, const char* part, int trailingSeparator,
                       char separator)
{
    if (!part)
        partLength = 0;
    else if (partLength < 0)
        partLength = static_cast<int32_t>(std::strlen(part));
    bool pathEnds = path.LastChar() == separator;
    bool partBegins = partLength > 0 && part[0] == separator;
    if (pathEnds && partBegins) {
        ++part;
        --partLength;
    } else if (!pathEnds && !partBegins) {
        path.AppendChar(separator);
    }
    path.Append(partLength, part);
    if (trailingSeparator && path.LastChar() != separator)
        path.AppendChar(separator);
    return path.length;
}

// Tells whether anything was cut off, not how much is left.
int TrimToRoot(CBinStr& path, char separator)
{
    int32_t before = path.length;
    path.length = TrimToRootIn(path.data, path.length, separator);
    return path.length != before;
}

int32_t AppendPath(CBinStr& path, const char* part, char separator)
{
    if (part && part[0] == separator)
        TrimToRoot(path, separator);
    return AppendPathPart(path, -1, part, 0, separator);
}

// Appends a relative part only if it stays below folder. The whole part is checked before folder
// is touched, so a refused part, answered with 0, leaves it unchanged.
int AppendPathInside(CBinStr& folder, int32_t partLength, const char* part, int trailingSeparator)
{
    if (!part || partLength < 0)
        return 0;
    std::string_view rest(part, partLength);
    if (rest.find('\0') != std::string_view::npos || (!rest.empty() && IsPathSeparator(rest[0])))
        return 0;
    bool partEndsWithSeparator = !rest.empty() && IsPathSeparator(rest.back());
    // These are views into part, which must stay valid and unchanged until the last append.
    std::vector<std::string_view> segments;
    while (!rest.empty()) {
        size_t end = 0;
        while (end < rest.size() && !IsPathSeparator(rest[end]))
            ++end;
        std::string_view segment = rest.substr(0, end);
        rest.remove_prefix(end < rest.size() ? end + 1 : end);
        if (segment.empty() || segment == ".")
            continue;
        if (segment == "..") {
            // A ".." may only undo a segment of the part itself: "a/../b" adds "b", while
            // "a/../../b" is refused.
            if (segments.empty())
                return 0;
            segments.pop_back();
        } else if (IsPlainSegment(segment)) {
            segments.push_back(segment);
        } else {
            return 0;
        }
    }

    int32_t oldLength = folder.length;
    // Sums the requested bytes in 64 bits. An append that falls short leaves folder.length
    // different from this total, which is checked once at the end.
    int64_t expected = folder.length;
    auto add = [&](int32_t count, const char* bytes) {
        expected += count;
        folder.AppendRaw(count, bytes);
    };
    for (size_t i = 0; i < segments.size(); ++i) {
        // An empty folder gets no separator in front of the first segment, so the result does not
        // turn into an absolute path.
        if (i > 0 || (folder.length > 0 && !IsPathSeparator(folder.LastChar())))
            add(1, "/");
        add(static_cast<int32_t>(segments[i].size()), segments[i].data());
    }
    // The part's own trailing separator counts only if a segment remained, so "./" adds nothing
    // unless trailingSeparator asks for one.
    bool wantsSeparator = trailingSeparator || (partEndsWithSeparator && !segments.empty());
    if (wantsSeparator && folder.length > 0 && !IsPathSeparator(folder.LastChar()))
        add(1, "/");
    if (folder.length != expected) {
        // Takes back whatever was appended, so the caller does not see a half-built path.
        folder.length = oldLength;
        if (folder.data)
            folder.data[folder.length] = 0;
        return 0;
    }
    return 1;
}
