// The template's XML values and list rows: CTemplate::ExpandXMLToken and
// CTemplate::FormatRow.
#include "core/service/template.h"

#include "core/xml/xml_element.h"
#include "foundation/codecs/url_escape.h"
#include "foundation/containers/sz_list.h"
#include "foundation/text/markup_escape.h"
#include "foundation/text/size_text.h"
#include "foundation/time/date_text.h"
#include "foundation/time/time_zone.h"
#include "foundation/text/ascii_case.h"
#include "core/core_result.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <strings.h>

namespace {

constexpr std::string_view kXMLValueTag = "TWK_XML_";
constexpr std::string_view kXMLAttributeWord = "ATT_";

// A format that is a number (digits only): its value; else -1.
long FormatNumber(std::string_view format)
{
    // Nine digits at most keep the value within a 32-bit long; a longer number counts as no
    // number.
    if (format.empty() || format.size() > 9)
        return kCoreNotFound;
    long value = 0;
    for (char c : format) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return kCoreNotFound;
        // "120" builds up as 1, 12, 120.
        value = value * 10 + (c - '0');
    }
    return value;
}

// value cut to length characters with "..." behind when it is longer.
std::string_view CutTo(std::string_view value, long length, bool& cut)
{
    // A length of 0 means no limit, and a value of exactly that length is not cut. "abcdef" with 4
    // gives "abcd" and sets cut, which tells the caller to add the dots itself.
    cut = length > 0 && static_cast<size_t>(length) < value.size();
    return cut ? value.substr(0, static_cast<size_t>(length)) : value;
}

void AppendView(CStr& out, std::string_view text)
{
    // The length is passed along because a view need not end with a terminator.
    out.Append(static_cast<int32_t>(text.size()), text.data());
}

// "&" as "&amp;", quotes as backticks (and with clean TAB, CR and LF as
// blanks), then URL-encoded: only letters, digits and "%XX" remain.
void AppendRowEscaped(CStr& out, std::string_view value, bool clean)
{
    std::string text;
    for (char c : value) {
        if (c == '&')
            text += "&amp;";
        else if (c == '\'' || c == '"')
            text += '`';
        else if (clean && (c == '\t' || c == '\r' || c == '\n'))
            text += ' ';
        else
            text += c;
    }
    // Encoding comes last, so the "&" and ";" of an inserted "&amp;" are encoded along with the
    // rest.
    URLEncode(text, out);
}

// "%02ld/%02ld/%ld %02ld:%02ld" of time in local time, day first (month
// first in a US time zone), every blank as "&nbsp;".
void AppendRowDateTime(CStr& out, int64_t time)
{
    const time_t t = static_cast<time_t>(time);
    struct tm fields {};
    // A time that can't be converted leaves out unchanged.
    if (!localtime_r(&t, &fields))
        return;
    // tm_mon counts from 0. The 5th of March starts with "05/03", or with "03/05" in a US time
    // zone.
    const long first = IsUSTimeZone() ? fields.tm_mon + 1 : fields.tm_mday;
    const long second = IsUSTimeZone() ? fields.tm_mday : fields.tm_mon + 1;
    char text[64];
    std::snprintf(text, sizeof text, "%02ld/%02ld/%ld&nbsp;%02ld:%02ld", first, second,
                  static_cast<long>(fields.tm_year) + 1900, static_cast<long>(fields.tm_hour),
                  static_cast<long>(fields.tm_min));
    out.AppendSz(text);
}

// An attribute value written by the row format format.
void AppendFormatted(CStr& out, std::string_view value, std::string_view format)
{
    // Text that doesn't start with a number gives 0, so an empty value is formatted as time 0 or
    // size 0. The copy supplies the terminator strtoll needs.
    const int64_t number = std::strtoll(std::string(value).c_str(), nullptr, 10);
    bool cut = false;
    if (format == "datetime") {
        AppendRowDateTime(out, number);
    } else if (format == "date") {
        AppendDate(out, number, 1);
    } else if (format == "time") {
        AppendTime(out, number, 1);
    } else if (format == "size") {
        // A negative size is shown as 0, as the unsigned cast would otherwise make it huge.
        AppendSizeText(out, static_cast<uint64_t>(number < 0 ? 0 : number), "KB", 1);
    } else if (format.substr(0, 4) == "html" && (format.size() == 4 || FormatNumber(format.substr(4)) >= 0)) {
        // The cut is made before escaping, so the length counts characters of the value and no
        // entity is split. "html20" keeps 20 characters and plain "html" keeps them all.
        const std::string_view shown = CutTo(value, format.size() == 4 ? 0 : FormatNumber(format.substr(4)), cut);
        AppendEscaped(out, static_cast<int32_t>(shown.size()), shown.data(), kEscapeHtmlAttribute);
        if (cut)
            out.AppendSz("...");
    } else if (format == "esc" || format == "cleanesc") {
        AppendRowEscaped(out, value, format == "cleanesc");
    } else if (const long length = FormatNumber(format); length >= 0) {
        // Unlike the "html" formats, a bare number cuts the value without escaping it.
        AppendView(out, CutTo(value, length, cut));
        if (cut)
            out.AppendSz("...");
    } else {
        // An empty or unknown format, such as "htmlx", ends here and writes the value as it is.
        AppendView(out, value);
    }
}

// value without the characters of removeChars (when given).
void AppendRemoving(CStr& out, std::string_view value, const char* removeChars)
{
    if (!removeChars || !*removeChars) {
        AppendView(out, value);
        return;
    }
    const std::string_view removed(removeChars);
    for (char c : value) {
        if (removed.find(c) == std::string_view::npos)
            out.Append(1, &c);
    }
}

}  // namespace

// Returns 1 when the token is an XML value token, even if there is no element or no value to
// write, and 0 when it is some other token. "TWK_XML_ATT_cid" writes the attribute "cid",
// "TWK_XML_title" the text of the child "title".
int CTemplate::ExpandXMLToken(int32_t index, CXMLElement* element, CStr& out) const
{
    const std::string_view token = GetToken(index);
    if (!AsciiStartsWithNoCase(token, kXMLValueTag))
        return 0;
    if (!element)
        return 1;
    const std::string_view name = token.substr(kXMLValueTag.size());
    const char* value = nullptr;
    // The attribute word is tested first, so a child element whose name begins with "ATT_" can't
    // be reached by a token.
    if (AsciiStartsWithNoCase(name, kXMLAttributeWord))
        value = element->GetAttribute(std::string(name.substr(kXMLAttributeWord.size())).c_str());
    else
        value = element->GetChildText(std::string(name).c_str());
    if (value)
        out.AppendSz(value);
    return 1;
}

// Builds one row by appending the result of each option in list order. The first character picks
// the kind: "_" for element text, "@" for an attribute, "#" alone for the row number; other
// options are literal text. Without an element the "_" and "@" values are taken as empty.
// removeChars acts on element text and unformatted attributes, not on formatted values or
// literals.
void CTemplate::FormatRow(int32_t rowNumber, const CSZList* options, CXMLElement* element, CStr& out,
                          const char* removeChars)
{
    if (!options)
        return;
    for (int32_t i = 0; i < options->count; ++i) {
        const std::string_view option = options->GetItem(i) ? options->GetItem(i) : "";
        if (option.empty())
            continue;
        if (option[0] == '_') {
            const char* value = nullptr;
            // "_" alone takes the element's own text, "_name" that of a child. The pointer into
            // option works as a C string because the view covers the list item to its end.
            if (element)
                value = option.size() == 1 ? element->data : element->GetChildText(option.data() + 1);
            AppendRemoving(out, value ? value : "", removeChars);
        } else if (option == "#") {
            out.AppendLong(rowNumber);
        } else if (option[0] == '@') {
            const size_t open = option.find('[');
            // For "@bytes[size]" the bracket is at 6, so the name is the 5 characters from 1,
            // "bytes", and the format becomes "size".
            const std::string name(option.substr(1, open == std::string_view::npos ? open : open - 1));
            const char* value = element ? element->GetAttribute(name.c_str()) : nullptr;
            if (open == std::string_view::npos) {
                AppendRemoving(out, value ? value : "", removeChars);
                continue;
            }
            std::string_view format = option.substr(open + 1);
            // The closing bracket is optional: "@bytes[size" gives the same format.
            if (!format.empty() && format.back() == ']')
                format.remove_suffix(1);
            AppendFormatted(out, value ? value : "", format);
        } else {
            AppendView(out, option);
        }
    }
}
