/*
 * Holds a document's text with its HTML flag and charset, and changes the text in place by handing
 * it to the converters. SetText takes over a new text and forgets the charset found before;
 * GetCharset searches the head on its first call after that and keeps the answer. ToPlainText
 * needs the charset while the meta elements are still in the text, so it asks before the tags are
 * stripped. MakeSafe replaces the text only when the neutraliser reports a change.
 */
#include "message/html_text.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/tag_scan.h"
#include "message/html_markup.h"
#include "message/html_neutraliser.h"
#include "message/html_to_text.h"
#include "message/text_to_html.h"

#include <cstdlib>
#include <string_view>
#include <strings.h>

namespace {

constexpr int32_t kHeadSearchSpan = 32768;
constexpr const char* kQuotes = "\"'";
constexpr const char* kStops = "\r\t\n >";

// An attribute value of the tag, or an empty string.
CStr TagAttribute(const char* tag, int32_t length, const char* name)
{
    CStr value;
    if (char* found = GetTagAttribute(tag, length, name, kQuotes, kStops)) {
        value.Set(static_cast<int32_t>(std::strlen(found)), found);
        std::free(found);
    }
    return value;
}

// The charset of one meta element's attributes; empty when it declares none.
CStr DeclaredCharset(const char* tag, int32_t length)
{
    const CStr equiv = TagAttribute(tag, length, "http-equiv");
    // A non-empty http-equiv decides the form: the charset attribute is then not looked at, even
    // when content names no charset.
    if (equiv.length <= 0)
        return TagAttribute(tag, length, "charset");
    const CStr content = TagAttribute(tag, length, "content");
    CStr charset;
    if (!AsciiStartsWithNoCase(equiv.View(), "Content-Type") || !AsciiStartsWithNoCase(content.View(), "text/html"))
        return charset;
    // Steps over the 9 bytes of "text/html" matched above, then the separators: in "text/html;
    // charset=utf-8" p passes "; " and stops at "charset=".
    const char* p = content.data + 9;
    while (*p == ' ' || *p == ';' || *p == '\t' || *p == '\r' || *p == '\n')
        ++p;
    if (strncasecmp(p, "charset=", 8) != 0)
        return charset;
    p += 8;
    int32_t n = static_cast<int32_t>(std::strlen(p));
    // Trims from the end only, so "utf-8; " is stored as "utf-8".
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == ';' || p[n - 1] == '"' || p[n - 1] == '\''))
        --n;
    charset.Set(n, p);
    return charset;
}

}  // namespace

void CHTMLText::SetText(bool isHTML, CStr& source)
{
    text.MoveFrom(source);
    if (isHTML)
        flags |= kHtmlTextIsHtml;
    else
        flags &= ~kHtmlTextIsHtml;
    charset.Set(0, "");
    flags &= ~kHtmlTextCharsetDeclared;
    charsetLookedUp_ = false;
}

void CHTMLText::AddInlineData(const char* name, int32_t length, char** data)
{
    if (!inlineData)
        inlineData = std::make_unique<std::vector<InlineData>>();
    InlineData& item = inlineData->emplace_back();
    item.name.Set(name ? static_cast<int32_t>(std::strlen(name)) : 0, name ? name : "");
    if (data && *data)
        item.data.Attach(length, length, data);
}

void CHTMLText::FindDeclaredCharset()
{
    if (!text.data)
        return;
    const int32_t span = text.length < kHeadSearchSpan ? text.length : kHeadSearchSpan;
    const char* headEnd = nullptr;
    const char* close = nullptr;
    if (!FindTagAndText(text.data, span, 5, "/head", 1, ">", &headEnd, &close))
        return;
    // Only meta elements before the head closes count.
    const char* limit = headEnd - 5;
    const char* from = text.data;
    const char* begin = nullptr;
    const char* end = nullptr;
    while (from < limit &&
           FindTagAndText(from, static_cast<int32_t>(limit - from), 4, "meta", 1, ">", &begin, &end)) {
        // A meta element without a charset is passed over; the first that declares one wins.
        CStr declared = DeclaredCharset(begin, static_cast<int32_t>(end - begin));
        if (declared.length > 0) {
            charset.MoveFrom(declared);
            flags |= kHtmlTextCharsetDeclared;
            return;
        }
        from = end + 1;
    }
}

const char* CHTMLText::GetCharset(bool useDefault)
{
    if (!charsetLookedUp_) {
        // Set before the search, so that a text declaring no charset is not searched again on each
        // call.
        charsetLookedUp_ = true;
        FindDeclaredCharset();
    }
    // The default is stored, so later calls return it even without useDefault;
    // kHtmlTextCharsetDeclared stays clear and tells it from a declared charset.
    if (charset.length <= 0 && useDefault)
        charset.Set(10, "iso-8859-1");
    return charset.data ? charset.data : "";
}

int CHTMLText::ToPlainText(int)
{
    if (!(flags & kHtmlTextIsHtml))
        return 0;
    flags &= ~kHtmlTextIsHtml;
    // HTMLToText writes entities as 8-bit bytes, so UTF-8 has to be converted first; afterwards
    // two encodings would be mixed in one text.
    ConvertFromUTF8(text, GetCharset(true));
    HTMLToText(text);
    return 0;
}

void CHTMLText::ToHTML(int)
{
    flags |= kHtmlTextIsHtml;
    TextToHTML(text);
}

int CHTMLText::MakeSafe(int safeFlags)
{
    if (text.length <= 0 || !text.data)
        return 0;
    CStr safe;
    if (NeutraliseHTML(std::string_view(text.data, static_cast<size_t>(text.length)), safeFlags, safe) == 0)
        return 0;
    text.MoveFrom(safe);
    flags |= kHtmlTextIsHtml;
    return 0;
}
