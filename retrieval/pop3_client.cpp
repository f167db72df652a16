/*
 * Sets the time limits and size bounds for POP3 sessions, makes their connections and winds up
 * those that fail. The bounds live in the client, and each connection is handed a reference to it
 * when made. After an error the job is failed first, and only then is the connection reset for
 * further use.
 */
#include "retrieval/pop3_client.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"
#include "net/socket.h"
#include "retrieval/pop3_connection.h"
#include "retrieval/pop3_states.h"

#include <algorithm>
#include <cstdint>


CPOP3Client::CPOP3Client() : CEmailProtocolClient("POP3Client")
{
    SetTimeout(kStateTimeout);
    SetDuration(kDuration);
}

CPOP3Client::~CPOP3Client() = default;

void CPOP3Client::ConfigureBounds(const CConfig& config, CXMLElement* root)
{
    int32_t line = kDefaultMaxReplyLine;
    config.GetInt(root, ConfigKey("pop3reader:maxreplyline"), &line);
    maxReplyLine = std::max(line, kLeastReplyLine);
    int32_t listingKB = kDefaultMaxListing >> 10;
    config.GetInt(root, ConfigKey("pop3reader:maxuidllisting"), &listingKB);
    // Clamping in 64 bits before the shift keeps the byte count within int32_t: the largest value,
    // 2097151 KB, gives 2147482624 bytes.
    maxListing = static_cast<int32_t>(std::clamp<int64_t>(listingKB, 1, INT32_MAX >> 10) << 10);
    int32_t messageKB = static_cast<int32_t>(kDefaultMaxMessage >> 10);
    config.GetInt(root, ConfigKey("smtpserver:maxmessagesize"), &messageKB);
    maxMessage = std::max<int64_t>(messageKB, 1) << 10;
}

CEmlClientConnection* CPOP3Client::NewMailConnection()
{
    return new CPOP3Connection(*this);
}

int CPOP3Client::OnConnectionError(CMultiplexerConnection* connection, int code, const char* text)
{
    // Every connection of the pool was made by NewMailConnection.
    auto* pop3 = static_cast<CPOP3Connection*>(AsMail(connection));
    const char* host = pop3->endpoint.host.data ? pop3->endpoint.host.data : "";
    const long port = pop3->endpoint.port;
    if (log) {
        // The state tells a failed connect from a broken session, so it must be read before
        // SetState below overwrites it.
        if (pop3->GetState() != kPOP3Connect) {
            log->Printf(kLogWarning, kLogFull, "Error communicating with server %s:%ld", host, port);
        } else if (log->Passes(kLogError, kLogDebug)) {
            if (text && *text)
                log->Printf(kLogError, kLogDebug, "Couldn't connect to server %s:%ld (%s)", host, port, text);
            else
                log->Printf(kLogError, kLogDebug, "Couldn't connect to server %s:%ld", host, port);
        } else {
            log->Printf(kLogError, kLogFull, "Couldn't connect to server %s:%ld", host, port);
        }
    }
    pop3->FailJob(code, text);
    if (pop3->socket && pop3->socket->errorText.length > 0) {
        if (log)
            log->PrintfStr(kLogWarning, kLogFull, "SSL error %s", pop3->socket->errorText);
        // Cleared once logged, so that a later failure on this socket does not report the same TLS
        // error again.
        pop3->socket->errorText.Set(0, "");
    }
    pop3->SetState(kPOP3End);
    pop3->Reset(0);
    return 1;
}
