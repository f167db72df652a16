// The message's list entry: its envelope data and meta values as one XML
// element, with a plain-text companion.
#include "message/email.h"

#include "foundation/text/markup_escape.h"

#include <cctype>
#include <cinttypes>
#include <cstring>
#include <strings.h>

namespace {

// Meta values that are working data of other components, never listed.
constexpr const char* kUnlistedMeta[] = {
    "urlhosts", "urllookups", "matchterms", "urllookupstart", "matchtext", "urls", "spf", "ipcode", "processed",
};

// The whole name is compared without regard to case, so "URLs" is held back like "urls" while
// "urls2" would be listed.
bool IsUnlistedMeta(const std::string& name)
{
    for (const char* unlisted : kUnlistedMeta)
        if (strcasecmp(name.c_str(), unlisted) == 0)
            return true;
    return false;
}

// A name that can stand as an XML element name: a letter or '_' first,
// then letters, digits, '_', '-' and '.'.
bool IsElementName(const std::string& name)
{
    // The cast keeps the argument in the range isalpha accepts, as a plain char above 127 may be
    // negative. "x-2" passes; "2x" and an empty name do not.
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'))
            return false;
    return true;
}

// Null or empty text adds nothing, so an attribute whose opening quote is already written simply
// stays empty.
void AppendEscapedText(CStr& out, const char* text)
{
    if (text && *text)
        out.AppendEscaped(static_cast<int32_t>(std::strlen(text)), text, kEscapeXml);
}

// Appends text and ',' to the companion, when there is one.
void AppendCompanion(CStr* companion, const char* text)
{
    if (!companion)
        return;
    companion->AppendSz(text ? text : "");
    // The comma ends a value rather than separating two, so the companion finishes with one, and a
    // null text still leaves a lone comma.
    companion->AppendChar(',');
}

// "<name value=\"address\">display name</name>", or "... />" without a
// display name.
void AppendAddressElement(CStr& out, CStr* companion, const char* name, const CEmailAddress& address)
{
    out.AppendChar('<');
    out.AppendSz(name);
    out.AppendSz(" value=\"");
    AppendEscapedText(out, address.GetAddress());
    AppendCompanion(companion, address.GetAddress());
    const char* display = address.GetDisplayName();
    // The value attribute is still open here; both endings below begin with its closing quote.
    if (!display || !*display) {
        out.AppendSz("\" />");
        return;
    }
    out.AppendSz("\">");
    AppendEscapedText(out, display);
    out.AppendSz("</");
    out.AppendSz(name);
    out.AppendChar('>');
    AppendCompanion(companion, display);
}

}  // namespace

// Appends to out and, unless text is null, mirrors the addresses, subject and listed meta values
// there unescaped. Everything up to the closing '>' of the eml tag is an attribute, so a new
// attribute must be added before it and a new element after it.
int CEmail::WriteListEntry(CStr& out, CStr* text)
{
    out.AppendSz("<eml uid=\"");
    AppendEscapedText(out, GetName());
    out.AppendChar('"');
    if (CStoredDocument::time != 0)
        out.AppendFormat(" date=\"%" PRId64 "\"", CStoredDocument::time);
    if (const int32_t size = GetSize(); size != 0)
        out.AppendFormat(" size=\"%d\"", size);
    if (clientIP.length > 0) {
        out.AppendSz(" ip=\"");
        AppendEscapedText(out, clientIP.data);
        out.AppendChar('"');
        AppendCompanion(text, clientIP.data);
    }
    // Written even without recipients, as rcpt="". For a@x and b@x the attribute holds "a@x,b@x",
    // while the companion receives "a@x,b@x,".
    out.AppendSz(" rcpt=\"");
    const std::vector<std::string>& recipients = envelope.Recipients();
    for (size_t i = 0; i < recipients.size(); ++i) {
        if (i > 0)
            out.AppendChar(',');
        AppendEscapedText(out, recipients[i].c_str());
        AppendCompanion(text, recipients[i].c_str());
    }
    out.AppendChar('"');
    // This value stands as an attribute, which is why kUnlistedMeta keeps it out of the element
    // loop below. It does not go to the companion.
    if (const char* ipcode = metaValues.Get("ipcode"); ipcode && *ipcode) {
        out.AppendSz(" ipcode=\"");
        AppendEscapedText(out, ipcode);
        out.AppendChar('"');
    }
    out.AppendChar('>');
    if (const CEmailAddress* from = fromField.Get())
        AppendAddressElement(out, text, "from", *from);
    if (const CEmailAddress* sender = envelope.GetSender(); sender && sender->length > 0)
        AppendAddressElement(out, text, "sndr", *sender);
    if (const char* subject = subjectField.GetText(nullptr); subject && *subject) {
        // Works on a copy, so the message keeps its subject. Each quote, backslash, CR or LF
        // becomes one blank, so the length stays the same and a CR LF pair leaves two blanks.
        CStr copy(subject);
        for (int32_t i = 0; i < copy.length; ++i)
            if (std::strchr("'\"\r\n\\", copy.data[i]))
                copy.data[i] = ' ';
        out.AppendSz("<subj>");
        AppendEscapedText(out, copy.data);
        out.AppendSz("</subj>");
        AppendCompanion(text, copy.data);
    }
    for (const CEmailMetaValues::MetaValue& meta : metaValues.Values()) {
        // The name is written as a tag without escaping, so IsElementName has to pass it first. A
        // name stored without a value is skipped like an empty one.
        if (!meta.value || meta.value->empty() || IsUnlistedMeta(meta.name) || !IsElementName(meta.name))
            continue;
        // Line breaks and tabs are dropped, not blanked: "a", TAB, "b" becomes "ab". Emptiness was
        // tested before this, so a value of line breaks alone still gives an empty element.
        std::string value;
        for (char c : *meta.value)
            if (c != '\r' && c != '\n' && c != '\t')
                value += c;
        out.AppendChar('<');
        out.AppendSz(meta.name.c_str());
        out.AppendChar('>');
        AppendEscapedText(out, value.c_str());
        out.AppendSz("</");
        out.AppendSz(meta.name.c_str());
        out.AppendChar('>');
        AppendCompanion(text, value.c_str());
    }
    out.AppendSz("</eml>\n");
    return 1;
}
