// Maildir message envelopes and line ends.
#include "archive/readers/maildir_envelope.h"

#include "foundation/text/string_trim.h"

#include <cstring>
#include <strings.h>

namespace {

// The value up to its first CR, trimmed.
std::string TrimmedFieldValue(std::string_view value)
{
    // Without a CR, find gives npos and substr takes the whole value.
    return std::string(TrimmedView(value.substr(0, value.find('\r'))));
}

// The value of line when it is the field name (with its colon), else false.
bool HeaderFieldValue(std::string_view line, std::string_view name, std::string_view& value)
{
    // The length is tested first because line is a view into a larger text: a comparison past its
    // end would read into the following line or beyond the buffer.
    if (line.size() < name.size() || strncasecmp(line.data(), name.data(), name.size()) != 0)
        return false;
    value = line.substr(name.size());
    return true;
}

}  // namespace

MailDirEnvelope ScanEnvelopeHeader(std::string_view text, std::initializer_list<std::string_view> senderFields,
                                   std::initializer_list<std::string_view> recipientFields)
{
    MailDirEnvelope envelope;
    // A smaller rank is a better field. Each loop below tries only ranks under the current one, so
    // a repeat of the same field or a later choice cannot replace a value. With the maildir
    // fields, X-Original-To: sets rank 1, a following Delivered-To: replaces it with rank 0, and a
    // second Delivered-To: is no longer tested.
    size_t senderRank = senderFields.size();        // the place of the field the sender came from
    size_t recipientRank = recipientFields.size();  // the same for the recipients
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without LF runs to the end of the text; start then passes the end and the
        // loop stops.
        end = end == std::string_view::npos ? text.size() : end;
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            break;
        std::string_view value;
        for (size_t rank = 0; rank < senderRank; ++rank)
            if (HeaderFieldValue(line, senderFields.begin()[rank], value)) {
                envelope.sender = TrimmedFieldValue(value);
                senderRank = rank;
                break;
            }
        for (size_t rank = 0; rank < recipientRank; ++rank)
            if (HeaderFieldValue(line, recipientFields.begin()[rank], value)) {
                envelope.recipients = TrimmedFieldValue(value);
                recipientRank = rank;
                break;
            }
        start = end + 1;
    }
    return envelope;
}

MailDirEnvelope ScanMailDirEnvelope(std::string_view text)
{
    return ScanEnvelopeHeader(text, {"Return-Path:"}, {"Delivered-To:", "X-Original-To:", "X-Rcpt-To:"});
}

void AppendCRLFLines(std::string_view data, char previous, CStr& out)
{
    // Start of the bytes not copied yet. A LF that already has its CR stays inside the run, so
    // text with CR LF throughout is copied in one piece. For "a\nb\r\nc" the LF at 1 writes "a"
    // and CR LF and moves this to 2; the LF at 4 is left alone, and the tail "b\r\nc" is copied at
    // the end.
    size_t from = 0;
    for (const char* at = static_cast<const char*>(std::memchr(data.data(), '\n', data.size())); at;) {
        const size_t offset = static_cast<size_t>(at - data.data());
        // The first byte has no neighbour in data, so the caller's previous decides for it; this
        // keeps a CR LF split between two calls from gaining a second CR.
        const char before = offset == 0 ? previous : data[offset - 1];
        if (before != '\r') {
            out.AppendRaw(static_cast<int32_t>(offset - from), data.data() + from);
            out.AppendRaw(2, "\r\n");
            from = offset + 1;
        }
        at = offset + 1 < data.size()
                 ? static_cast<const char*>(std::memchr(data.data() + offset + 1, '\n', data.size() - offset - 1))
                 : nullptr;
    }
    out.AppendRaw(static_cast<int32_t>(data.size() - from), data.data() + from);
}
