// The e-mail's message file: the file header and raw message, the envelope
// XML that follows them, and loading both back.
#include "message/email.h"

#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "foundation/text/markup_escape.h"
#include "foundation/files/mem_stream.h"
#include "foundation/text/text_buffer.h"
#include "foundation/time/time_clock.h"
#include "message/message_file_header.h"
#include "message/mime_state.h"
#include "message/xml_text_element.h"

#include <cinttypes>
#include <cstring>
#include <string>

namespace {

bool WriteText(CStream* stream, const std::string& text)
{
    return stream->Write(static_cast<int32_t>(text.size()), text.data()) == kStreamOk;
}

void WriteEscapedText(CStream* stream, const char* text)
{
    if (text && *text)
        stream->WriteEscaped(static_cast<int32_t>(std::strlen(text)), text, kEscapeXml);
}

void WriteNumberElement(CStream* stream, const char* name, int64_t value)
{
    WriteText(stream, std::string("<") + name + ">" + std::to_string(value) + "</" + name + ">");
}

// Reads the file header from the stream's first bytes.
int ReadHeaderOf(CStream& stream, MessageFileHeader& header)
{
    int32_t available = 0;
    const char* bytes = stream.GetRange(0, kMessageFileHeaderSize, &available);
    const std::string_view view(bytes ? bytes : "", bytes ? static_cast<size_t>(available) : 0);
    return ReadMessageFileHeader(view, stream.GetSize(), header);
}

// A message file whose content is complete: not cut inside the raw
// message and not still being written.
bool IsWholeMessageFile(CStream& stream, MessageFileHeader& header)
{
    return ReadHeaderOf(stream, header) == kMessageFileOk && !header.placeholder;
}

int64_t ParseSigned(const char* text)
{
    return text ? std::strtoll(text, nullptr, 10) : 0;
}

}  // namespace

int CEmail::WriteData(CStream* stream, int32_t maxLength, int rewrite)
{
    if (!stream)
        return 0;
    if (contentWrite) {
        const int32_t size = GetSize();
        const bool cut = maxLength != -1 && maxLength >= 0 && maxLength < size;
        const int32_t copied = cut ? maxLength : size;
        truncated_ = cut;
        const int32_t length = copied + (cut ? static_cast<int32_t>(kTruncatedContentNote.size()) : 0);
        if (stream->Seek(0) != kStreamOk || WriteMessageFileHeader(*stream, kEmailTypeTag, length) != kStreamOk)
            return 0;
        for (int32_t offset = 0; offset < copied;) {
            const int32_t want = std::min(kEmailCopyPiece, copied - offset);
            int32_t available = 0;
            const char* bytes = source ? source->GetRange(offset, want, &available) : nullptr;
            // A raw message that cannot be read whole is not written as whole.
            if (!bytes || available <= 0)
                return 0;
            const int32_t count = std::min(available, want);
            if (stream->Write(count, bytes) != kStreamOk)
                return 0;
            offset += count;
        }
        if (cut && !WriteText(stream, std::string(kTruncatedContentNote)))
            return 0;
        contentWrite = 0;
    } else if (rewrite) {
        MessageFileHeader header;
        // The old envelope goes first: a stream in memory appends its writes.
        if (ReadHeaderOf(*stream, header) != kMessageFileOk ||
            stream->Truncate(stream->startOffset + header.envelopeOffset) != kStreamOk ||
            stream->Seek(header.envelopeOffset) != kStreamOk)
            return 0;
    }
    WriteText(stream, "<twkml><type>email</type>");
    WriteXMLTextElement(stream, "uid", uniqueId_.data, kXmlElementEscape);
    if (messageIdChanged_)
        WriteXMLTextElement(stream, "mid", messageId_.data, kXmlElementEscape);
    WriteXMLTextElement(stream, "helo", helo_.data, kXmlElementEscape);
    WriteXMLTextElement(stream, "clientip", clientIP.data, kXmlElementEscape);
    return 1;
}

void CEmail::WriteAddressElement(CStream* stream, const char* name, const CEmailAddress* address)
{
    if (!address)
        return;
    WriteText(stream, std::string("<") + name + ">");
    const char* display = address->GetRawDisplayName();
    CStr quoted;
    if (display && *display && !(address->data && std::strcmp(display, address->data) == 0))
        QuoteDisplayName(display, quoted);
    if (quoted.length > 0 && address->length > 0) {
        WriteText(stream, "&lt;");
        WriteEscapedText(stream, address->data);
        WriteText(stream, "&gt; ");
        WriteEscapedText(stream, quoted.data);
    } else if (quoted.length > 0) {
        WriteEscapedText(stream, quoted.data);
    } else {
        WriteEscapedText(stream, address->data);
    }
    WriteText(stream, std::string("</") + name + ">");
}

void CEmail::WriteMimeStateElements(CStream* stream)
{
    if (headerLines && children && children->count > 0) {
        WriteMimeChildStates(*this, *stream);
        WriteMimePayloadState(*this, *stream);
        // A single part turned into a multipart: its body is the system's.
        WriteMimeContentState(*this, *stream);
        WriteMimeHeaderState(*this, *stream);
        return;
    }
    WriteMimeState(*this, *stream);
}

int CEmail::WriteEnvelope(CStream* stream)
{
    if (!stream)
        return 0;
    WriteMimeStateElements(stream);
    if (subject_ && subject_->GetData()) {
        const char* value = subject_->GetData();
        if (subject_->IsView() && headerLines && headerLines->data && value >= headerLines->data &&
            value <= headerLines->data + headerLines->length)
            WriteText(stream, "<subject pointer=\"" + std::to_string(value - headerLines->data) + "\" length=\"" +
                                  std::to_string(std::strlen(value)) + "\"/>");
        else if (!*value)
            WriteText(stream, "<subject></subject>");
        else
            WriteXMLTextElement(stream, "subject", value, kXmlElementEscape);
    }
    WriteAddressElement(stream, "replyto", replyTo_.get());
    for (int32_t i = 0; toChanged_ && to_ && i < to_->count; ++i)
        WriteAddressElement(stream, "to", to_->items[i]);
    // A list edited down to nothing is saved as one empty element, so that
    // the raw line does not come back when the file is loaded again.
    if (toChanged_ && (!to_ || to_->count == 0))
        WriteText(stream, "<to></to>");
    for (int32_t i = 0; ccChanged_ && cc_ && i < cc_->count; ++i)
        WriteAddressElement(stream, "cc", cc_->items[i]);
    if (ccChanged_ && (!cc_ || cc_->count == 0))
        WriteText(stream, "<cc></cc>");
    if (fromChanged_)
        WriteAddressElement(stream, "from", from_.get());
    WriteAddressElement(stream, "sender", sender_.get());
    WriteXMLTextElement(stream, "returnpath", GetReturnPath(), kXmlElementEscape);
    if (date_ != 0 && dateChanged_)
        WriteNumberElement(stream, "date", date_);
    if (receivedTime_ != 0)
        WriteNumberElement(stream, "recvdate", receivedTime_);
    for (const std::string& recipient : recipients_)
        WriteXMLTextElement(stream, 6, "rcptto", static_cast<int32_t>(recipient.size()), recipient.data(),
                            kXmlElementEscape);
    for (const MetaValue& entry : meta_) {
        WriteText(stream, "<meta name=\"");
        WriteEscapedText(stream, entry.name.c_str());
        WriteText(stream, "\" value=\"");
        if (entry.value)
            WriteEscapedText(stream, entry.value->c_str());
        WriteText(stream, "\" />");
    }
    return 1;
}

int CEmail::WriteEnvelopeEnd(CStream* stream)
{
    if (!stream)
        return 0;
    WriteNumberElement(stream, "emailtype", emailType);
    WriteNumberElement(stream, "emaildir", direction);
    WriteText(stream, "</twkml>");
    return 1;
}

int CEmail::WriteTo(CStream* stream, int32_t maxLength)
{
    if (!stream || !dataSource || !WriteData(stream, maxLength, 1))
        return 0;
    WriteEnvelope(stream);
    WriteEnvelopeEnd(stream);
    // Nothing of an older, longer envelope may remain, and every byte must
    // have reached the stream.
    if (stream->Flush(1) != kStreamOk || stream->Truncate(-1) != kStreamOk)
        return 0;
    return 1;
}

int CEmail::SaveToSource()
{
    ParseHeaderBlock();
    CMemStream envelope;
    WriteData(&envelope, -1, 0);
    WriteEnvelope(&envelope);
    WriteEnvelopeEnd(&envelope);
    int result = kEmailNoData;
    // An older envelope after the data goes first. A stream's size is never
    // below what its file holds, so a source no longer than the data (a
    // message just received) has nothing to cut.
    const bool cut = dataSource && dataSource->GetSize() > GetSize();
    if (dataSource && (!cut || dataSource->Truncate(dataSource->startOffset + GetSize()) == kStreamOk) &&
        dataSource->Seek(GetSize()) == kStreamOk) {
        result = kEmailOk;
        for (int32_t offset = 0; offset < envelope.buffer.length && result == kEmailOk; offset += kEmailCopyPiece) {
            const int32_t count = std::min(kEmailCopyPiece, envelope.buffer.length - offset);
            if (dataSource->Write(count, envelope.buffer.data + offset) != kStreamOk)
                result = kEmailNoData;
        }
        if (result == kEmailOk && dataSource->Flush(1) != kStreamOk)
            result = kEmailNoData;
    }
    ReleaseData();
    return result;
}

int CEmail::AttachData(CStream** stream)
{
    if (!stream || !*stream)
        return 0;
    std::unique_ptr<CStream> taken(*stream);
    *stream = nullptr;
    MessageFileHeader header;
    if (!IsWholeMessageFile(*taken, header) || taken->Seek(kMessageFileHeaderSize) != kStreamOk)
        return 0;
    return AttachSource(taken, header.contentLength) == kEmailOk ? 1 : 0;
}

int CEmail::LoadWithEnvelope(std::unique_ptr<CStream>& stream)
{
    if (!stream)
        return 0;
    std::unique_ptr<CStream> taken = std::move(stream);
    MessageFileHeader header;
    if (!IsWholeMessageFile(*taken, header))
        return 0;
    CStr envelope;
    if (taken->Seek(header.envelopeOffset) != kStreamOk)
        return 0;
    taken->ReadRest(&envelope);
    if (taken->Seek(kMessageFileHeaderSize) != kStreamOk || AttachSource(taken, header.contentLength) != kEmailOk)
        return 0;
    envelopeDamaged = false;
    if (envelope.length > 0) {
        CXMLDocument document;
        // A failed recipient's error attribute counts even when empty.
        document.keepEmptyAttributes = 1;
        if (document.Parse(envelope.length, envelope.data, nullptr) == kXMLParsed && document.root)
            ReadEnvelope(document.root);
        else
            envelopeDamaged = true;
    }
    if (uniqueId_.length <= 0)
        MakeUniqueIdFromAddresses();
    SetModified(0);
    return 1;
}

int CEmail::Load(CStream** stream)
{
    if (!stream)
        return 0;
    std::unique_ptr<CStream> taken(*stream);
    *stream = nullptr;
    return LoadWithEnvelope(taken);
}

void CEmail::MakeUniqueIdFromAddresses()
{
    const char* address = nullptr;
    for (const CEmailAddress* candidate : {GetFrom(), sender_.get(), GetTo(0)})
        if (!address && candidate && candidate->length > 0)
            address = candidate->data;
    char time[32];
    std::snprintf(time, sizeof time, "%x", static_cast<unsigned>(GetTimeCached()));
    std::string id = std::string(address ? address : "") + time;
    ReplaceIdChars(id);
    SetUID(id.c_str());
}

void CEmail::ReadEnvelope(CXMLElement* root)
{
    if (!root)
        return;
    if (const char* uid = root->GetChildText("uid"))
        SetUID(uid);
    if (const char* mid = root->GetChildText("mid"))
        SetMessageID(mid);
    if (const char* helo = root->GetChildText("helo"))
        helo_.Set(static_cast<int32_t>(std::strlen(helo)), helo);
    if (const char* ip = root->GetChildText("clientip"))
        clientIP.Set(static_cast<int32_t>(std::strlen(ip)), ip);
    ReadMimeState(*this, *root);
    if (const char* text = root->GetChildText("sender"))
        SetSender(text);
    if (const char* text = root->GetChildText("from"))
        SetFrom(text);
    if (const char* text = root->GetChildText("returnpath"))
        SetReturnPath(text);
    if (const int64_t date = ParseSigned(root->GetChildText("date")); date > 0 && date != date_) {
        date_ = date;
        dateChanged_ = true;
    }
    if (const int64_t received = ParseSigned(root->GetChildText("recvdate")); received > 0)
        receivedTime_ = received;
    if (CXMLElement* subject = root->FindChild("subject")) {
        const char* pointer = subject->GetAttribute("pointer");
        const char* length = subject->GetAttribute("length");
        if (pointer && length) {
            ParseHeaderBlock();
            const int64_t at = ParseSigned(pointer);
            const int64_t size = ParseSigned(length);
            if (headerLines && headerLines->data && at >= 0 && size >= 0 && at <= headerLines->length &&
                size <= headerLines->length - at) {
                headerLines->data[at + size] = 0;
                subject_ = std::make_unique<CMimeValue>();
                subject_->SetView(headerLines->data + at, static_cast<int32_t>(size));
                subjectRead_ = true;
            }
        } else {
            SetSubjectValue(subject->data ? subject->data : "");
        }
    }
    if (const char* text = root->GetChildText("replyto"))
        SetReplyTo(text);
    // An empty element stands for a list edited down to nothing.
    for (CXMLElement* to = root->FindChild("to"); to; to = to->Next("to")) {
        if (!to_)
            to_ = std::make_unique<CEmailAddressList>();
        AddToText(to->data);
        toChanged_ = true;
    }
    for (CXMLElement* cc = root->FindChild("cc"); cc; cc = cc->Next("cc")) {
        if (!cc_)
            cc_ = std::make_unique<CEmailAddressList>();
        AddCcText(cc->data);
        ccChanged_ = true;
    }
    for (CXMLElement* rcpt = root->FindChild("rcptto"); rcpt; rcpt = rcpt->Next("rcptto"))
        AddRecipient(rcpt->data);
    SortRecipientsByDomain();
    if (const char* type = root->GetChildText("emailtype"))
        emailType = ParseLongGrouped(type);
    if (const char* bits = root->GetChildText("emaildir"))
        direction = ParseLongGrouped(bits);
    if (uniqueId_.length <= 0)
        MakeUniqueIdFromAddresses();
    for (CXMLElement* meta = root->FindChild("meta"); meta; meta = meta->Next("meta"))
        SetMeta(meta->GetAttribute("name"), meta->GetAttribute("value"));
}
