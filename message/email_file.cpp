// The e-mail's message file: the file header and raw message, the envelope
// XML that follows them, and loading both back.
#include "message/email_file.h"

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

// Null and empty texts write nothing, so callers may pass an absent value as it is.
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
    // A short or unreadable stream becomes a shorter or empty view, never a null one, and
    // ReadMessageFileHeader gives the verdict on it.
    const std::string_view view(bytes ? bytes : "", bytes ? static_cast<size_t>(available) : 0);
    return ReadMessageFileHeader(view, stream.GetSize(), header);
}

// A message file whose content is complete: not cut inside the raw
// message and not still being written.
bool IsWholeMessageFile(CStream& stream, MessageFileHeader& header)
{
    return ReadHeaderOf(stream, header) == kMessageFileOk && !header.placeholder;
}

// Absent text and text without a leading number both give 0, which ReadEnvelope takes as "not
// given" for the two dates.
int64_t ParseSigned(const char* text)
{
    return text ? std::strtoll(text, nullptr, 10) : 0;
}

void WriteAddressElement(CStream* stream, const char* name, const CEmailAddress* address)
{
    if (!address)
        return;
    WriteText(stream, std::string("<") + name + ">");
    const char* display = address->GetRawDisplayName();
    CStr quoted;
    // A display name that merely repeats the address is left out, so the element then holds the
    // bare address.
    if (display && *display && !(address->data && std::strcmp(display, address->data) == 0))
        QuoteDisplayName(display, quoted);
    // With both parts present the address comes first, in angle brackets, then the quoted name.
    // The brackets are written as entities because they are text inside the element; the parts
    // themselves go through the escaper.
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

}  // namespace

// Writes the file up to the opening part of the envelope and leaves the root element open:
// WriteEnvelope has to add the middle and WriteEnvelopeEnd the closing tag. With contentWrite set,
// the file header and the raw message are written from the start. Otherwise a nonzero rewrite
// keeps the stored message and cuts the file where the old envelope began, and a zero rewrite
// writes at the stream's current position.
int CEmailFile::WriteData(CStream* stream, int32_t maxLength, int rewrite)
{
    if (!stream)
        return 0;
    CEmail& email = email_;
    if (email.contentWrite) {
        const int32_t size = email.GetSize();
        const bool cut = maxLength != -1 && maxLength >= 0 && maxLength < size;
        const int32_t copied = cut ? maxLength : size;
        // The length in the file header includes the note added to a cut message, so that the
        // envelope is found right behind it. For a size of 5000 and a maxLength of 1000, it is
        // 1000 plus the note's size; a maxLength of -1 sets no limit.
        const int32_t length = copied + (cut ? static_cast<int32_t>(kTruncatedContentNote.size()) : 0);
        if (stream->Seek(0) != kStreamOk || WriteMessageFileHeader(*stream, kEmailTypeTag, length) != kStreamOk)
            return 0;
        for (int32_t offset = 0; offset < copied;) {
            const int32_t want = std::min(kEmailCopyPiece, copied - offset);
            int32_t available = 0;
            const char* bytes = email.source ? email.source->GetRange(offset, want, &available) : nullptr;
            // A raw message that cannot be read whole is not written as whole.
            if (!bytes || available <= 0)
                return 0;
            // GetRange may give fewer bytes than asked for, and the loop then goes on from there.
            // It may also report more, and without the minimum those would be written past the
            // announced length.
            const int32_t count = std::min(available, want);
            if (stream->Write(count, bytes) != kStreamOk)
                return 0;
            offset += count;
        }
        if (cut && !WriteText(stream, std::string(kTruncatedContentNote)))
            return 0;
        // Cleared only after the whole message has been written, so that after a failure the next
        // call writes the content again.
        email.contentWrite = 0;
    } else if (rewrite) {
        MessageFileHeader header;
        // The old envelope goes first: a stream in memory appends its writes.
        if (ReadHeaderOf(*stream, header) != kMessageFileOk ||
            stream->Truncate(stream->startOffset + header.envelopeOffset) != kStreamOk ||
            stream->Seek(header.envelopeOffset) != kStreamOk)
            return 0;
    }
    WriteText(stream, "<twkml><type>email</type>");
    WriteXMLTextElement(stream, "uid", email.uniqueId_.data, kXmlElementEscape);
    // An unchanged message ID is not saved, since the raw header still carries it.
    if (email.messageIdField.Changed())
        WriteXMLTextElement(stream, "mid", email.messageIdField.Value(), kXmlElementEscape);
    WriteXMLTextElement(stream, "helo", email.envelope.GetHelo(), kXmlElementEscape);
    WriteXMLTextElement(stream, "clientip", email.clientIP.data, kXmlElementEscape);
    return 1;
}

void CEmailFile::WriteMimeStateElements(CStream* stream)
{
    CEmail& email = email_;
    // A message already parsed into children is saved in pieces: the children's states, then
    // payload, content and header. One without a parsed header block or without children goes
    // through WriteMimeState instead.
    if (email.headerBlock.lines && email.children.Count() > 0) {
        WriteMimeChildStates(email, *stream);
        WriteMimePayloadState(email, *stream);
        // A single part turned into a multipart: its body is the system's.
        WriteMimeContentState(email, *stream);
        WriteMimeHeaderState(email, *stream);
        return;
    }
    WriteMimeState(email, *stream);
}

// Writes the middle of the envelope, between WriteData and WriteEnvelopeEnd. To, Cc, From and the
// date are saved only when changed, because the raw header already gives the rest; the envelope
// sender and recipients have no such source and are written whenever they are there.
int CEmailFile::WriteEnvelope(CStream* stream)
{
    if (!stream)
        return 0;
    CEmail& email = email_;
    WriteMimeStateElements(stream);
    const CMimeValue* subject = email.subjectField.Value();
    if (subject && subject->GetData()) {
        const char* value = subject->GetData();
        const CTextBuffer* lines = email.headerBlock.lines.get();
        // A subject that still points into the header block is saved as its place there, not as
        // text. One that starts 120 bytes into the block and is 11 bytes long gets pointer 120 and
        // length 11, which ReadEnvelope turns back into a view. The range test keeps a view of
        // some other buffer from being saved as a meaningless offset.
        if (subject->IsView() && lines && lines->data && value >= lines->data &&
            value <= lines->data + lines->length)
            WriteText(stream, "<subject pointer=\"" + std::to_string(value - lines->data) + "\" length=\"" +
                                  std::to_string(std::strlen(value)) + "\"/>");
        else if (!*value)
            WriteText(stream, "<subject></subject>");
        else
            WriteXMLTextElement(stream, "subject", value, kXmlElementEscape);
    }
    WriteAddressElement(stream, "replyto", email.replyToField.Value());
    const CEmailAddressList* to = email.toField.List();
    const bool toChanged = email.toField.Changed();
    for (int32_t i = 0; toChanged && to && i < to->count; ++i)
        WriteAddressElement(stream, "to", to->items[i]);
    // A list edited down to nothing is saved as one empty element, so that
    // the raw line does not come back when the file is loaded again.
    if (toChanged && (!to || to->count == 0))
        WriteText(stream, "<to></to>");
    const CEmailAddressList* cc = email.ccField.List();
    const bool ccChanged = email.ccField.Changed();
    for (int32_t i = 0; ccChanged && cc && i < cc->count; ++i)
        WriteAddressElement(stream, "cc", cc->items[i]);
    if (ccChanged && (!cc || cc->count == 0))
        WriteText(stream, "<cc></cc>");
    if (email.fromField.Changed())
        WriteAddressElement(stream, "from", email.fromField.Value());
    WriteAddressElement(stream, "sender", email.envelope.GetSender());
    WriteXMLTextElement(stream, "returnpath", email.traceFields.GetReturnPath(), kXmlElementEscape);
    // GetDate also fills date_ from the header; dateChanged_ keeps such a merely cached date out
    // of the envelope.
    if (email.date_ != 0 && email.dateChanged_)
        WriteNumberElement(stream, "date", email.date_);
    if (email.envelope.GetReceivedTime() != 0)
        WriteNumberElement(stream, "recvdate", email.envelope.GetReceivedTime());
    for (const std::string& recipient : email.envelope.Recipients())
        WriteXMLTextElement(stream, 6, "rcptto", static_cast<int32_t>(recipient.size()), recipient.data(),
                            kXmlElementEscape);
    for (const CEmailMetaValues::MetaValue& entry : email.metaValues.Values()) {
        WriteText(stream, "<meta name=\"");
        WriteEscapedText(stream, entry.name.c_str());
        WriteText(stream, "\" value=\"");
        // An entry without a value is still written, with an empty value attribute.
        if (entry.value)
            WriteEscapedText(stream, entry.value->c_str());
        WriteText(stream, "\" />");
    }
    return 1;
}

int CEmailFile::WriteEnvelopeEnd(CStream* stream)
{
    if (!stream)
        return 0;
    WriteNumberElement(stream, "emailtype", email_.emailType);
    WriteNumberElement(stream, "emaildir", email_.direction);
    WriteText(stream, "</twkml>");
    return 1;
}

int CEmailFile::WriteTo(CStream* stream, int32_t maxLength)
{
    // The rewrite flag is 1 because the stream may already hold this message: when the content
    // need not be written, just the envelope is replaced.
    if (!stream || !email_.dataSource || !WriteData(stream, maxLength, 1))
        return 0;
    email_.WriteEnvelope(stream);
    WriteEnvelopeEnd(stream);
    // Nothing of an older, longer envelope may remain, and every byte must
    // have reached the stream.
    if (stream->Flush(1) != kStreamOk || stream->Truncate(-1) != kStreamOk)
        return 0;
    return 1;
}

// Replaces the envelope behind the message data in the e-mail's own source. The new envelope is
// built in memory first, so the source is not cut or written before the text is complete.
int CEmailFile::SaveToSource()
{
    CEmail& email = email_;
    email.ParseHeaderBlock();
    CMemStream envelope;
    WriteData(&envelope, -1, 0);
    email.WriteEnvelope(&envelope);
    WriteEnvelopeEnd(&envelope);
    int result = kEmailNoData;
    // An older envelope after the data goes first. A stream's size is never
    // below what its file holds, so a source no longer than the data (a
    // message just received) has nothing to cut.
    CStream* data = email.dataSource.get();
    const int32_t size = email.GetSize();
    const bool cut = data && data->GetSize() > size;
    // Truncate counts from the start of the underlying stream and Seek from startOffset: with a
    // startOffset of 100 and a size of 1000, the cut is at 1100 but the seek goes to 1000. A
    // failed cut or seek skips the write and leaves the result at kEmailNoData.
    if (data && (!cut || data->Truncate(data->startOffset + size) == kStreamOk) && data->Seek(size) == kStreamOk) {
        result = kEmailOk;
        for (int32_t offset = 0; offset < envelope.buffer.length && result == kEmailOk; offset += kEmailCopyPiece) {
            const int32_t count = std::min(kEmailCopyPiece, envelope.buffer.length - offset);
            if (data->Write(count, envelope.buffer.data + offset) != kStreamOk)
                result = kEmailNoData;
        }
        if (result == kEmailOk && data->Flush(1) != kStreamOk)
            result = kEmailNoData;
    }
    // The data is released after a failure as well as after a success.
    email.ReleaseData();
    return result;
}

int CEmailFile::AttachData(CStream** stream)
{
    if (!stream || !*stream)
        return 0;
    // The stream is owned from here on: the caller's pointer is cleared, and on the early return
    // below the stream is deleted with taken.
    std::unique_ptr<CStream> taken(*stream);
    *stream = nullptr;
    MessageFileHeader header;
    // The content begins right behind the file header, so the stream is placed there before
    // AttachSource gets it. An envelope in the file is not read here; Load does that.
    if (!IsWholeMessageFile(*taken, header) || taken->Seek(kMessageFileHeaderSize) != kStreamOk)
        return 0;
    return email_.AttachSource(taken, header.contentLength) == kEmailOk ? 1 : 0;
}

int CEmailFile::Load(std::unique_ptr<CStream>& stream)
{
    if (!stream)
        return 0;
    // The caller's pointer is empty from here on, also when loading fails.
    std::unique_ptr<CStream> taken = std::move(stream);
    MessageFileHeader header;
    if (!IsWholeMessageFile(*taken, header))
        return 0;
    CStr envelope;
    if (taken->Seek(header.envelopeOffset) != kStreamOk)
        return 0;
    // The envelope is read before AttachSource because the stream is handed over there. The seek
    // that follows moves back from the envelope to the first byte of the content.
    taken->ReadRest(&envelope);
    if (taken->Seek(kMessageFileHeaderSize) != kStreamOk || email_.AttachSource(taken, header.contentLength) != kEmailOk)
        return 0;
    email_.envelopeDamaged = false;
    // A file without an envelope is not damaged. An envelope that cannot be parsed just sets
    // envelopeDamaged: the message itself is attached and the load still succeeds.
    if (envelope.length > 0) {
        CXMLDocument document;
        // A failed recipient's error attribute counts even when empty.
        document.keepEmptyAttributes = 1;
        if (document.Parse(envelope.length, envelope.data, nullptr) == kXMLParsed && document.root)
            email_.ReadEnvelope(document.root);
        else
            email_.envelopeDamaged = true;
    }
    // Needed here too, since ReadEnvelope does not run for an absent or damaged envelope.
    if (email_.uniqueId_.length <= 0)
        email_.MakeUniqueIdFromAddresses();
    // Comes last, so that nothing restored above leaves a freshly loaded message marked as
    // modified.
    email_.SetModified(0);
    return 1;
}

// Puts the saved values back over what the raw header gives. An element that is absent leaves its
// value alone, which is how fields that WriteEnvelope skipped as unchanged keep coming from the
// header.
void CEmailFile::ReadEnvelope(CXMLElement* root)
{
    if (!root)
        return;
    CEmail& email = email_;
    if (const char* uid = root->GetChildText("uid"))
        email.SetUID(uid);
    if (const char* mid = root->GetChildText("mid"))
        email.messageIdField.Set(mid);
    if (const char* helo = root->GetChildText("helo"))
        email.envelope.SetHeloName(helo);
    if (const char* ip = root->GetChildText("clientip"))
        email.clientIP.Set(static_cast<int32_t>(std::strlen(ip)), ip);
    ReadMimeState(email, *root);
    if (const char* text = root->GetChildText("sender"))
        email.SetSender(text);
    if (const char* text = root->GetChildText("from"))
        email.SetFrom(text);
    // The path the header's own Return-Path: already gives is no change:
    // the header is written as it came, every Return-Path: line kept.
    if (const char* text = root->GetChildText("returnpath")) {
        const char* inHeader = email.traceFields.GetReturnPath();
        if (!inHeader || std::strcmp(inHeader, text) != 0)
            email.traceFields.SetReturnPath(text);
    }
    // Only a positive date that differs from the known one counts as a change; dateChanged_ then
    // makes the next save write it again.
    if (const int64_t date = ParseSigned(root->GetChildText("date")); date > 0 && date != email.date_) {
        email.date_ = date;
        email.dateChanged_ = true;
    }
    if (const int64_t received = ParseSigned(root->GetChildText("recvdate")); received > 0)
        email.envelope.SetReceivedTime(received);
    if (CXMLElement* subject = root->FindChild("subject")) {
        const char* pointer = subject->GetAttribute("pointer");
        const char* length = subject->GetAttribute("length");
        if (pointer && length) {
            // The saved offset counts from the start of the header block's text, so the block has
            // to be parsed before the view can be restored.
            email.ParseHeaderBlock();
            const int64_t at = ParseSigned(pointer);
            const int64_t size = ParseSigned(length);
            CTextBuffer* lines = email.headerBlock.lines.get();
            // Subtracting instead of adding at and size keeps huge numbers from overflowing. In a
            // block of 500 bytes, a subject at 480 with length 30 fails, as 30 is more than the 20
            // left, and the subject is not restored.
            if (lines && lines->data && at >= 0 && size >= 0 && at <= lines->length && size <= lines->length - at)
                email.subjectField.RestoreView(lines->data + at, static_cast<int32_t>(size));
        } else {
            // Null data becomes an empty text, so a subject saved as empty comes back as empty.
            email.subjectField.SetValue(subject->data ? subject->data : "");
        }
    }
    if (const char* text = root->GetChildText("replyto"))
        email.replyToField.Set(text);
    // An empty element stands for a list edited down to nothing.
    for (CXMLElement* to = root->FindChild("to"); to; to = to->Next("to"))
        email.toField.Restore(to->data);
    for (CXMLElement* cc = root->FindChild("cc"); cc; cc = cc->Next("cc"))
        email.ccField.Restore(cc->data);
    for (CXMLElement* rcpt = root->FindChild("rcptto"); rcpt; rcpt = rcpt->Next("rcptto"))
        email.envelope.AddRecipient(rcpt->data);
    // Runs once all recipients are in, so their order afterwards is by domain and not the order in
    // the file.
    email.envelope.SortRecipientsByDomain();
    if (const char* type = root->GetChildText("emailtype"))
        email.emailType = ParseLongGrouped(type);
    if (const char* bits = root->GetChildText("emaildir"))
        email.direction = ParseLongGrouped(bits);
    // Stands after the sender, the address fields and the recipients have been restored, so that
    // an ID made here can draw on them.
    if (email.uniqueId_.length <= 0)
        email.MakeUniqueIdFromAddresses();
    for (CXMLElement* meta = root->FindChild("meta"); meta; meta = meta->Next("meta"))
        email.SetMeta(meta->GetAttribute("name"), meta->GetAttribute("value"));
}
