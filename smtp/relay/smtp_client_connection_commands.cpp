// The session's commands and replies: HELO, MAIL FROM, RCPT TO and the
// message data as they go out, the replies as they come in, and the
// protocol log of both.
#include "smtp/relay/smtp_client_connection.h"

#include "core/logs/log.h"
#include "foundation/text/ascii_case.h"
#include "message/email_address.h"
#include "message/session_meta.h"
#include "message/store_email.h"
#include "smtp/smtp_reply.h"
#include "smtp/relay/smtp_relay.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// "<senderdomain>" is replaced in the remote HELO line, whatever its case.
constexpr char kSenderDomainMark[] = "<senderdomain>";

// Searches a lower-case copy but cuts from the original, which works because ASCII lowering keeps
// every position. mark must be lower case, or it is not found, and not empty, or the loop would
// not advance. With "EHLO <SenderDomain>" and "example.org" the mark is found at 5, 14 characters
// are skipped and the result is "EHLO example.org".
std::string ReplaceNoCase(const std::string& text, const std::string& mark, const std::string& by)
{
    std::string lower = AsciiLowerCopy(text);
    std::string out;
    size_t from = 0;
    for (size_t at = lower.find(mark); at != std::string::npos; at = lower.find(mark, from)) {
        out.append(text, from, at - from);
        out += by;
        from = at + mark.size();
    }
    out.append(text, from, std::string::npos);
    return out;
}

}  // namespace

// Replaces the send buffer, so the previous command must have gone out before. Receiving is
// switched off while sending; the wait state switches it on again when it finds no complete reply.
int CSMTPClientConnection::SendLine(const std::string& line, int32_t next)
{
    // Leftover input is thrown away first, so the next reply taken belongs to this command.
    ResetReceive();
    send.text.Set(static_cast<int32_t>(line.size()), line.data());
    send.offset = 0;
    SetReceiving(0);
    SetSending(1);
    // What AUTH sends after its mechanism's name is never written down.
    if (line.compare(0, 5, "AUTH ") == 0) {
        // The second space ends the mechanism's name: "AUTH PLAIN AGEAYg==" is logged as "AUTH
        // PLAIN". Without one, as in "AUTH LOGIN", the whole line is shown.
        size_t name = line.find(' ', 5);
        std::string shown = line.substr(0, name == std::string::npos ? line.size() : name);
        LogProtocol(false, shown.c_str(), static_cast<int32_t>(shown.size()));
    } else if (GetState() != kAuthStep) {
        // Lines sent from AUTHSTEP are answers to the server's challenges and carry credentials,
        // so they are left out of the log altogether.
        LogProtocol(false, line.data(), static_cast<int32_t>(line.size()));
    }
    return next;
}

void CSMTPClientConnection::LogProtocol(bool received, const char* text, int32_t length)
{
    CLog* log = relay->ProtocolLog();
    if (!log)
        return;
    // Built at the first logged line and kept until ClearMessage, so that one message's lines can
    // be picked out of a log shared by several sessions. Host mx.example, clock 0x1f and random
    // 0xab give "[mx.example]1fab".
    if (logPrefix.empty()) {
        CStr prefix;
        prefix.Format("[%s]%x%x", Host(), static_cast<unsigned>(machine->clock), static_cast<unsigned>(std::rand()));
        logPrefix = prefix.data;
    }
    std::string shown(text, static_cast<size_t>(length));
    while (!shown.empty() && (shown.back() == '\r' || shown.back() == '\n' || shown.back() == ' '))
        shown.pop_back();
    log->Printf(kLogMessage, kLogGeneral, "%s%s%s", logPrefix.c_str(), received ? "->" : "<-", shown.c_str());
}

// False means no complete reply is there yet, and the caller has to wait for more input. On true
// the text is in reply, where it stays for the handlers until the next one is taken.
bool CSMTPClientConnection::TakeReply(int* code)
{
    scanOffset = 0;
    if (!TakeSMTPReply(receive, code, reply))
        return false;
    LogProtocol(true, reply.data, reply.length);
    return true;
}

std::string CSMTPClientConnection::BuildHelo()
{
    const std::string& local = relay->LocalHeloLine();
    const std::string& remote = relay->RemoteHeloLine();
    const char* bare = esmtp ? "EHLO\r\n" : "HELO\r\n";
    if (destinations.toMailServer) {
        if (!local.empty())
            return local + "\r\n";
        return remote.empty() ? bare : remote + "\r\n";
    }
    if (remote.empty())
        return bare;
    // The mark counts only after a space. A message without a sender, or whose sender has no
    // domain, such as a bounce, puts the relay's primary domain in its place.
    if (AsciiLowerCopy(remote).find(std::string(" ") + kSenderDomainMark) != std::string::npos) {
        CEmailAddress* sender = message ? message->envelope.GetSender() : nullptr;
        const char* domain = sender ? sender->GetDomain() : nullptr;
        std::string by = domain && *domain ? domain : relay->PrimaryDomain();
        return ReplaceNoCase(remote, kSenderDomainMark, by) + "\r\n";
    }
    return remote + "\r\n";
}

std::string CSMTPClientConnection::BuildMailFrom()
{
    CEmailAddress* sender = message->envelope.GetSender();
    const char* address = sender ? sender->GetAddress(false) : nullptr;
    CStr line;
    if (esmtp)
        line.Format("MAIL FROM:<%s> SIZE=%ld%s\r\n", address ? address : "", static_cast<long>(message->GetSize()),
                    serverTakes8Bit && CarriesEightBit() ? " BODY=8BITMIME" : "");
    else
        line.Format("MAIL FROM:<%s>\r\n", address ? address : "");
    return line.data;
}

bool CSMTPClientConnection::CarriesEightBit()
{
    const char* declared = message->metaValues.Get(kMetaBodyType);
    if (declared && std::strcmp(declared, "8BITMIME") == 0)
        return true;
    bool eightBit = false;
    while (!eightBit) {
        std::unique_ptr<CStr> chunk = message->ReadChunk();
        if (!chunk)
            break;
        // The cast matters where char is signed: byte 0xE9 would be -23 there and never compare
        // above 127.
        eightBit = std::any_of(chunk->data, chunk->data + chunk->length,
                               [](char c) { return static_cast<unsigned char>(c) > 127; });
    }
    message->ResetRead();
    return eightBit;
}

// Counts the recipient as sent when its line is built, which is how LastSent can name it once the
// reply arrives. An empty string tells Step to go on to DATA.
std::string CSMTPClientConnection::BuildRcptTo()
{
    if (!destinations.current || !destinations.current->HasUnsent())
        return "";
    const std::string& recipient = destinations.current->recipients[static_cast<size_t>(destinations.current->nextIndex)];
    ++destinations.current->nextIndex;
    ResetReceive();
    return "RCPT TO:<" + recipient + ">\r\n";
}

int CSMTPClientConnection::SendData()
{
    std::unique_ptr<CStr> chunk = message->ReadChunk();
    send.text.Set(0, "");
    send.offset = 0;
    if (!chunk) {
        stuffer.Finish(send.text);
        return 0;
    }
    // The first line of the piece that ends in a bare LF or a bare CR is
    // told once; the stuffer sends it with CR LF.
    bool afterCR = lastChunkEndedCR;
    const char* lineStart = chunk->data;
    auto tell = [&](const char* lineEnd, const char* unmatched) {
        // When the bare CR was the last byte of the previous piece, lineEnd lies one before
        // lineStart. The max turns that into an empty line instead of a huge length.
        std::string line(lineStart, static_cast<size_t>(std::max(lineEnd, lineStart) - lineStart));
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        relay->Log(kLogMessage, kLogDebug, "Email contained unmatched %s at end of line '%s', correcting", unmatched,
                   line.c_str());
    };
    for (int32_t i = 0; i < chunk->length; ++i) {
        const char c = chunk->data[i];
        if (afterCR && c != '\n') {
            tell(chunk->data + i - 1, "CR");
            break;
        }
        if (c == '\n') {
            if (!afterCR) {
                tell(chunk->data + i, "LF");
                break;
            }
            lineStart = chunk->data + i + 1;
        }
        afterCR = c == '\r';
    }
    // An empty piece leaves the flag as it was, so a CR before it can still pair with an LF after
    // it.
    if (chunk->length > 0)
        lastChunkEndedCR = chunk->data[chunk->length - 1] == '\r';
    stuffer.Append(std::string_view(chunk->data, static_cast<size_t>(chunk->length)), send.text);
    return 1;
}
