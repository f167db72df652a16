// System messages: their kinds, filling the templates from the message a
// report is about, and building the report's parts.
#include "message/system_email.h"

#include "foundation/text/ascii_case.h"
#include "message/local_domains.h"
#include "message/store_email.h"
#include "foundation/time/date_text.h"
#include "foundation/text/size_text.h"

#include <cstring>
#include <string>
#include <string_view>

namespace {

// The order matters: SystemEmailKindOf returns the position plus one, so "virusalert" at index 3
// is kind 4. A name inserted in the middle would shift the number of every later kind.
constexpr const char* kSystemEmailKindNames[] = {
    "sendalert", "junkalert", "blockedalert", "virusalert", "deliveryndr",
    "auditemail", "calendaralarm", "challenge", "archive",
};

// Name and value only point to text owned by the caller, which must stay alive until
// FillPlaceholders returns. A null value is inserted as empty text.
struct Placeholder {
    std::string_view name;
    const char* value;
    bool anyCase;
};

// text with every placeholder replaced in one pass: the inserted values
// are not searched for placeholders again.
void FillPlaceholders(CStr& text, const Placeholder* placeholders, size_t count)
{
    if (!text.data)
        return;
    const std::string_view source(text.data, static_cast<size_t>(text.length));
    CStr out;
    // Marks the end of the source already dealt with; text is copied only when a match follows it
    // or at the end. With "Re: ", the 9-byte subject placeholder and "!", the match at 4 copies 4
    // bytes and sets this to 13, and the last append adds the one byte left.
    size_t done = 0;
    for (size_t at = source.find('<'); at != std::string_view::npos; at = source.find('<', at)) {
        const Placeholder* found = nullptr;
        for (size_t i = 0; i < count && !found; ++i) {
            const std::string_view name = placeholders[i].name;
            // Near the end of the text a longer name cannot fit; without this test the comparison
            // would read past the text.
            if (source.size() - at < name.size())
                continue;
            const std::string_view here = source.substr(at, name.size());
            if (placeholders[i].anyCase ? AsciiEqualNoCase(here.data(), name.data(), name.size()) : here == name)
                found = &placeholders[i];
        }
        if (!found) {
            // An unknown '<' stays in the text, and the search resumes one byte later, so a
            // placeholder right after it is still found.
            ++at;
            continue;
        }
        out.AppendRaw(static_cast<int32_t>(at - done), source.data() + done);
        out.AppendSz(found->value ? found->value : "");
        at += found->name.size();
        done = at;
    }
    // Each match moves this past a non-empty name, so 0 means that nothing was replaced and the
    // text can stay as it is.
    if (done == 0)
        return;
    out.AppendRaw(static_cast<int32_t>(source.size() - done), source.data() + done);
    // The source view points into the buffer of text, so text may be replaced only after the last
    // piece has been copied.
    text.Set(out.length, out.data);
}

// "\"name\" <address>", or "<address>" for an address without a name.
void AppendNamedAddress(CStr& out, const CEmailAddress& address)
{
    const char* name = address.GetDisplayName();
    if (name && *name) {
        out.AppendChar('"');
        out.AppendSz(name);
        out.AppendSz("\" ");
    }
    out.AppendChar('<');
    out.AppendSz(address.GetAddress() ? address.GetAddress() : "");
    out.AppendChar('>');
}

// The transfer encoding a part's text is declared in: "8bit" when it holds
// bytes of 0x80 and above, else "7bit".
const char* TransferEncodingOf(const char* text)
{
    // A null text counts as having no high bytes and gives "7bit".
    for (const char* c = text; c && *c; ++c)
        if (static_cast<unsigned char>(*c) >= 0x80)
            return "8bit";
    return "7bit";
}

}  // namespace

int SystemEmailKindOf(const char* text)
{
    if (!text)
        return kSystemEmailNone;
    for (size_t i = 0; i < std::size(kSystemEmailKindNames); ++i)
        if (std::strcmp(text, kSystemEmailKindNames[i]) == 0)
            return static_cast<int>(i) + 1;
    return kSystemEmailNone;
}

int CEmail::GetSystemType() const
{
    return SystemEmailKindOf(metaValues.Get("systype"));
}

// Fill ends by building the subject and the text part from the templates, so replacements have to
// be made before it runs. The placeholder must begin with '<', as FillPlaceholders looks only
// there, and its case must match.
void CSystemEmail::ReplaceInTemplates(const char* placeholder, const char* value)
{
    // An empty name would match at a '<' without moving forward, and the loop in FillPlaceholders
    // would never end.
    if (!placeholder || !*placeholder)
        return;
    const Placeholder one{placeholder, value, false};
    FillPlaceholders(subjectTemplate, &one, 1);
    FillPlaceholders(messageTemplate, &one, 1);
}

void CSystemEmail::FillReason(const CLocalDomains* localDomains, CStoreEmail& original, const char* deliveryStatus)
{
    CStr recipients("");
    for (int32_t i = 0; i < original.envelope.GetRecipientCount(); ++i) {
        const char* recipient = original.envelope.GetRecipient(i);
        // This also lists given-up and deferred recipients, as long as RemoveClosedRecipients has
        // not yet dropped their results. Each address, the last included, is followed by a comma
        // and a line end.
        if (recipient && original.HasFailed(recipient)) {
            recipients.AppendSz(recipient);
            recipients.AppendSz(",\r\n");
        }
    }
    const char* error = original.metaValues.Get("error");
    const char* subject = original.subjectField.Get();
    // The reason placeholder stands for the original subject in the subject template and for the
    // stored error in the message template. The empty string in place of a null subject matters,
    // since a null reason would leave the placeholder in the text.
    Fill(localDomains, &original, recipients.data, 0, subject ? subject : "", error ? error : "Unknown error",
         deliveryStatus);
}

void CSystemEmail::FillRecipients(const CLocalDomains* localDomains, CEmail* original,
                                  const CEmailAddressList* list, int32_t include)
{
    CStr recipients("");
    for (int32_t i = 0; list && i < list->count; ++i) {
        if (!list->items[i])
            continue;
        // Testing the collected length instead of the index avoids a leading comma when the first
        // items are null.
        if (recipients.length > 0)
            recipients.AppendChar(',');
        AppendNamedAddress(recipients, *list->items[i]);
    }
    FillTemplates(localDomains, original, recipients.data, include);
}

void CSystemEmail::FillTemplates(const CLocalDomains* localDomains, CEmail* original, const char* recipientText,
                                 int32_t include)
{
    // The null reasons leave any reason placeholder in the templates untouched, and the null
    // status adds no delivery report.
    Fill(localDomains, original, recipientText, include, nullptr, nullptr, nullptr);
}

// Fills both templates, then adds the parts in a fixed order: the text, the delivery status if
// given, and last the original message or only its header fields.
void CSystemEmail::Fill(const CLocalDomains* localDomains, CEmail* original, const char* recipientText,
                        int32_t include, const char* subjectReason, const char* messageReason,
                        const char* deliveryStatus)
{
    const char* subject = nullptr;
    CStr date(""), size(""), from("");
    if (original) {
        // Asked for in UTF-8 because ApplyTemplates declares the message text as UTF-8.
        subject = original->subjectField.GetText("UTF-8");
        if (const int64_t sent = original->GetDate(false); sent > 0)
            SetDateTime(date, sent, 1, 1);
        AppendSizeText(size, static_cast<uint32_t>(original->GetSize()), "KB", 1);
        const CEmailAddress* sender = original->envelope.GetSender();
        // The envelope sender comes first; the From field is used only when that sender is missing
        // or empty.
        if (sender && sender->length > 0)
            from.AppendSz(sender->GetAddress(true));
        else if (const char* address = original->fromField.GetAddress())
            from.AppendSz(address);
    }
    const char* domain = localDomains ? localDomains->GetCurrent() : "";
    Placeholder placeholders[] = {
        {"<subject>", subject, true},     {"<date>", date.data, true}, {"<size>", size.data, true},
        {"<to>", recipientText, true},    {"<from>", from.data, true}, {"<domain>", domain, false},
        {"<reason>", subjectReason, false},
    };
    // The reason must stay the last entry of the array: passing a count one smaller is what hides
    // it from a template that has no reason.
    const size_t withoutReason = std::size(placeholders) - 1;
    FillPlaceholders(subjectTemplate, placeholders, subjectReason ? std::size(placeholders) : withoutReason);
    // Changed between the two passes, so that each template gets its own reason from the same
    // array.
    placeholders[withoutReason].value = messageReason;
    FillPlaceholders(messageTemplate, placeholders, messageReason ? std::size(placeholders) : withoutReason);
    ApplyTemplates();
    if (deliveryStatus)
        AddPart("message/delivery-status", TransferEncodingOf(deliveryStatus), deliveryStatus, nullptr,
                kMultipartMixed);
    if (includeOriginal || include) {
        AddEmailPart(original);
    } else if (deliveryStatus && original) {
        CStr block;
        original->AppendHeaderBlock(block);
        // The fields without the blank line that closes the block.
        std::string fields(block.View());
        // Only the second line end is cut, so the last field keeps its own: "A: b" with two line
        // ends shrinks from 8 to 6 bytes.
        if (fields.ends_with("\r\n\r\n"))
            fields.resize(fields.size() - 2);
        AddPart("text/rfc822-headers", TransferEncodingOf(fields.c_str()), fields.c_str(), nullptr, kMultipartMixed);
    }
}

void CSystemEmail::ApplyTemplates()
{
    subjectField.Set(subjectTemplate.data ? subjectTemplate.data : "");
    AddPartOfKind(kMimeTextUTF8, kTransfer8bit, messageTemplate.data, nullptr, kMultipartMixed);
}
