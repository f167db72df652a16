// Importing a plain RFC 822 message: the envelope rebuilt from its headers
// and a unique id that stays recognisable for the same message.
#include "message/email.h"

#include "foundation/codecs/base64.h"
#include "foundation/text/ascii_case.h"
#include "foundation/files/file_info.h"
#include "foundation/files/file_stream.h"
#include "foundation/files/mem_stream.h"
#include "foundation/text/string_trim.h"
#include "foundation/text/text_buffer.h"
#include "foundation/time/time_clock.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace {

// Process-wide: names made by all threads must differ; atomic.
std::atomic<int32_t> g_importCounter{0};

std::string Hex(int64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
    return text;
}

// Reads the stream from start to its end in large pieces, handing each to
// piece with the byte before it (0 at the start). False when a read fails.
template <class Piece>
bool ReadPieces(CStream& stream, int32_t start, Piece&& piece)
{
    constexpr int32_t kReadPiece = 1 << 20;
    if (stream.Seek(start) != kStreamOk)
        return false;
    char previous = 0;
    for (;;) {
        CStr* window = nullptr;
        const int result = stream.ReadWindow(kReadPiece, &window);
        if (result == kStreamNoData || (result == kStreamOk && (!window || window->length <= 0)))
            return true;
        if (result != kStreamOk)
            return false;
        piece(std::string_view(window->data, static_cast<size_t>(window->length)), previous);
        previous = window->data[window->length - 1];
    }
}

// Calls line for each LF of text that no CR stands before, with its offset.
template <class Line>
void ForEachBareLF(std::string_view text, char previous, Line&& line)
{
    const char* const first = text.data();
    const char* const end = first + text.size();
    for (auto* at = static_cast<const char*>(std::memchr(first, '\n', text.size())); at;
         at = static_cast<const char*>(std::memchr(at + 1, '\n', static_cast<size_t>(end - at - 1))))
        if ((at == first ? previous : at[-1]) != '\r')
            line(static_cast<size_t>(at - first));
}

// Files on this system end their lines with LF alone, where mail on the wire
// has CR LF: a message whose lines end so gets CR LF before each bare LF,
// as a mail server gives it on receipt, in a stream of its own. A message
// already in CR LF form keeps its stream (and nothing changes when it is
// imported again). The file is read twice in pieces, to count and to
// convert, so that only the converted message is held whole.
void UseCRLFLines(std::unique_ptr<CStream>& stream)
{
    if (!stream)
        return;
    const int32_t start = stream->Tell();
    int64_t size = 0;
    int64_t bare = 0;
    const bool read = ReadPieces(*stream, start, [&](std::string_view text, char previous) {
        size += static_cast<int64_t>(text.size());
        ForEachBareLF(text, previous, [&bare](size_t) { ++bare; });
    });
    if (!read || bare == 0 || size + bare > std::numeric_limits<int32_t>::max() - 16) {
        stream->Seek(start);
        return;
    }
    auto converted = std::make_unique<CMemStream>();
    CStr& out = converted->buffer;
    if (!out.GrowFor(static_cast<int32_t>(size + bare))) {
        stream->Seek(start);
        return;
    }
    const bool copied = ReadPieces(*stream, start, [&out](std::string_view text, char previous) {
        size_t from = 0;
        ForEachBareLF(text, previous, [&](size_t at) {
            out.AppendRaw(static_cast<int32_t>(at - from), text.data() + from);
            out.AppendRaw(2, "\r\n");
            from = at + 1;
        });
        out.AppendRaw(static_cast<int32_t>(text.size() - from), text.data() + from);
    });
    if (!copied) {
        stream->Seek(start);
        return;
    }
    stream = std::move(converted);
}

}  // namespace

int CEmail::ImportRaw(int64_t modifiedTime, int64_t size, std::unique_ptr<CStream>& stream)
{
    const std::string stamp = Hex(modifiedTime % 65535) + Hex(size % 65535);
    contentWrite = 1;
    UseCRLFLines(stream);
    AttachSource(stream, -1);
    ParseHeaderBlock();

    // The unique id from the Message-ID, or else the References.
    const char* idLine = headerBlock.Line("Message-ID:", 11);
    if (!idLine)
        idLine = headerBlock.Line("References:", 11);
    if (idLine) {
        std::string text = idLine + 11;
        if (const size_t envelope = text.find("<twkml>"); envelope != std::string::npos)
            text.resize(envelope);
        // Blanks, double quotes, angle brackets, CR, LF and TAB go from both ends.
        std::string id(TrimmedView(stamp + text, " \"<>\r\n\t"));
        if (id.size() > 80)
            id.resize(80);
        ReplaceIdChars(id);
        SetUID(id.c_str());
    }

    if (const char* senderLine = headerBlock.Line("X-Sender:", 9))
        SetSender(senderLine + 9);
    else if (const char* fromLine = headerBlock.Line("From:", 5))
        SetSender(fromLine + 5);
    envelope.SetReceivedTime(GetTimeCached());

    for (int32_t i = 0; headerBlock.lines && i < headerBlock.lines->count; ++i) {
        const char* line = headerBlock.lines->items[i];
        std::string text;
        if (AsciiStartsWithNoCase(line, "Received:", 9)) {
            const char* found = std::strstr(line + 9, "for ");
            if (!found)
                continue;
            text.assign(found + 4, std::strcspn(found + 4, " \r\n\t;"));
            if (!IsValidAddressText(text, false))
                continue;
        } else {
            size_t nameLength = 0;
            if (AsciiStartsWithNoCase(line, "X-Apparently-To:", 16))
                nameLength = 16;
            else if (AsciiStartsWithNoCase(line, "Delivered-To:", 13))
                nameLength = 13;
            else
                continue;
            // The name and one further character.
            const char* value = line + nameLength;
            if (*value)
                ++value;
            if (!*value)
                continue;
            if (AsciiEqualNoCase(value, "sfkolm-", 7) && std::strlen(value) >= 7)
                value += 7;
            text = value;
        }
        CEmailAddress address(text.c_str(), nullptr);
        envelope.AddRecipient(address.GetAddress());
        SetModified(1);
    }
    SetModified(1);

    if (uniqueId_.length <= 0) {
        std::string id = Hex(modifiedTime % 65535) + "." + Hex(size % 65535);
        const char* address = fromField.GetAddress();
        if (!address || !*address)
            address = toField.GetCount() > 0 && toField.Get(0) ? toField.Get(0)->GetAddress() : nullptr;
        if (address)
            id += address;
        ReplaceIdChars(id);
        SetUID(id.c_str());
    }

    // Unique within the process and safe as a file name.
    std::string base = uniqueId_.data ? uniqueId_.data : "";
    if (base.size() > 64)
        base.resize(64);
    base += std::to_string(g_importCounter.fetch_add(1)) + std::to_string(GetTimeCached());
    CStr encoded;
    Base64Encode(base, encoded, 1);
    encoded.SanitizeFileName(1, 1);
    SetUID(encoded.data);

    subjectField.Get();
    if (envelope.GetRecipientCount() == 0) {
        for (int32_t i = 0; i < toField.GetCount(); ++i)
            if (const char* text = toField.Get(i) ? toField.Get(i)->GetAddress() : nullptr; text && *text) {
                envelope.AddRecipient(text);
                SetModified(1);
            }
        for (int32_t i = 0; i < ccField.GetCount(); ++i)
            if (const char* text = ccField.Get(i) ? ccField.Get(i)->GetAddress() : nullptr; text && *text) {
                envelope.AddRecipient(text);
                SetModified(1);
            }
    }
    SetMeta("trust", "untrusted");
    return 1;
}

int CEmail::AttachFile(std::unique_ptr<CStream>& file)
{
    // Any stream is handed in; only a file is imported, from its path.
    auto* fileStream = dynamic_cast<CFileStream*>(file.get());
    if (!fileStream) {
        std::unique_ptr<CStream> none;
        file.reset();
        return ImportRaw(0, 0, none);
    }
    const char* path = fileStream->path.data;
    return ImportRaw(GetFileModifiedTime(path), GetFileLength(path), file);
}
