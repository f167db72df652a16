// One indirect object of a PDF: key values, type and stream of its span.
#include "spam/checks/pdf_object.h"

#include "foundation/text/ascii_case.h"
#include "spam/checks/pdf_result.h"

#include <cstdint>
#include <algorithm>
#include <limits>

namespace {

// The names a "/Type" value is compared with, in the order tried ("/Pages"
// before "/Page").
struct PdfTypeName {
    std::string_view name;
    int32_t type;
};

constexpr PdfTypeName kPdfTypeNames[] = {
    {"/Catalog", kPdfTypeCatalog}, {"/Pages", kPdfTypePages}, {"/Page", kPdfTypePage},
    {"/Font", kPdfTypeFont},       {"/XObject", kPdfTypeXObject},
};

bool IsPdfNumberSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

CPdfObject::CPdfObject(CPdfDocument* document, const char* begin, const char* end)
    : begin(begin), end(end), document(document)
{
}

std::string_view CPdfObject::Span() const
{
    if (!document || !begin || !end || end < begin)
        return {};
    return std::string_view(begin, static_cast<size_t>(end - begin));
}

size_t CPdfObject::FindKeyEnd(std::string_view span, const char* key, int32_t keyLength) const
{
    if (!key || keyLength <= 0)
        return std::string_view::npos;
    const size_t at = span.find(std::string_view(key, static_cast<size_t>(keyLength)));
    return at == std::string_view::npos ? at : at + static_cast<size_t>(keyLength);
}

int32_t CPdfObject::GetNumber(const char* key, int32_t keyLength, int32_t* value) const
{
    const std::string_view span = Span();
    if (span.empty())
        return kPdfNoSpan;
    const size_t keyEnd = FindKeyEnd(span, key, keyLength);
    if (keyEnd == std::string_view::npos)
        return kPdfKeyMissing;
    // One separator byte after the key is passed over.
    size_t at = keyEnd + 1;
    // When the key ends the span, at starts one past the span's size; the bound test ahead of each
    // access here and below covers that, and the value becomes 0. For "/Length 42" the key ends at
    // offset 7, so reading starts with the 4 at offset 8.
    while (at < span.size() && IsPdfNumberSpace(span[at]))
        ++at;
    bool negative = false;
    if (at < span.size() && (span[at] == '+' || span[at] == '-'))
        negative = span[at++] == '-';
    int64_t number = 0;
    // The limit is 2147483648, one above the largest 32-bit value, so that "-2147483648" is still
    // read exactly. Capping at each digit keeps the 64-bit product from overflowing however many
    // digits follow; "9999999999" stops at the limit and the final clamp makes it 2147483647.
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; at < span.size() && span[at] >= '0' && span[at] <= '9'; ++at)
        number = std::min(kLimit, number * 10 + (span[at] - '0'));
    if (negative)
        number = -number;
    *value = static_cast<int32_t>(std::clamp<int64_t>(number, std::numeric_limits<int32_t>::min(),
                                                      std::numeric_limits<int32_t>::max()));
    return kPdfOk;
}

int32_t CPdfObject::GetValue(const char* key, int32_t keyLength, std::string_view* text) const
{
    const std::string_view span = Span();
    if (span.empty())
        return kPdfNoSpan;
    const size_t keyEnd = FindKeyEnd(span, key, keyLength);
    if (keyEnd == std::string_view::npos || keyEnd + 1 > span.size())
        return kPdfKeyMissing;
    // The value is the rest of the line, not one token: "/Type /Page /Parent 3 0 R" and a line
    // feed give "/Page /Parent 3 0 R". That is why IsImage and Classify compare only its
    // beginning.
    const size_t lineEnd = span.find('\n', keyEnd + 1);
    if (lineEnd == std::string_view::npos)
        return kPdfKeyMissing;
    *text = span.substr(keyEnd + 1, lineEnd - keyEnd - 1);
    return kPdfOk;
}

int32_t CPdfObject::IsImage() const
{
    std::string_view subtype;
    if (GetValue("/Subtype", 8, &subtype) != kPdfOk)
        return kPdfNotImage;
    return AsciiStartsWithNoCase(subtype, "/Image") ? kPdfImage : kPdfNotImage;
}

int32_t CPdfObject::Classify()
{
    if (Span().empty())
        return kPdfNoSpan;
    imageSubtype = 0;
    std::string_view value;
    if (GetValue("/Type", 5, &value) != kPdfOk) {
        type = kPdfTypeOther;
        return kPdfKeyMissing;
    }
    type = kPdfTypeOther;
    for (const PdfTypeName& name : kPdfTypeNames) {
        // A value of "/Pages" also begins with "/Page", so the longer name has to come earlier in
        // the table and the first match has to end the loop.
        if (AsciiStartsWithNoCase(value, name.name)) {
            type = name.type;
            break;
        }
    }
    if (type == kPdfTypeFont || type == kPdfTypeXObject)
        imageSubtype = IsImage();
    return kPdfOk;
}

bool CPdfObject::IsImageXObject()
{
    // The result can be ignored: without a span the type is still 0, and without "/Type" it is
    // kPdfTypeOther, so both give false.
    Classify();
    return type == kPdfTypeXObject && imageSubtype == kPdfImage;
}

int32_t CPdfObject::GetStreamLength() const
{
    const std::string_view span = Span();
    const size_t keyword = span.find("stream");
    if (keyword == std::string_view::npos)
        return 0;
    const size_t data = keyword + 6;
    // "endstream" holds "stream" too: a span with only the closing keyword matches inside it,
    // finds no later one and gives 0. "stream", a line feed, "abc", a line feed and "endstream"
    // give 5.
    const size_t close = span.find("endstream", data);
    if (close == std::string_view::npos)
        return 0;
    return static_cast<int32_t>(close - data);
}
