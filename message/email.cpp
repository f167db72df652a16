// The e-mail message: creation, the data source, the unique id, the
// envelope edits that touch header fields, and what passes on to the
// message file form and the header block writer.
#include "message/email.h"

#include "foundation/containers/sz_list.h"
#include "foundation/files/file_data.h"
#include "foundation/files/mem_stream.h"
#include "foundation/time/time_clock.h"
#include "message/document_store.h"
#include "message/email_file.h"
#include "message/email_header_writer.h"
#include "message/message_file_header.h"
#include "message/mime_writer.h"

#include <cinttypes>
#include <cstdio>
#include <random>

namespace {

uint32_t EmailRandom()
{
    // Each thread seeds and keeps its own generator, so no lock is needed.
    static thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<uint32_t>(generator());
}

// Points every part of the tree at source, keeping what was parsed.
void RebindSource(CMimePart& part, CStream* source)
{
    part.source = source;
    for (int32_t i = 0; i < part.children.Count(); ++i)
        RebindSource(*part.children.At(i), source);
}

}  // namespace

std::string MakeMessageID(const char* domain, int64_t time)
{
    if (time == 0)
        time = GetTimeCached();
    char text[64];
    std::snprintf(text, sizeof text, "%x%x@", static_cast<unsigned>(time), EmailRandom());
    std::string id = text;
    if (domain && *domain) {
        id += domain;
    } else {
        // Without a domain a second random number stands after the "@", so the id has a right-hand
        // side in either case.
        std::snprintf(text, sizeof text, "%x", EmailRandom());
        id += text;
    }
    return id;
}

void ReplaceIdChars(std::string& text)
{
    static constexpr char kIdChars[] = "@:!<>/\\|$%^&*()}{][;'~#,.?\"\xA3";
    // The test for NUL is needed because strchr also finds the terminator of kIdChars, which would
    // turn a zero byte into an underscore.
    for (char& c : text)
        if (c && std::strchr(kIdChars, c))
            c = '_';
}

CEmail::CEmail() = default;

CEmail::~CEmail()
{
    // The parts point at the data source; they go first.
    reader_.reset();
    children.Clear();
    // The children are gone by now, so this clears just the message's own pointer to the source.
    RebindSource(*this, nullptr);
}

void CEmail::SetUID(const char* text)
{
    SetModified(1);
    uniqueId_.Set(text ? static_cast<int32_t>(std::strlen(text)) : 0, text);
}

int CEmail::Create(CDocumentStore* store, const char* domain, int64_t time)
{
    if (time == 0)
        time = GetTimeCached();
    char id[32];
    std::snprintf(id, sizeof id, "%x%x", static_cast<unsigned>(time), EmailRandom());
    // The id must be set before the stream is made, since the store creates its file under it.
    SetUID(id);
    const std::string messageId = MakeMessageID(domain, time);
    messageIdField.Assign(messageId);
    std::unique_ptr<CStream> stream;
    if (store)
        stream = store->CreateFile(std::string(kEmailTypeTag).c_str(), uniqueId_.data);
    // Without a store, or when its file cannot be created, the message lives in memory. The header
    // written here matches the one CreateFile has already put in its file, so AttachStream can
    // treat both alike.
    if (!stream) {
        auto memory = std::make_unique<CMemStream>();
        WriteMessageFileHeader(*memory, kEmailTypeTag, -1);
        stream = std::move(memory);
    }
    contentWrite = 1;
    if (AttachStream(stream) != kEmailOk)
        return kEmailNoData;
    bodyPosition = -1;
    if (time != date_) {
        date_ = time;
        dateChanged_ = true;
    }
    return kEmailOk;
}

int CEmail::AttachStream(std::unique_ptr<CStream>& stream)
{
    if (!stream)
        return kEmailNoStream;
    // Replaces the placeholder length by the bytes that follow the header, 0 for a file just
    // created, and leaves the stream at the first byte of the message, where AttachSource expects
    // it.
    if (stream->WriteLengthField(kMessageFileLengthOffset, stream->GetSize() - kMessageFileHeaderSize) != kStreamOk ||
        stream->Seek(kMessageFileHeaderSize) != kStreamOk)
        return kEmailNoData;
    return AttachSource(stream, -1);
}

int CEmail::AttachSource(std::unique_ptr<CStream>& stream, int32_t length)
{
    if (!stream)
        return kEmailNoStream;
    std::unique_ptr<CStream> taken = std::move(stream);
    // The current position becomes offset 0 of the source: with a start of 100 and a position of
    // 20 the new start is 120. The caller must therefore have moved the stream to the message's
    // first byte.
    taken->SetStart(taken->startOffset + taken->Tell());
    const int32_t size = taken->GetSize();
    // Never further than the stream reaches.
    if (length < 0 || length > size)
        length = size;
    if (length > 0) {
        int32_t available = 0;
        // A trial read before anything is replaced: when it fails, the message keeps its old
        // source and parts, though the stream handed in is used up.
        if (!taken->GetRange(0, std::min(length, kEmailCopyPiece), &available) || available <= 0)
            return kEmailNoData;
    }
    // The same bytes in another place (a moved file): whatever was parsed
    // from them or added to the message in memory stays, parts restored
    // from the envelope of a message that has no raw bytes of its own too.
    const bool sameMessage =
        rawSegment && rawSegment->IsRange() && rawSegment->position == 0 && rawSegment->length == length;
    // The old source lives until the method returns, because the parts still point at it until
    // they are rebound or cleared below.
    std::unique_ptr<CStream> old = std::move(dataSource);
    dataSource = std::move(taken);
    // A read in progress belongs to the old source, so the next ReadChunk starts from the
    // beginning.
    reader_.reset();
    if (sameMessage) {
        RebindSource(*this, dataSource.get());
        return kEmailOk;
    }
    children.Clear();
    RebindSource(*this, nullptr);
    SetSource(dataSource.get(), 0, length);
    // Trace values read from the old header no longer apply to the new source.
    traceFields.ForgetReadValues();
    return kEmailOk;
}

void CEmail::DropSource()
{
    reader_.reset();
    // The parts stay, but their pointers are cleared before the stream is closed and destroyed, so
    // none is left dangling.
    RebindSource(*this, nullptr);
    if (dataSource)
        dataSource->Close();
    dataSource.reset();
}

void CEmail::MakeUniqueIdFromAddresses()
{
    const char* address = nullptr;
    // The first address that is not empty wins, in the order From, envelope sender, first To. With
    // none of them the id is the time alone.
    for (const CEmailAddress* candidate : {fromField.Get(), envelope.GetSender(), toField.Get(0)})
        if (!address && candidate && candidate->length > 0)
            address = candidate->data;
    char time[32];
    std::snprintf(time, sizeof time, "%x", static_cast<unsigned>(GetTimeCached()));
    std::string id = std::string(address ? address : "") + time;
    ReplaceIdChars(id);
    SetUID(id.c_str());
}

void CEmail::ReplaceSender(const char* text)
{
    if (const CEmailAddress* sender = envelope.GetSender()) {
        CEmailAddress* from = fromField.Get();
        // An empty From takes over the old envelope sender, and so does a Reply-To without an
        // address, so the author stays visible once the envelope names another sender. This has to
        // come before SetSender overwrites the old one.
        if (!from || from->length == 0) {
            const std::string old = sender->GetAddress() ? sender->GetAddress() : "";
            SetFrom(old.c_str());
            if (!replyToField.GetAddress())
                replyToField.Set(old.c_str());
        }
    }
    SetSender(text);
}

void CEmail::AddRecipients(std::unique_ptr<CSZList> list)
{
    if (list)
        envelope.AddRecipients(*list);
    // The message is marked modified even when no list was given; a given list is freed on return.
    SetModified(1);
}

std::unique_ptr<CStr> CEmail::GetSummary()
{
    auto out = std::make_unique<CStr>("Subject: ");
    out->AppendSz(subjectField.GetText(nullptr));
    out->AppendSz("\r\nFrom: ");
    envelope.AppendUnwrappedSender(*out);
    out->AppendSz("\r\nTo: ");
    envelope.AppendRecipients(*out);
    out->AppendSz("\r\n\r\n");
    return out;
}

std::unique_ptr<CStr> CEmail::ReadChunk()
{
    // The writer is kept between calls and holds the reading position; a null chunk marks the end.
    // ResetRead discards it, and the next call begins again.
    if (!reader_)
        reader_ = std::make_unique<CMimeWriter>(*this);
    return reader_->NextChunk();
}

void CEmail::ResetRead()
{
    reader_.reset();
}

bool CEmail::HeaderNeedsRewrite()
{
    // The header is rewritten when either the e-mail's own fields or the underlying MIME message
    // ask for it.
    return CEmailHeaderWriter(*this).NeedsRewrite() || CMimeMessage::HeaderNeedsRewrite();
}

void CEmail::AppendHeaderBlock(CStr& out)
{
    CEmailHeaderWriter(*this).Append(out);
}

int CEmail::WriteEnvelope(CStream* stream)
{
    return CEmailFile(*this).WriteEnvelope(stream);
}

void CEmail::ReadEnvelope(CXMLElement* root)
{
    CEmailFile(*this).ReadEnvelope(root);
}

int CEmail::SaveToSource()
{
    return CEmailFile(*this).SaveToSource();
}

int CEmail::WriteTo(CStream* stream, int32_t maxLength)
{
    return CEmailFile(*this).WriteTo(stream, maxLength);
}

int CEmail::AttachData(CStream** stream)
{
    return CEmailFile(*this).AttachData(stream);
}

int CEmail::Load(CStream** stream)
{
    if (!stream)
        return 0;
    // Ownership is taken at once and the caller's pointer cleared, so the caller must not delete
    // the stream, whatever the result. What Load leaves in taken is freed on return.
    std::unique_ptr<CStream> taken(*stream);
    *stream = nullptr;
    return CEmailFile(*this).Load(taken);
}

int CEmail::ReleaseData()
{
    DropSource();
    return 1;
}

int CEmail::SaveAs(const char* path)
{
    if (!path || !*path)
        return 0;
    // Chunks already read would otherwise be absent from the file. It also ends a read the caller
    // had in progress.
    ResetRead();
    CStr all;
    while (std::unique_ptr<CStr> chunk = ReadChunk())
        all.AppendRaw(chunk->length, chunk->data);
    // An empty message creates no file and gives 0, as does a write that falls short.
    return all.length > 0 && WriteFileData(path, all.length, all.data) == all.length ? 1 : 0;
}

int ExtractEmail(CMimePart& part, CDocumentStore* store, const char* uniqueId, std::unique_ptr<CEmail>* email)
{
    if (!store || !email || !uniqueId || !*uniqueId)
        return kExtractBadArgument;
    if (!part.contentType.IsAttachedEmail())
        return kExtractNotEmail;
    std::unique_ptr<CStream> stream = store->CreateFile(std::string(kEmailTypeTag).c_str(), uniqueId);
    if (!stream)
        return kExtractNoFile;
    std::unique_ptr<CStr> first = part.GetContent(0, 65536);
    if (!first || first->length <= 0) {
        // The file was created before the content was known to exist, so it is removed again.
        stream->Delete();
        return kExtractNoContent;
    }
    // The content begins with the line breaks that end the part's header
    // block: the one after its last field and the empty line.
    int32_t skip = 0;
    for (int breaks = 0; breaks < 2; ++breaks) {
        // Each round skips at most one CR and one LF, so "\r\n\r\n" loses four bytes and "\n\n"
        // two. Further empty lines belong to the attached message and stay.
        if (skip < first->length && first->data[skip] == '\r')
            ++skip;
        if (skip < first->length && first->data[skip] == '\n')
            ++skip;
    }
    stream->Write(first->length - skip, first->data + skip);
    // Goes on where the first piece ended, until a piece is missing or empty.
    for (int32_t offset = first->length;; offset += 65536) {
        std::unique_ptr<CStr> piece = part.GetContent(offset, 65536);
        if (!piece || piece->length <= 0)
            break;
        stream->Write(piece->length, piece->data);
    }
    auto extracted = std::make_unique<CEmail>();
    extracted->SetUID(uniqueId);
    // Only now is the length of the copied bytes known, and AttachStream writes it over the
    // placeholder. The caller's pointer is set after this succeeds, so a failure leaves it
    // untouched.
    if (extracted->AttachStream(stream) != kEmailOk)
        return kExtractNoFile;
    extracted->SetModified(1);
    *email = std::move(extracted);
    return kExtractOk;
}
