// Footers and headers added to the text bodies of a message as content edits.
#include "message/mime_part.h"

#include "foundation/text/ascii_case.h"
#include "foundation/codecs/base64.h"
#include "foundation/files/stream.h"
#include "foundation/text/search.h"
#include "foundation/text/string_replace.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Inserts a text at the start or end of the plain and HTML bodies of a part and the parts below
// it. EditBody descends to the text parts, loads a window of the body, asks InsertionPoint for the
// place and stores the result. A body in memory is rewritten; a body still in the source gets a
// content edit instead, a small insertion or, for base64, a replacement of the whole. The two
// window sizes limit how much of an unencoded source body is searched.
constexpr int32_t kAppendWindow = 256;
constexpr int32_t kPrependWindow = 16 * 1024;

std::string DecodeBase64Text(const std::string& text)
{
    char* out = nullptr;
    const int32_t length = Base64Decode(text.c_str(), &out);
    // The codec hands over a malloc'ed buffer, so it is copied here and then freed; a null buffer
    // or a length of 0 or less gives an empty string.
    std::string decoded(out ? out : "", out && length > 0 ? static_cast<size_t>(length) : 0);
    std::free(out);
    return decoded;
}

std::string EncodeBase64Text(const std::string& bytes)
{
    char* out = nullptr;
    const int32_t length = Base64Encode(bytes.data(), static_cast<int32_t>(bytes.size()), &out, 1);
    std::string encoded(out ? out : "", out && length > 0 ? static_cast<size_t>(length) : 0);
    std::free(out);
    return encoded;
}

// Where the text goes into the decoded window.
size_t InsertionPoint(std::string_view window, bool html, bool atEnd)
{
    if (html && atEnd) {
        const char* body = MemFindLastNoCase(window.data(), static_cast<int32_t>(window.size()), "/body", 5);
        if (!body)
            return window.size();
        // Steps back from "/body" to its '<', so the text lands before the closing tag: in
        // "<p>Hi</p></body>" the match is at 10 and the point is 9.
        const size_t open = window.rfind('<', static_cast<size_t>(body - window.data()));
        return open == std::string_view::npos ? window.size() : open;
    }
    if (html) {
        // The text goes behind the whole opening tag, attributes included; without a complete tag
        // in the window it goes to the very start.
        const size_t body = FindNoCaseFrom(window, "<body");
        const size_t close = body == std::string_view::npos ? body : window.find('>', body);
        return close == std::string_view::npos ? 0 : close + 1;
    }
    if (!atEnd)
        return 0;
    // The explicit length 5 keeps the zero byte in the set. "Hello\r\n" gives 5, so the text goes
    // before the trailing line break; a blank window gives 0.
    const size_t last = window.find_last_not_of(std::string_view(" \r\n\t\0", 5));
    return last == std::string_view::npos ? 0 : last + 1;
}

}  // namespace

void CMimePart::AppendToBody(const CStr& text, int htmlBreaks)
{
    EditBody(text, htmlBreaks, true);
}

void CMimePart::PrependToBody(const CStr& text, int htmlBreaks)
{
    EditBody(text, htmlBreaks, false);
}

void CMimePart::EditBody(const CStr& text, int htmlBreaks, bool atEnd)
{
    if (text.length <= 0 || !text.data)
        return;
    if (HasParts(0)) {
        const bool alternative = contentType.IsAlternative() != 0;
        int index = 0;
        // Each child decides for itself whether it is text. Of alternatives only the first two are
        // edited, and later ones stay as they are.
        for (CMimePart* child = GetFirstPart(0); child && !(alternative && index >= 2);
             child = GetNextPart(child, 0), ++index)
            child->EditBody(text, htmlBreaks, atEnd);
        return;
    }
    const bool html = contentType.IsHTML() != 0;
    if (!html && !contentType.IsTextPlain())
        return;

    const int32_t size = GetBodySize();
    const bool inMemory = !replacedContent || !replacedContent->IsRange();
    const bool base64 = transferEncoding.IsBase64() != 0;
    std::string window;
    int32_t windowStart = 0;
    if (inMemory) {
        if (replacedContent && replacedContent->GetData())
            window.assign(replacedContent->GetData(),
                          strnlen(replacedContent->GetData(), static_cast<size_t>(replacedContent->GetLength())));
    } else if (base64) {
        // Earlier edits of this body are one whole replacement: build on it.
        std::unique_ptr<CStr> whole = GetContent(0, -1);
        if (whole)
            window.assign(whole->data, static_cast<size_t>(whole->length));
    } else if (source) {
        // Appending to a body of 10000 bytes reads the last 256, with windowStart 9744; a body of
        // 100 bytes is read whole from 0.
        const int32_t count = std::min(size, atEnd ? kAppendWindow : kPrependWindow);
        windowStart = atEnd ? size - count : 0;
        int32_t available = 0;
        const char* bytes = source->GetRange(replacedContent->position + windowStart, count, &available);
        if (bytes)
            window.assign(bytes, static_cast<size_t>(std::min(available, count)));
    }
    if (window.empty())
        window = " ";
    if (base64)
        window = DecodeBase64Text(window);

    std::string insert(text.data, static_cast<size_t>(text.length));
    if (html && htmlBreaks) {
        // "a\r\nb" becomes "a<BR>b" and a closing line break, which only ends the source line and
        // is not displayed.
        insert = ReplaceAll(std::move(insert), "\r\n", "<BR>");
        insert += "\r\n";
    }
    const size_t point = InsertionPoint(window, html, atEnd);

    if (inMemory || base64) {
        std::string changed = window.substr(0, point) + insert + window.substr(point);
        if (base64)
            changed = EncodeBase64Text(changed);
        if (inMemory) {
            SetBodyData(static_cast<int32_t>(changed.size()), changed.data());
        } else {
            // The loaded text already contains the earlier edits, so they must go before the one
            // edit that replaces size bytes from offset 0; otherwise they would be applied on top
            // of it.
            ClearContentEdits();
            auto edit = std::make_unique<CContentEdit>(changed.data(), static_cast<int32_t>(changed.size()),
                                                       0, size);
            AddContentEdit(edit);
        }
    } else {
        // The point counts from the window, so windowStart turns it into a body offset: 9744 + 250
        // = 9994. The final 0 means that no bytes are replaced.
        auto edit = std::make_unique<CContentEdit>(insert.data(), static_cast<int32_t>(insert.size()),
                                                   windowStart + static_cast<int32_t>(point), 0);
        AddContentEdit(edit);
    }
    SetModified(1);
}
