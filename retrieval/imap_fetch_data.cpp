// A fetched message's literal, read into its stream a piece at a time as it
// arrives, and handed to the manager or written as an .eml file once the
// server's answer completes it.
#include "core/logs/log.h"
#include "core/logs/log_to.h"
#include "foundation/files/stream.h"
#include "retrieval/email_protocol_client.h"
#include "retrieval/eml_prot_client_manager.h"
#include "retrieval/imap_connection.h"
#include "retrieval/imap_job.h"
#include "retrieval/imap_scanner.h"
#include "retrieval/imap_untagged.h"
#include "retrieval/retrieval_result.h"

#include <strings.h>

namespace {

bool IsName(std::string_view token, const char* name)
{
    const size_t length = std::char_traits<char>::length(name);
    return token.size() == length && strncasecmp(token.data(), name, length) == 0;
}

}  // namespace

int CIMAPConnection::ReceiveMessage()
{
    // From here on the step either finds the literal's start or moves received bytes of it, and it
    // answers kIMAPData in every case. AwaitResponse is what turns the session to the server's
    // answer, after the last byte or when there is no literal. A literal of 5000 bytes with 2000
    // received writes 2000, leaves literalLeft at 3000 and goes on in the next step.
    if (!receiving)
        SetReceiving(1);
    if (!literalStarted) {
        const int started = StartMessageLiteral();
        if (started == kLiteralIncomplete)
            return kIMAPData;  // the answer's start has not come yet
        if (started == kLiteralAbsent) {
            AwaitResponse();  // an answer without a literal
            return kIMAPData;
        }
    }
    // Bytes past literalLeft belong to the rest of the FETCH answer and the tagged line, so they
    // stay in the buffer for the response reader.
    const int64_t taken = std::min<int64_t>(literalLeft, receive.length);
    if (taken > 0) {
        if (message && !discarding) {
            // A non-zero answer of OnProgress or a failed write only sets discarding: the
            // remaining bytes are still consumed, since the server sends the whole literal and the
            // session would otherwise read message text as its answer.
            if (job && job->manager &&
                job->manager->OnProgress(job->accountId.data, job->jobId.data, -1, taken) != 0)
                discarding = true;
            else if (message->Write(static_cast<int32_t>(taken), receive.data) != 0)
                discarding = true;
        }
        Consume(static_cast<size_t>(taken));
        literalLeft -= taken;
        // Each piece restarts the state's clock, so a large message that keeps arriving isn't
        // measured from its first byte.
        machine->entryTime = machine->clock = machine->clockSource();
    }
    if (literalLeft == 0) {
        literalStarted = false;
        AwaitResponse();
    }
    return kIMAPData;
}

// Walks the received lines up to the literal's opening size and consumes nothing before that has
// fully arrived. After kLiteralIncomplete the next step therefore scans again from the beginning
// of the buffer, and the date and flags found on the way are set again.
int CIMAPConnection::StartMessageLiteral()
{
    const std::string_view received = Received();
    const std::string_view mark(tag.data ? tag.data : "", static_cast<size_t>(tag.length));
    size_t position = 0;
    while (position < received.size()) {
        const std::string_view rest = received.substr(position);
        // The tagged line ends the answer, so no literal can follow it. An empty tag would match
        // every line, hence the first test.
        if (!mark.empty() && rest.compare(0, mark.size(), mark) == 0)
            return kLiteralAbsent;
        const size_t lineEnd = rest.find('\n');
        const size_t fetch = rest.find("FETCH (");
        // FETCH must stand before the line's end; otherwise a line such as * 5 EXISTS would be
        // taken for the FETCH line that follows it.
        if (rest.compare(0, 2, "* ") == 0 && fetch != std::string_view::npos &&
            (lineEnd == std::string_view::npos || fetch < lineEnd)) {
            CIMAPScanner scanner(rest, fetch + 7);
            for (;;) {
                std::string_view name;
                const size_t before = scanner.Cursor();
                if (before < rest.size() && rest[before] == ')')
                    break;  // a FETCH answer without the message
                if (scanner.NextToken(name) < kIMAPTokenMore)
                    return kLiteralIncomplete;
                if (IsName(name, "BODY[]")) {
                    size_t at = scanner.Cursor();
                    if (at >= rest.size())
                        return kLiteralIncomplete;
                    if (rest[at] != '{')
                        return kLiteralAbsent;  // NIL or a quoted body: nothing to store
                    int64_t size = 0;
                    size_t digits = 0;
                    ++at;
                    // At most 12 digits are read, which keeps size far inside int64_t; a 13th
                    // digit fails the test for the closing brace and counts as no literal. For
                    // {2048} size goes 2, 20, 204, 2048.
                    while (at < rest.size() && rest[at] >= '0' && rest[at] <= '9' && digits < 12) {
                        size = size * 10 + (rest[at++] - '0');
                        ++digits;
                    }
                    if (at >= rest.size())
                        return kLiteralIncomplete;
                    if (digits == 0 || rest[at] != '}')
                        return kLiteralAbsent;
                    ++at;
                    if (at < rest.size() && rest[at] == '\r')
                        ++at;
                    if (at >= rest.size())
                        return kLiteralIncomplete;
                    if (rest[at] != '\n')
                        return kLiteralAbsent;
                    // Drops everything through the line feed, so the buffer now begins with the
                    // message's first byte; at counts from rest, hence position is added. The
                    // views into the received text must not be used after this.
                    Consume(position + at + 1);
                    literalLeft = size;
                    literalStarted = true;
                    // An empty or oversized literal still has literalLeft set and is read off the
                    // connection, but no stream is made for it.
                    discarding = size <= 0 || size > kMaxMessageBytes;
                    if (!discarding) {
                        CEmlUIDMsg* entry = nullptr;
                        if (Job())
                            Job()->CurrentUID(entry);
                        CStr name;
                        name.AppendFormat("%s_%s_%ld%lld%s", credentials.user.data ? credentials.user.data : "",
                                          endpoint.host.data ? endpoint.host.data : "",
                                          static_cast<long>(fileCounter++), static_cast<long long>(GetTime()),
                                          entry ? entry->UID().c_str() : "");
                        name.SanitizeFileName(0, 0);
                        messageFile = name.data ? name.data : "";
                        if (client)
                            message = client->CreateStream(messageFile.c_str());
                        if (!message)
                            discarding = true;
                        else if (job && job->manager &&
                                 job->manager->OnProgress(job->accountId.data, job->jobId.data, size, 0) != 0)
                            discarding = true;
                    }
                    if (size > kMaxMessageBytes)
                        LogTo(log, kLogWarning, kLogGeneral,
                              "Skipping message of %lld bytes for user '%s' from IMAP server %s:%ld: too large",
                              static_cast<long long>(size), credentials.user.data ? credentials.user.data : "",
                              endpoint.host.data ? endpoint.host.data : "", static_cast<long>(endpoint.port));
                    return kLiteralStarted;
                }
                std::string_view value;
                if (scanner.NextToken(value) < kIMAPTokenMore)
                    return kLiteralIncomplete;
                // FLAGS and INTERNALDATE are picked up on the way to BODY[], which AddDownloadOps
                // puts last in its item list; (\Seen \Flagged) is kept as \Seen \Flagged.
                if (IsName(name, "INTERNALDATE")) {
                    fetchedDate = CIMAPScanner::TokenText(value);
                } else if (IsName(name, "FLAGS")) {
                    fetchedFlags = value.size() >= 2 && value.front() == '('
                                       ? std::string(value.substr(1, value.size() - 2))
                                       : std::string(value);
                }
            }
        }
        if (lineEnd == std::string_view::npos)
            return kLiteralIncomplete;
        position += lineEnd + 1;  // another untagged line
    }
    return kLiteralIncomplete;
}

// Decides the job's next step once the server's answer has come. A refused FETCH is recorded as -5
// and the job moves one operation on; a message that was dropped or has no UID entry takes the
// failure step; with a folder in text3 the message goes to StoreFetchedMessage, otherwise to
// ProcessFetchedMessage.
int CIMAPConnection::HandOverMessage(bool ok, const char* text)
{
    CIMAPJob* imap = Job();
    CEmlOp* op = CurrentOp();
    // Must be read before the move below, which leaves message null.
    const bool stored = message && !discarding;
    std::unique_ptr<CStream> content = std::move(message);
    auto dropFile = [&] {
        content.reset();
        if (!messageFile.empty() && client)
            client->DiscardStream(messageFile.c_str());
        messageFile.clear();
    };
    ClearReceived();
    if (!ok) {
        dropFile();
        job->SetJobResult(-5, text, kJobRunningWithError);
        job->SetCurrentOp(job->currentOp + 1);
        return NextVerb();
    }
    CEmlUIDMsg* entry = nullptr;
    if (!stored || !imap || !op || imap->CurrentUID(entry) != 0 || !entry) {
        dropFile();
        return StepOnFailure();
    }
    if (op->text3 && !op->text3->empty()) {
        // Chooses how StoreFetchedMessage takes the stream: attached as it is when the client has
        // a manager, otherwise rewound and read as a source.
        const bool messageFileStream = client && client->manager;
        imap->StoreFetchedMessage(*op, *entry, content, fetchedFlags.c_str(), fetchedDate.c_str(), messageFileStream);
        dropFile();
        job->SetCurrentOp(job->currentOp + 1);
        return NextVerb();
    }
    const int answer = imap->ProcessFetchedMessage(GetTime(), imap->GetFolder(), *entry, messageFile.c_str(), content,
                                                   fetchedFlags.c_str(), fetchedDate.c_str());
    dropFile();
    if (answer == 0)
        return Advance();
    // In the operations of AddDownloadOps value is the remove argument, so a skipped message is
    // logged when nothing is to be removed.
    if (op->value == 0) {
        const char* user = credentials.user.data ? credentials.user.data : "";
        const char* host = endpoint.host.data ? endpoint.host.data : "";
        if (answer == kEmlNoLocalRecipient)
            LogTo(log, kLogWarning, kLogGeneral,
                  "Skipping message '%s' for user '%s' from IMAP server %s:%ld, no recipients at the configured "
                  "domain(s) found",
                  entry->UID().c_str(), user, host, static_cast<long>(endpoint.port));
        else
            LogTo(log, kLogWarning, kLogGeneral,
                  "Skipping message '%s' for user '%s' from IMAP server %s:%ld, storage error encountered",
                  entry->UID().c_str(), user, host, static_cast<long>(endpoint.port));
    }
    return StepOnFailure();
}
