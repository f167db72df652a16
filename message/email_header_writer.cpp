// Serialising the e-mail: the header block with the changed fields put in
// place of their lines (or appended), then the body through the MIME writer.
#include "message/email_header_writer.h"

#include "message/email.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/string_trim.h"
#include "foundation/text/text_buffer.h"
#include "message/mime_writer.h"
#include "foundation/time/date_text.h"

#include <algorithm>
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

// The From line's address: the From address, or the envelope sender when
// From has no address text, or a From of a display name alone (a generated
// message without a sender), written with the empty address "<>"; none when
// neither has anything.
const CEmailAddress* FromFormOf(const CEmailAddress* from, const CEmailAddress* sender)
{
    if (from && from->length > 0)
        return from;
    if (sender && sender->length > 0)
        return sender;
    if (from && from->GetRawDisplayName() && *from->GetRawDisplayName())
        return from;
    return nullptr;
}

// The Date line; a date that cannot be written as a date gives no line.
void AppendDate(CStr& out, int64_t value)
{
    CStr date;
    SetDateTime(date, value, 0, 1);
    if (date.length <= 0)
        return;
    out.AppendSz("Date: ");
    out.AppendSz(date.data);
    out.AppendSz("\r\n");
}

// The Return-Path line: the path in its angle brackets (RFC 5321), whether
// or not the value set carries them.
void AppendReturnPath(CStr& out, const char* value)
{
    std::string_view path = TrimmedView(value);
    if (path.starts_with('<'))
        path.remove_prefix(1);
    if (path.ends_with('>'))
        path.remove_suffix(1);
    out.AppendSz("Return-Path: <");
    AppendValue(out, std::string(path).c_str());
    out.AppendSz(">\r\n");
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

void CEmailHeaderWriter::AppendMessageId(CStr& out, const CEmailAddress* sender)
{
    CEmail& email = email_;
    if (!email.messageIdField.Changed() && HasHeaderLine("Message-ID:"))
        return;
    const char* id = email.messageIdField.Get();
    if (!id || !*id) {
        // Kept, so the message names itself the same way every time it is
        // written and after it is stored.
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

std::vector<CEmailHeaderWriter::ReplacedField> CEmailHeaderWriter::ReplacedFields(const CEmailAddress* sender)
{
    CEmail& email = email_;
    std::vector<ReplacedField> fields;
    if (const CEmailAddress* replyTo = email.replyToField.Value(); email.replyToField.Changed() && replyTo)
        fields.push_back({"Reply-To:", [replyTo](CStr& out) {
                              out.AppendSz("Reply-To: ");
                              AppendAddressForm(out, *replyTo);
                              out.AppendSz("\r\n");
                          }});
    if (email.subjectField.Changed())
        fields.push_back({"Subject:", [subject = email.subjectField.Value()](CStr& out) {
                              out.AppendSz("Subject: ");
                              AppendValue(out, subject ? subject->GetData() : "");
                              out.AppendSz("\r\n");
                          }});
    if (email.fromField.Changed())
        fields.push_back({"From:", [from = FromFormOf(email.fromField.Value(), sender)](CStr& out) {
                              if (!from)
                                  return;
                              out.AppendSz("From: ");
                              AppendFromForm(out, *from);
                              out.AppendSz("\r\n");
                          }});
    if (const CEmailAddressList* cc = email.ccField.List(); email.ccField.Changed() && cc)
        fields.push_back({"Cc:", [cc](CStr& out) {
                              out.AppendSz("Cc: ");
                              AppendListForm(out, *cc);
                          }});
    if (const CEmailAddressList* to = email.toField.List(); email.toField.Changed() && to)
        fields.push_back({"To:", [to](CStr& out) {
                              out.AppendSz("To: ");
                              AppendListForm(out, *to);
                          }});
    if (const char* path = email.traceFields.ReturnPathValue(); email.traceFields.ReturnPathChanged() && path)
        fields.push_back({"Return-Path:", [path](CStr& out) { AppendReturnPath(out, path); }});
    if (email.dateChanged_ && email.date_ > 0)
        fields.push_back({"Date:", [date = email.date_](CStr& out) { AppendDate(out, date); }});
    // Written on top by AppendMessageId; its raw lines go.
    if (email.messageIdField.Changed())
        fields.push_back({"Message-ID:", [](CStr&) {}, true});
    return fields;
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
    AppendMessageId(out, sender);
    std::vector<ReplacedField> fields = ReplacedFields(sender);
    const CTextBuffer* headerLines = email.headerBlock.lines.get();
    for (int32_t i = 0; headerLines && i < headerLines->count; ++i) {
        const char* line = headerLines->items[i];
        if (!line || !*line)
            continue;
        const auto field =
            std::find_if(fields.begin(), fields.end(), [line](const ReplacedField& f) { return LineIs(line, f.name); });
        if (field == fields.end()) {
            mime.AppendLine(line, out);
            continue;
        }
        if (!field->done)
            field->write(out);
        field->done = true;
    }
    mime.AppendMissingFields(out);
    for (ReplacedField& field : fields)
        if (!field.done)
            field.write(out);
    mime.AppendEdits(out);
    out.AppendSz("\r\n");
}
