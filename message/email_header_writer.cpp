// Serialising the e-mail: the header block with the changed fields put in
// place of their lines (or appended), then the body through the MIME writer.
#include "message/email_header_writer.h"

#include "message/email.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/string_trim.h"
#include "foundation/text/text_buffer.h"
#include "message/mime_writer.h"
#include "foundation/time/date_text.h"

#include <cstring>
#include <string>
#include <string_view>

namespace {

bool LineIs(const char* line, const char* name)
{
    const size_t length = std::strlen(name);
    return std::strlen(line) >= length && AsciiEqualNoCase(line, name, length);
}

// Appends a field value; a line break that does not start a folded
// continuation becomes a blank, so a value can never start a header line.
void AppendValue(CStr& out, const char* value)
{
    for (const char* c = value; c && *c; ++c) {
        if (*c == '\r' || *c == '\n') {
            const char* after = c + 1;
            if (*c == '\r' && *after == '\n')
                ++after;
            if (*after == ' ' || *after == '\t') {
                out.AppendRaw(static_cast<int32_t>(after - c), c);
                c = after - 1;
                continue;
            }
            out.AppendChar(' ');
            c = after - 1;
            continue;
        }
        out.AppendChar(*c);
    }
}

// The quoted display name and the address in angle brackets.
void AppendAddressForm(CStr& out, const CEmailAddress& address)
{
    // A bare address is its own display name; it is not written twice.
    const char* name = address.GetRawDisplayName();
    if (name && *name && !(address.data && std::strcmp(name, address.data) == 0)) {
        CStr quoted;
        QuoteDisplayName(name, quoted);
        AppendValue(out, quoted.data);
        out.AppendChar(' ');
    }
    if (address.length > 0) {
        out.AppendChar('<');
        AppendValue(out, address.data);
        out.AppendChar('>');
    }
}

// The From form: as AppendAddressForm, a name alone with the empty "<>".
void AppendFromForm(CStr& out, const CEmailAddress& address)
{
    AppendAddressForm(out, address);
    if (address.length <= 0)
        out.AppendSz("<>");
}

void AppendListForm(CStr& out, const CEmailAddressList& list)
{
    bool first = true;
    for (int32_t i = 0; i < list.count; ++i) {
        if (!list.items[i])
            continue;
        if (!first)
            out.AppendSz(",\r\n\t");
        AppendAddressForm(out, *list.items[i]);
        first = false;
    }
    out.AppendSz("\r\n");
}

}  // namespace

bool CEmailHeaderWriter::HasHeaderLine(const char* name)
{
    email_.ParseHeaderBlock();
    return email_.headerBlock.Line(name, static_cast<int32_t>(std::strlen(name)));
}

bool CEmailHeaderWriter::NeedsRewrite()
{
    CEmail& email = email_;
    email.ParseHeaderBlock();
    const char* received = email.envelope.GetReceivedLine();
    if ((received && *received) || email.messageIdField.Changed() || !HasHeaderLine("Message-ID:") ||
        email.replyToField.Changed() || email.subjectField.Changed() || email.fromField.Changed() ||
        email.ccField.Changed() || email.toField.Changed() || email.traceFields.ReturnPathChanged() ||
        email.dateChanged_)
        return true;
    for (int32_t i = 0; email.headerBlock.lines && i < email.headerBlock.lines->count; ++i)
        if (!email.headerBlock.lines->items[i])
            return true;
    return false;
}

void CEmailHeaderWriter::Append(CStr& out)
{
    CEmail& email = email_;
    CMimeHeaderBlockWriter mime(email, true);
    if (const char* received = email.envelope.GetReceivedLine(); received && *received) {
        out.AppendSz("Received: ");
        out.AppendSz(received);
        out.AppendSz("\r\n");
    }
    for (const char* name : kTopHeaderEdits)
        mime.AppendEdit(name, out);
    const CEmailAddress* sender = email.envelope.GetSender();
    if (email.messageIdField.Changed() || !HasHeaderLine("Message-ID:")) {
        const char* id = email.messageIdField.Get();
        if (!id || !*id) {
            // Kept, so the message names itself the same way every time it
            // is written and after it is stored.
            const std::string made =
                MakeMessageID(sender ? sender->GetDomain() : nullptr, email.date_ > 0 ? email.date_ : 0);
            email.messageIdField.Assign(made);
            email.SetModified(1);
            id = email.messageIdField.Value();
        }
        out.AppendSz("Message-ID: <");
        AppendValue(out, id);
        out.AppendSz(">\r\n");
    }
    const CEmailAddress* from = email.fromField.Value();
    const CEmailAddress* replyTo = email.replyToField.Value();
    const bool replyToChanged = email.replyToField.Changed();
    const bool fromChanged = email.fromField.Changed();
    const bool subjectChanged = email.subjectField.Changed();
    const CMimeValue* subject = email.subjectField.Value();
    const CEmailAddressList* to = email.toField.List();
    const bool toChanged = email.toField.Changed();
    const CEmailAddressList* cc = email.ccField.List();
    const bool ccChanged = email.ccField.Changed();
    const char* returnPath = email.traceFields.ReturnPathValue();
    const bool returnPathChanged = email.traceFields.ReturnPathChanged();
    const bool dateChanged = email.dateChanged_;
    const int64_t dateValue = email.date_;
    CTextBuffer* headerLines = email.headerBlock.lines.get();
    // The From line: the From address, or the envelope sender when From
    // has no address text, or a From of a display name alone (a generated
    // message without a sender) with the empty address "<>"; none when
    // neither has anything.
    const CEmailAddress* fromForm = from && from->length > 0       ? from
                                    : sender && sender->length > 0 ? sender
                                    : from && from->GetRawDisplayName() && *from->GetRawDisplayName()
                                        ? from
                                        : nullptr;
    bool replyToDone = false, subjectDone = false, fromDone = false, ccDone = false, toDone = false,
         returnPathDone = false, dateDone = false;
    // A date that cannot be written as a date gives no line.
    auto appendDate = [&] {
        CStr date;
        SetDateTime(date, dateValue, 0, 1);
        if (date.length <= 0)
            return;
        out.AppendSz("Date: ");
        out.AppendSz(date.data);
        out.AppendSz("\r\n");
    };
    // The path in its angle brackets (RFC 5321), whether or not the value
    // set carries them.
    auto appendReturnPath = [&] {
        std::string_view path = TrimmedView(returnPath);
        if (path.starts_with('<'))
            path.remove_prefix(1);
        if (path.ends_with('>'))
            path.remove_suffix(1);
        out.AppendSz("Return-Path: <");
        AppendValue(out, std::string(path).c_str());
        out.AppendSz(">\r\n");
    };
    for (int32_t i = 0; headerLines && i < headerLines->count; ++i) {
        const char* line = headerLines->items[i];
        if (!line || !*line)
            continue;
        if (replyToChanged && replyTo && LineIs(line, "Reply-To:")) {
            if (!replyToDone) {
                out.AppendSz("Reply-To: ");
                AppendAddressForm(out, *replyTo);
                out.AppendSz("\r\n");
            }
            replyToDone = true;
        } else if (subjectChanged && LineIs(line, "Subject:")) {
            if (!subjectDone) {
                out.AppendSz("Subject: ");
                AppendValue(out, subject ? subject->GetData() : "");
                out.AppendSz("\r\n");
            }
            subjectDone = true;
        } else if (fromChanged && LineIs(line, "From:")) {
            if (!fromDone && fromForm) {
                out.AppendSz("From: ");
                AppendFromForm(out, *fromForm);
                out.AppendSz("\r\n");
            }
            fromDone = true;
        } else if (ccChanged && cc && LineIs(line, "Cc:")) {
            if (!ccDone) {
                out.AppendSz("Cc: ");
                AppendListForm(out, *cc);
            }
            ccDone = true;
        } else if (toChanged && to && LineIs(line, "To:")) {
            if (!toDone) {
                out.AppendSz("To: ");
                AppendListForm(out, *to);
            }
            toDone = true;
        } else if (returnPathChanged && returnPath && LineIs(line, "Return-Path:")) {
            if (!returnPathDone)
                appendReturnPath();
            returnPathDone = true;
        } else if (dateChanged && dateValue > 0 && LineIs(line, "Date:")) {
            if (!dateDone)
                appendDate();
            dateDone = true;
        } else if (email.messageIdField.Changed() && LineIs(line, "Message-ID:")) {
            // Written above.
        } else {
            mime.AppendLine(line, out);
        }
    }
    mime.AppendMissingFields(out);
    if (replyToChanged && replyTo && !replyToDone) {
        out.AppendSz("Reply-To: ");
        AppendAddressForm(out, *replyTo);
        out.AppendSz("\r\n");
    }
    if (subjectChanged && !subjectDone) {
        out.AppendSz("Subject: ");
        AppendValue(out, subject ? subject->GetData() : "");
        out.AppendSz("\r\n");
    }
    if (fromChanged && !fromDone && fromForm) {
        out.AppendSz("From: ");
        AppendFromForm(out, *fromForm);
        out.AppendSz("\r\n");
    }
    if (ccChanged && cc && !ccDone) {
        out.AppendSz("Cc: ");
        AppendListForm(out, *cc);
    }
    if (toChanged && to && !toDone) {
        out.AppendSz("To: ");
        AppendListForm(out, *to);
    }
    if (returnPathChanged && returnPath && !returnPathDone)
        appendReturnPath();
    if (dateChanged && dateValue > 0 && !dateDone)
        appendDate();
    mime.AppendEdits(out);
    out.AppendSz("\r\n");
}

