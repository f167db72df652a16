// Cutting, searching and replacing on the second counted string.
#include "foundation/text/mb_text.h"
#include "foundation/text/replace_in_place.h"
#include "foundation/text/sz_buf.h"
#include "foundation/text/text_remove.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr uint32_t kSignedLimit = std::numeric_limits<int32_t>::max();

// Runs an in-place function of text_remove.h over the string's bytes, which
// takes a signed length.
template <class Remove>
int32_t WithSignedLength(CSZBuf& text, Remove remove)
{
    // Text beyond the signed range is left untouched and reported as 0, the same as when nothing
    // was removed.
    if (!text.data || text.length > kSignedLimit)
        return 0;
    int32_t n = static_cast<int32_t>(text.length);
    // The callback shortens the text in place and lowers n to match. Storing n afterwards is what
    // brings length back in step with the bytes.
    int32_t result = remove(&n);
    text.length = static_cast<uint32_t>(n);
    return result;
}

// Whether the byte is a character of set (the set's terminator is not one).
bool InSet(const char* set, char c)
{
    return c && MbsFindChar(set, c);
}

}  // namespace

// Drops the last occurrence and all that follows it, so "a.b.c" cut at '.' becomes "a.b". Without
// an occurrence the text stays and the result is false.
bool CSZBuf::CutAtLastChar(char character)
{
    if (!data || !length)
        return false;
    char* hit = static_cast<char*>(memrchr(data, character, length));
    if (!hit)
        return false;
    *hit = 0;
    length = static_cast<uint32_t>(hit - data);
    return true;
}

// Returns 0 for a match and 1 otherwise, in the manner of memcmp. An empty suffix matches even a
// string without data, while a null suffix never does. The parameter hides the member length,
// hence this->length.
int CSZBuf::EndsWith(const char* suffix, int32_t length) const
{
    if (!suffix)
        return 1;
    const size_t count = length < 0 ? std::strlen(suffix) : static_cast<size_t>(length);
    if (count == 0)
        return 0;
    if (!data || count > this->length)
        return 1;
    return std::memcmp(data + this->length - count, suffix, count) == 0 ? 0 : 1;
}

bool CSZBuf::CutAtLastOf(const char* set)
{
    if (!data || !set)
        return false;
    // The test reads i before lowering it, so the body sees length - 1 down to 0 and the unsigned
    // index is never used after wrapping.
    for (uint32_t i = length; i-- > 0;) {
        if (InSet(set, data[i])) {
            data[i] = 0;
            length = i;
            return true;
        }
    }
    return false;
}

void CSZBuf::CutAtFirstOf(const char* set)
{
    if (!data || !set)
        return;
    for (uint32_t i = 0; i < length; i++) {
        if (InSet(set, data[i])) {
            data[i] = 0;
            length = i;
            return;
        }
    }
}

// For "a/b/" the search leaves out the final byte and finds the separator at 1, Mid leaves "b/"
// and the last cut gives "b". For "b/" no such separator exists, so the text still becomes "b" but
// the result is false.
bool CSZBuf::KeepLastComponent(char separator)
{
    if (!data || !length)
        return false;
    // The last separator that more text follows.
    const char* last = length > 1 ? static_cast<const char*>(memrchr(data, separator, length - 1)) : nullptr;
    if (last)
        Mid(static_cast<uint32_t>(last - data) + 1, length);
    // What is left holds at most a trailing separator.
    CutAtLastChar(separator);
    return last != nullptr;
}

// Resolves "." and ".." by text alone and writes '/' for both kinds of separator: "a\.\b/../c/"
// becomes "a/c/". When ".." would climb above the first step, the result is false and the string
// is unchanged.
bool CSZBuf::NormalizePath()
{
    if (!data || !length)
        return true;
    const std::string_view text(data, length);
    std::vector<std::string_view> steps;
    size_t at = 0;
    // After the last step at becomes size + 1, which ends the loop. A trailing separator leaves at
    // equal to size and yields one more, empty step, which is skipped.
    while (at <= text.size()) {
        size_t cut = text.find_first_of("/\\", at);
        if (cut == std::string_view::npos)
            cut = text.size();
        const std::string_view step = text.substr(at, cut - at);
        at = cut + 1;
        if (step.empty() || step == ".")
            continue;
        if (step == "..") {
            if (steps.empty())
                return false;
            steps.pop_back();
            continue;
        }
        steps.push_back(step);
    }
    // The steps are views into data, so the result is put together in separate storage before Set
    // overwrites the text.
    std::string path;
    if (text.front() == '/' || text.front() == '\\')
        path += '/';
    for (size_t i = 0; i < steps.size(); ++i) {
        if (i)
            path += '/';
        path.append(steps[i]);
    }
    // Needs a remaining step: "/a/../" has already become "/", and a second separator would make
    // it "//".
    if (!steps.empty() && (text.back() == '/' || text.back() == '\\'))
        path += '/';
    Set(static_cast<uint32_t>(path.size()), path.data());
    return true;
}

uint32_t CSZBuf::TrimLeftChars(const char* set)
{
    if (!data || !set)
        return length;
    uint32_t skip = 0;
    while (skip < length && InSet(set, data[skip]))
        skip++;
    return skip ? Mid(skip, length) : length;
}

// Copies the stretch between delimiters around the first occurrence of text. In "a=1;b=2;c=3",
// looking for "b=" with ";" and offset 0 finds position 4, stops going back at the ';' before it
// and ends at 7, giving "b=2". Null delimiters select the whole text. When nothing is found, out
// is left alone.
int CSZBuf::GetSegmentContaining(int32_t offset, const char* text, const char* delimiters, CSZBuf& out) const
{
    if (!data || !text)
        return 0;
    const char* hit = MbsFind(data, text);
    if (!hit)
        return 0;
    if (!delimiters)
        delimiters = "";
    // The searches work on zero-terminated text, so the end is measured the same way and not taken
    // from length.
    const char* textEnd = data + std::strlen(data);
    const char* begin = hit;
    while (begin > data && !InSet(delimiters, begin[-1]))
        begin--;
    // The end is searched from the occurrence plus the offset, kept inside the text.
    int64_t from = std::clamp<int64_t>(int64_t{hit - data} + offset, begin - data, textEnd - data);
    // A positive offset lets the search pass delimiters inside the occurrence itself. Because from
    // is never before begin, the segment length cannot become negative.
    const char* segmentEnd = MbsFindCharOf(data + from, delimiters);
    if (!segmentEnd)
        segmentEnd = textEnd;
    out.Set(static_cast<uint32_t>(segmentEnd - begin), begin);
    return 1;
}

int CSZBuf::GetLineContaining(int32_t offset, const char* text, CSZBuf& out) const
{
    return GetSegmentContaining(offset, text, "\r\n", out);
}

// Returns the number of replacements. A replacement no longer than the pattern is written over the
// existing buffer, while a longer one needs a second buffer.
int CSZBuf::ReplaceAll(uint32_t patternLength, const char* pattern, uint32_t replacementLength,
                       const char* replacement, StrFinder finder)
{
    if (!data || !length || !pattern || !patternLength)
        return 0;
    if (!finder)
        finder = MbsFind;
    if (!replacement) {
        replacement = "";
        replacementLength = 0;
    }
    char* const end = data + length;
    // The finder sees zero-terminated text; an occurrence must lie within the length.
    auto next = [&](const char* from) -> char* {
        const char* hit = finder(from, pattern);
        if (!hit || hit < from || static_cast<uint64_t>(end - hit) < patternLength)
            return nullptr;
        // Rebuilt from data to get a writable pointer out of the finder's const one.
        return data + (hit - data);
    };

    int count = 0;
    // The output can never overtake the text still to be read here, so no extra memory is needed.
    if (replacementLength <= patternLength) {
        InPlaceReplaceResult result =
            ReplaceInPlace(data, end, next, patternLength, replacement, replacementLength);
        length = static_cast<uint32_t>(result.end - data);
        return result.count;
    }

    // Longer replacement: build the result in one new buffer.
    char* first = next(data);
    if (!first)
        return 0;
    CSZBuf built(length);
    const char* read = data;
    bool complete = true;
    auto append = [&](uint64_t n, const char* bytes) {
        if (complete && n && built.Append(static_cast<uint32_t>(n), bytes) < n)
            complete = false;
    };
    // The search goes on in the original text behind each occurrence, so inserted text is not
    // searched again. Replacing "a" by "aa" in "aba" ends with "aabaa" and a count of 2.
    for (char* hit = first; hit && complete; hit = next(read)) {
        append(hit - read, read);
        append(replacementLength, replacement);
        read = hit + patternLength;
        count++;
    }
    append(end - read, read);
    if (!complete)
        return 0;  // out of memory: the string stays as it was
    TakeFrom(built);
    return count;
}

// Returns the new length if something was removed, else 0. Removing the entire text gives 0 too.
uint32_t CSZBuf::RemoveAllNoCase(uint32_t patternLength, const char* pattern)
{
    if (patternLength > kSignedLimit)
        return 0;
    int32_t removed = WithSignedLength(*this, [&](int32_t* n) {
        return RemoveAllNoCaseIn(data, n, pattern, static_cast<int32_t>(patternLength));
    });
    return removed ? length : 0;
}

int32_t CSZBuf::RemoveBetween(uint32_t startLength, const char* start, uint32_t endLength, const char* end,
                              char fill, int caseSensitive)
{
    if (startLength > kSignedLimit || endLength > kSignedLimit)
        return 0;
    return WithSignedLength(*this, [&](int32_t* n) {
        return RemoveSpansIn(data, n, static_cast<int32_t>(startLength), start, static_cast<int32_t>(endLength),
                             end, fill, caseSensitive);
    });
}

int32_t CSZBuf::RemoveBetweenChars(char open, char close)
{
    return WithSignedLength(*this, [&](int32_t* n) { return RemoveCharSpansIn(data, n, open, close); });
}

// Null text means the string's own content. A text without a blank is stored unquoted, or left as
// it is when it was already the content.
void CSZBuf::SetQuotedIfSpace(const char* text)
{
    const char* source = text ? text : data;
    uint32_t n = text ? static_cast<uint32_t>(std::strlen(text)) : length;
    if (!source || !std::memchr(source, ' ', n)) {
        if (text)
            SetSz(text);
        return;
    }
    // Built apart, so that a failed allocation leaves the string as it was.
    CSZBuf quoted(n + 3);
    // The three extra bytes are two quotes and the terminator: "a b" has n = 3, needs 6 bytes and
    // ends with length 5.
    if (quoted.capacity < n + 3)
        return;
    quoted.data[0] = '"';
    std::memcpy(quoted.data + 1, source, n);
    quoted.data[n + 1] = '"';
    quoted.length = n + 2;
    quoted.data[quoted.length] = 0;
    // The old buffer is given up only now, after the copy, because source may point into it.
    TakeFrom(quoted);
}
