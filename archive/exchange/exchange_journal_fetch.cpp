/*
 * Sorts a message by its first block: skip it, copy it whole, or unwrap it as a journal report.
 * Unwrapping walks from boundary to boundary with ReadStreamUntil, and the buffer carries over
 * what was read past each marker, so stream and buffer must be used together. The envelope part is
 * cut out on the way and parsed only once the journaled message has been written.
 */
#include "archive/exchange/exchange_journal_fetch.h"

#include "foundation/files/stream.h"
#include "foundation/text/search.h"
#include "foundation/text/string_replace.h"
#include "foundation/text/string_trim.h"
#include "archive/archive_result.h"


#include <cstring>

#include <utility>
#include <vector>

namespace {

constexpr char kWelcomeSubject[] = "Subject: Welcome to Microsoft Office Outlook 2003";
constexpr char kWelcomeFrom[] = "From: \"Microsoft Office Outlook 2003 Team\"";
constexpr char kWelcomeTo[] = "To: \"New Outlook User\" <>";
// Searched for exactly as spelled, "Identifer" included; altering the spelling changes which
// messages count as reports.
constexpr char kJournalMark[] = "Content-Identifer: ExJournalReport";
constexpr char kMultipartMixedLine[] = "Content-Type: multipart/mixed;";

// Reads the first block: up to 8192 bytes, fewer only at the stream's end;
// kArchiveOk, or kArchiveFailed when the stream fails.
int ReadFirstBlock(const ExchangeStreamReader& read, std::string& block)
{
    char buffer[kExchangeReadBlock];
    while (block.size() < sizeof buffer) {
        // Asks only for the room left: after a short read of 3000 bytes, at most 5192 more.
        int got = read(buffer, static_cast<int>(sizeof buffer - block.size()));
        if (got < 0)
            return kArchiveFailed;
        if (got == 0)
            break;
        block.append(buffer, static_cast<size_t>(got));
    }
    return kArchiveOk;
}

}  // namespace

size_t ReadStreamUntil(const std::string& marker, const ExchangeStreamReader& read, std::string& buffer,
                       CStream* output, size_t limit)
{
    char block[kExchangeReadBlock];
    for (;;) {
        size_t at = buffer.find(marker);
        if (at != std::string::npos) {
            if (output) {
                output->Write(buffer.data(), static_cast<int32_t>(at));
                // The marker itself stays, now at the front of the buffer, hence the position 0.
                buffer.erase(0, at);
                return 0;
            }
            return at;
        }
        // Holds back a marker's length, since its start may be at the end of the block: with a
        // 10-byte marker and 8192 bytes held, 8182 are written and 10 stay.
        if (output && buffer.size() > marker.size()) {
            const size_t done = buffer.size() - marker.size();
            output->Write(buffer.data(), static_cast<int32_t>(done));
            buffer.erase(0, done);
        } else if (!output && buffer.size() > limit) {
            return std::string::npos;
        }
        int got = read(block, sizeof block);
        // A failed read and the end of the stream look the same to the caller.
        if (got <= 0)
            return std::string::npos;
        buffer.append(block, static_cast<size_t>(got));
    }
}

std::string JournalEnvelopeText(const std::string& html)
{
    // Line breaks must be converted before the loop drops all tags, and entities only after it:
    // "&lt;x&gt;" then survives as "<x>", where decoding first would have it removed as a tag.
    const std::string text = ReplaceAllNoCase(html, "<BR>", "\r\n");
    std::string plain;
    for (size_t at = 0; at < text.size();) {
        if (text[at] == '<') {
            size_t close = text.find('>', at);
            // A tag that is never closed ends the text there.
            if (close == std::string::npos)
                break;
            at = close + 1;
            continue;
        }
        plain += text[at++];
    }
    plain = ReplaceAllNoCase(std::move(plain), "&nbsp;", " ");
    plain = ReplaceAllNoCase(std::move(plain), "&quot;", "\"");
    plain = ReplaceAllNoCase(std::move(plain), "&lt;", "<");
    return ReplaceAllNoCase(std::move(plain), "&gt;", ">");
}

int FetchExchangeMessage(const ExchangeStreamReader& read, CStream& output, JournalEnvelope* envelope,
                         std::string* failure)
{
    *envelope = {};
    std::string buffer;
    if (ReadFirstBlock(read, buffer) != kArchiveOk) {
        if (failure)
            *failure = "Couldn't read";
        return kArchiveSkipped;
    }
    if (FindNoCaseFrom(buffer, kWelcomeSubject) != std::string::npos &&
        FindNoCaseFrom(buffer, kWelcomeFrom) != std::string::npos &&
        FindNoCaseFrom(buffer, kWelcomeTo) != std::string::npos)
        return kArchiveSkipped;
    if (FindNoCaseFrom(buffer, kJournalMark) == std::string::npos ||
        FindNoCaseFrom(buffer, kMultipartMixedLine) == std::string::npos) {
        // The first block has already left the stream, so it is written ahead of the rest.
        output.Write(buffer.data(), static_cast<int32_t>(buffer.size()));
        char block[kExchangeReadBlock];
        for (int got; (got = read(block, sizeof block)) > 0;)
            output.Write(block, got);
        return 0;
    }
    size_t at = buffer.find("boundary=");
    if (at == std::string::npos)
        return kArchiveSkipped;
    at += strlen("boundary=");
    // For boundary="abc" the view is the quoted value up to the line's end, and boundary becomes
    // --abc. It points into buffer, so it is copied into boundary before the buffer changes.
    const std::string_view line = std::string_view(buffer).substr(at, buffer.find('\r', at) - at);
    const std::string boundary = "--" + std::string(TrimmedView(line, "\" \r\n\t"));
    // Only the two dashes are left when the value is empty, and those would match almost anywhere.
    if (boundary.size() == 2)
        return kArchiveSkipped;
    // Past the first boundary; the envelope part up to the second; past its
    // end and the headers of the attached part; the journaled message up to
    // the next boundary.
    at = ReadStreamUntil(boundary, read, buffer, nullptr);
    if (at == std::string::npos)
        return kArchiveSkipped;
    buffer.erase(0, at + boundary.size());
    at = ReadStreamUntil(boundary, read, buffer, nullptr);
    if (at == std::string::npos)
        return kArchiveSkipped;
    const std::string envelopePart = buffer.substr(0, at);
    buffer.erase(0, at + boundary.size());
    at = ReadStreamUntil("\r\n\r\n", read, buffer, nullptr);
    if (at == std::string::npos)
        return kArchiveSkipped;
    // The 4 is the length of the blank-line marker, so output begins with the journaled message's
    // own first line.
    buffer.erase(0, at + 4);
    // A skip from here can leave part of the message in output, while the envelope is still empty.
    if (ReadStreamUntil(boundary, read, buffer, &output) == std::string::npos)
        return kArchiveSkipped;
    *envelope = ParseJournalEnvelope(JournalEnvelopeText(envelopePart));
    return 0;
}
