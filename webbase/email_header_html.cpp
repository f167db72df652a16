// A stored message's headers as web output.
#include "webbase/email_header_html.h"

#include "foundation/codecs/encoded_word.h"
#include "foundation/containers/sz_list_base.h"
#include "foundation/text/markup_escape.h"
#include "message/email_address.h"
#include "message/text_to_utf8.h"

#include <string>
#include <strings.h>
#include <vector>

namespace {

// The cast matters where char is signed: the byte 0x92 would then be negative and never equal
// 0x92.
bool IsQuoteCharacter(char c)
{
    return c == '"' || c == '\'' || c == '`' || static_cast<unsigned char>(c) == 0x92;
}

// The items of an address list, quote runs made one double quote.
std::vector<std::string> AddressItems(std::string_view value)
{
    std::vector<std::string> items;
    std::string item;
    bool quoted = false;
    for (size_t at = 0; at < value.size(); ++at) {
        const char c = value[at];
        // A run of quote characters counts as one quote and flips quoted once. In "'Doe, Jane'"
        // <j>; b the opening pair sets quoted, so the comma is kept, and the closing pair clears
        // it, so the semicolon splits: the items are "Doe, Jane" <j> and b.
        if (IsQuoteCharacter(c)) {
            while (at + 1 < value.size() && IsQuoteCharacter(value[at + 1]))
                ++at;
            item += '"';
            quoted = !quoted;
            continue;
        }
        if (!quoted && (c == ',' || c == ';')) {
            // Items of blanks and line breaks alone are dropped, as between the commas of "a, ,b".
            // Blanks around a kept item stay in it.
            if (item.find_first_not_of(" \t\r\n") != std::string::npos)
                items.push_back(item);
            item.clear();
            continue;
        }
        item += c;
    }
    // No separator follows the last item, so it is added here under the same test.
    if (item.find_first_not_of(" \t\r\n") != std::string::npos)
        items.push_back(item);
    return items;
}

// The label is written three times: as visible text before the icon, as ALT and as TITLE. The
// image name is not escaped, so callers pass only constants from their own tables.
void AppendIcon(const char* image, int32_t labelIndex, const CSZListBase* labels, CStr& out)
{
    const char* label = labels ? labels->GetItem(labelIndex) : nullptr;
    const std::string_view text = label ? label : "";
    AppendEscaped(out, text, kEscapeHtmlAttribute);
    out.AppendSz("<IMG BORDER=0 SRC=img/");
    out.AppendSz(image);
    out.AppendSz(" ALT=\"");
    AppendEscaped(out, text, kEscapeHtmlAttribute);
    out.AppendSz("\" TITLE=\"");
    AppendEscaped(out, text, kEscapeHtmlAttribute);
    out.AppendSz("\">");
}

}  // namespace

void WriteAddressListHTML(const char* value, CStr& out, const char* charset)
{
    if (!value)
        return;
    const std::vector<std::string> items = AddressItems(value);
    for (size_t i = 0; i < items.size(); ++i) {
        CEmailAddress address(items[i].c_str(), charset);
        const char* mailbox = address.GetAddress();
        const bool last = i + 1 == items.size();
        if (last && (!mailbox || !*mailbox))
            return;
        const char* name = address.GetDisplayName();
        // The name is left out when it only repeats the address. The test for a null mailbox comes
        // before strcasecmp, which must not be given null.
        if (name && *name && (!mailbox || strcasecmp(name, mailbox) != 0)) {
            AppendEscaped(out, name, kEscapeHtmlAttribute);
            out.AppendSz(" ");
        }
        out.AppendSz("&lt;");
        AppendEscaped(out, mailbox ? mailbox : "", kEscapeHtmlAttribute);
        out.AppendSz(last ? "&gt;" : "&gt;, ");
    }
}

void WriteHeaderText(const char* value, CStr& out)
{
    if (!value)
        return;
    // The loop stops at the terminating zero too, so a value of blanks alone becomes empty text.
    while (*value == ' ' || *value == '\t')
        ++value;
    CStr decoded;
    CStr charset;
    // Decoding comes before escaping, because an encoded word can itself hold "<" or "&", which
    // must reach the page escaped.
    DecodeEncodedWords(value, decoded, &charset);
    const std::string text = TextToUtf8(decoded, charset.length > 0 ? charset.data : "UTF-8");
    // The empty field name selects the branch of WriteFieldHTML that writes escaped text without a
    // form field.
    WriteFieldHTML(text, out, {}, 0, 0, false);
}

void WriteFieldHTML(std::string_view text, CStr& out, std::string_view fieldName, int32_t rows, int32_t tabIndex,
                    bool completion)
{
    if (fieldName.empty()) {
        AppendEscaped(out, text, kEscapeHtmlAttribute);
        return;
    }
    const std::string tab = std::to_string(tabIndex);
    // Zero and negative rows also give the one-line input. Its value keeps its blanks as they are;
    // only the text area below joins them.
    if (rows <= 1) {
        out.AppendSz("<input type=\"text\"  name=\"");
        AppendEscaped(out, fieldName, kEscapeHtmlAttribute);
        out.AppendSz("\" value=\"");
        AppendEscaped(out, text, kEscapeHtmlAttribute);
        out.AppendSz("\" tabindex=");
        out.AppendSz(tab.c_str());
        out.AppendSz(completion ? " class=\"wickEnabled\">" : ">");
        return;
    }
    out.AppendSz(completion ? "<textarea class=\"wickEnabled\" name=\"" : "<textarea name=\"");
    AppendEscaped(out, fieldName, kEscapeHtmlAttribute);
    out.AppendSz("\" rows=");
    out.AppendSz(std::to_string(rows).c_str());
    out.AppendSz(" tabindex=");
    out.AppendSz(tab.c_str());
    out.AppendSz(">");
    std::string joined;
    for (size_t at = 0; at < text.size(); ++at) {
        // A run of blanks and tabs becomes one blank, so "a \t b" turns into "a b". Line breaks
        // are not part of a run and stay, which keeps the lines of the text area apart.
        if (text[at] == ' ' || text[at] == '\t') {
            while (at + 1 < text.size() && (text[at + 1] == ' ' || text[at + 1] == '\t'))
                ++at;
            joined += ' ';
        } else {
            joined += text[at];
        }
    }
    AppendEscaped(out, joined, kEscapeHtmlAttribute);
    out.AppendSz("</textarea>");
}

void WriteSensitivityIcon(int32_t sensitivity, const CSZListBase* labels, CStr& out)
{
    static const char* const kImages[] = {"confidential.gif", "private.gif", "personal.gif", "spcr.gif"};
    // The index picks both the image and the label, so kImages and the label list must keep the
    // same order. A sensitivity of 2 gives index 1, "private.gif" and the second label; a value
    // outside 1 to 3 gives index 3.
    const int32_t index = sensitivity == 3 ? 0 : sensitivity == 2 ? 1 : sensitivity == 1 ? 2 : 3;
    AppendIcon(kImages[index], index, labels, out);
}

void WritePriorityIcon(int32_t priority, const CSZListBase* labels, CStr& out)
{
    // Without labels nothing is written at all, whereas WriteSensitivityIcon still writes its
    // icon, with empty texts.
    if (!labels)
        return;
    // As above, one index serves image and label: priority -1 gives 1, "low.gif" and the second
    // label, and a value other than 1 and -1 gives "spcr.gif".
    const int32_t index = priority == 1 ? 0 : priority == -1 ? 1 : 2;
    static const char* const kImages[] = {"high.gif", "low.gif", "spcr.gif"};
    AppendIcon(kImages[index], index, labels, out);
}
