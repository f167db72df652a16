/*
 * Builds the plain and HTML bodies of a generated mail from one or both source texts and later
 * hangs the inline items on a MIME part. SetText derives the missing body from the given one,
 * trims the HTML to its body element and converts the charset last. AttachItems reads the items
 * through the virtual getters, so a derived class can answer from another list.
 */
#include "mailcore/template/text_template.h"

#include "foundation/codecs/charset_table.h"
#include "foundation/codecs/code_tables.h"
#include "message/html_to_text.h"
#include "message/media_types.h"
#include "message/mime_part.h"
#include "message/text_to_html.h"

#include <cstring>
#include <string>
#include <string.h>

namespace {

// Keeps what lies between the opening tag (its '>') and the closing tag
// named close, framed by "\r\n<br>"; 0 when the opening tag is not there.
bool KeepInsideElement(CStr& body, const char* open, const char* close)
{
    const char* tag = strcasestr(body.data, open);
    if (!tag)
        return false;
    const char* inside = std::strchr(tag, '>');
    if (!inside)
        return false;
    ++inside;
    // Without a closing tag the rest of the text is kept.
    const char* end = strcasestr(inside, close);
    CStr kept("\r\n<br>");
    kept.AppendRaw(static_cast<int32_t>(end ? end - inside : std::strlen(inside)), inside);
    kept.AppendSz("\r\n<br>");
    body.MoveFrom(kept);
    return true;
}

// A blank before every line break: before CR, and before a LF not preceded by CR.
void BlankBeforeLineBreaks(CStr& text)
{
    if (!text.data)
        return;
    CStr spaced(text.length + 16);
    for (int32_t i = 0; i < text.length; ++i) {
        char c = text.data[i];
        // "a\r\nb" becomes "a \r\nb": the LF of a CR LF pair gets no second blank.
        if (c == '\r' || (c == '\n' && (i == 0 || text.data[i - 1] != '\r')))
            spaced.AppendChar(' ');
        spaced.AppendChar(c);
    }
    text.MoveFrom(spaced);
}

// The extension of an item name (after its last '.', cut at '#'), or "".
std::string ItemExtension(const char* name)
{
    const char* dot = name ? std::strrchr(name, '.') : nullptr;
    if (!dot)
        return "";
    std::string extension(dot + 1);
    // "logo.png#1" gives "png".
    const size_t hash = extension.find('#');
    if (hash != std::string::npos)
        extension.resize(hash);
    return extension;
}

}  // namespace

int32_t CTextTemplate::GetItemCount() const
{
    return static_cast<int32_t>(items.size());
}

const CTemplateInlineItem* CTextTemplate::GetItem(int32_t index) const
{
    if (index < 0 || index >= GetItemCount())
        return nullptr;
    return items[index].get();
}

const CTemplateItemList& CTextTemplate::GetItems() const
{
    return items;
}

void CTextTemplate::SetText(const char* text, const char* html, int32_t charset)
{
    bool hasText = text && *text;
    bool hasHtml = html && *html;
    // Cleared first, since ReadInlineData appends to the list.
    items.clear();
    plainText.Set(0, "");
    htmlText.Set(0, "");
    if (hasHtml) {
        htmlText.AppendSz(html);
        // The block must be cut before the conversion below, or its encoded data would turn up in
        // the plain text.
        ReadInlineData(htmlText, items, false);
    }
    if (hasText) {
        plainText.AppendSz("\r\n\r\n");
        plainText.AppendSz(text);
        if (plainText.LastChar() != '\n')
            plainText.AppendSz("\r\n");
        if (!hasHtml) {
            CStr converted(text);
            TextToHTML(converted);
            htmlText.AppendSz("\r\n<br>");
            htmlText.AppendRaw(converted.length, converted.data);
            htmlText.AppendSz("\r\n<br>");
        }
    } else if (hasHtml) {
        // Taken from htmlText and not from html, because html still holds the inline block.
        CStr converted(htmlText.length, htmlText.data);
        HTMLToText(converted);
        plainText.AppendSz("\r\n");
        plainText.AppendRaw(converted.length, converted.data);
    }
    // The html element is tried when no body element was found; a fragment with neither stays
    // whole.
    if (htmlText.length > 0 && !KeepInsideElement(htmlText, "<body", "</body"))
        KeepInsideElement(htmlText, "<html", "</html");
    BlankBeforeLineBreaks(plainText);
    // Both bodies are taken as ISO-8859-1 up to here, so that target needs no conversion.
    if (charset >= 0 && charset < kCharsetCount && charset != kCharsetLatin1) {
        TextCodeTables().Convert(kCharsetLatin1, charset, plainText);
        TextCodeTables().Convert(kCharsetLatin1, charset, htmlText);
    }
}

int32_t CTextTemplate::AttachItems(CMimePart& part) const
{
    int32_t added = 0;
    for (int32_t i = 0; i < GetItemCount(); ++i) {
        const CTemplateInlineItem* item = GetItem(i);
        const std::string extension = ItemExtension(item->cid.data);
        const char* type =
            extension.size() >= 1 && extension.size() <= 7 ? FindMimeTypeForExtension(extension.c_str()) : nullptr;
        if (!type || !item->data || item->data->length <= 0)
            continue;
        // The part gets a copy, which leaves the template's item as it was for the next mail.
        CStr data(item->data->length, item->data->data);
        CMimePart* attached = nullptr;
        part.AddAttachment(type, "base64", item->cid.data, data, item->cid.data, &attached);
        added += attached ? 1 : 0;
    }
    return added;
}
