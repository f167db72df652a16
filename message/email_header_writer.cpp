// Serialising the e-mail: the header block with the changed fields put in
// place of their lines (or appended), then the body through the MIME writer.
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

bool CEmail::HeaderNeedsRewrite()
{
    ParseHeaderBlock();
    if (receivedLine_.length > 0 || messageIdChanged_ || !HasHeaderLine("Message-ID:") || replyToChanged_ ||
        subjectChanged_ || fromChanged_ || ccChanged_ || toChanged_ || returnPathChanged_ || dateChanged_)
        return true;
    for (int32_t i = 0; headerLines && i < headerLines->count; ++i)
        if (!headerLines->items[i])
            return true;
    return CMimeMessage::HeaderNeedsRewrite();
}

void CEmail::AppendHeaderBlock(CStr& out)
{
    CMimeHeaderBlockWriter mime(*this);
    if (receivedLine_.length > 0) {
        out.AppendSz("Received: ");
        out.AppendRaw(receivedLine_.length, receivedLine_.data);
        out.AppendSz("\r\n");
    }
    if (messageIdChanged_ || !HasHeaderLine("Message-ID:")) {
        const char* id = GetMessageID();
        if (!id || !*id) {
            // Kept, so the message names itself the same way every time it
            // is written and after it is stored.
            const std::string made = MakeMessageID(sender_ ? sender_->GetDomain() : nullptr, date_ > 0 ? date_ : 0);
            messageId_.Set(static_cast<int32_t>(made.size()), made.data());
            messageIdChanged_ = true;
            SetModified(1);
            id = messageId_.data;
        }
        out.AppendSz("Message-ID: <");
        AppendValue(out, id);
        out.AppendSz(">\r\n");
    }
    // The From line: the From address, or the envelope sender when From
    // has no address text, or a From of a display name alone (a generated
    // message without a sender) with the empty address "<>"; none when
    // neither has anything.
    const CEmailAddress* fromForm = from_ && from_->length > 0 ? from_.get()
                                    : sender_ && sender_->length > 0 ? sender_.get()
                                    : from_ && from_->GetRawDisplayName() && *from_->GetRawDisplayName()
                                        ? from_.get()
                                        : nullptr;
    bool replyToDone = false, subjectDone = false, fromDone = false, ccDone = false, toDone = false,
         returnPathDone = false, dateDone = false;
    // A date that cannot be written as a date gives no line.
    auto appendDate = [&] {
        CStr date;
        SetDateTime(date, date_, 0, 1);
        if (date.length <= 0)
            return;
        out.AppendSz("Date: ");
        out.AppendSz(date.data);
        out.AppendSz("\r\n");
    };
    // The path in its angle brackets (RFC 5321), whether or not the value
    // set carries them.
    auto appendReturnPath = [&] {
        std::string_view path = TrimmedView(returnPath_.data);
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
        if (replyToChanged_ && replyTo_ && LineIs(line, "Reply-To:")) {
            if (!replyToDone) {
                out.AppendSz("Reply-To: ");
                AppendAddressForm(out, *replyTo_);
                out.AppendSz("\r\n");
            }
            replyToDone = true;
        } else if (subjectChanged_ && LineIs(line, "Subject:")) {
            if (!subjectDone) {
                out.AppendSz("Subject: ");
                AppendValue(out, subject_ ? subject_->GetData() : "");
                out.AppendSz("\r\n");
            }
            subjectDone = true;
        } else if (fromChanged_ && LineIs(line, "From:")) {
            if (!fromDone && fromForm) {
                out.AppendSz("From: ");
                AppendFromForm(out, *fromForm);
                out.AppendSz("\r\n");
            }
            fromDone = true;
        } else if (ccChanged_ && cc_ && LineIs(line, "Cc:")) {
            if (!ccDone) {
                out.AppendSz("Cc: ");
                AppendListForm(out, *cc_);
            }
            ccDone = true;
        } else if (toChanged_ && to_ && LineIs(line, "To:")) {
            if (!toDone) {
                out.AppendSz("To: ");
                AppendListForm(out, *to_);
            }
            toDone = true;
        } else if (returnPathChanged_ && returnPath_.data && LineIs(line, "Return-Path:")) {
            if (!returnPathDone)
                appendReturnPath();
            returnPathDone = true;
        } else if (dateChanged_ && date_ > 0 && LineIs(line, "Date:")) {
            if (!dateDone)
                appendDate();
            dateDone = true;
        } else if (messageIdChanged_ && LineIs(line, "Message-ID:")) {
            // Written above.
        } else {
            mime.AppendLine(line, out);
        }
    }
    mime.AppendMissingFields(out);
    if (replyToChanged_ && replyTo_ && !replyToDone) {
        out.AppendSz("Reply-To: ");
        AppendAddressForm(out, *replyTo_);
        out.AppendSz("\r\n");
    }
    if (subjectChanged_ && !subjectDone) {
        out.AppendSz("Subject: ");
        AppendValue(out, subject_ ? subject_->GetData() : "");
        out.AppendSz("\r\n");
    }
    if (fromChanged_ && !fromDone && fromForm) {
        out.AppendSz("From: ");
        AppendFromForm(out, *fromForm);
        out.AppendSz("\r\n");
    }
    if (ccChanged_ && cc_ && !ccDone) {
        out.AppendSz("Cc: ");
        AppendListForm(out, *cc_);
    }
    if (toChanged_ && to_ && !toDone) {
        out.AppendSz("To: ");
        AppendListForm(out, *to_);
    }
    if (returnPathChanged_ && returnPath_.data && !returnPathDone)
        appendReturnPath();
    if (dateChanged_ && date_ > 0 && !dateDone)
        appendDate();
    mime.AppendEdits(out);
    out.AppendSz("\r\n");
}

std::unique_ptr<CStr> CEmail::ReadChunk()
{
    if (!reader_)
        reader_ = std::make_unique<CMimeWriter>(*this);
    return reader_->NextChunk();
}

void CEmail::ResetRead()
{
    reader_.reset();
}

int32_t CEmail::WriteChangedHeaders(CStr& out)
{
    const int32_t before = out.length;
    AppendHeaderBlock(out);
    return out.length - before;
}
