// The POP3 client: the mail protocol client ("POP3Client") whose
// connections each run one POP3 session for an account job at a time. Its
// manager makes the jobs; the client bounds what a server may send.
// Used on the main loop thread only.
#pragma once

#include "retrieval/email_protocol_client.h"

#include <cstdint>

class CConfig;
class CXMLElement;

class CPOP3Client : public CEmailProtocolClient {
public:
    static constexpr int32_t kStateTimeout = 120;       // seconds a state may last
    static constexpr int32_t kDuration = 600;           // seconds a connection may last
    static constexpr int32_t kDefaultMaxReplyLine = 8192;
    static constexpr int32_t kDefaultMaxListing = 64 << 20;
    static constexpr int32_t kLeastReplyLine = 512;  // RFC 1939's longest reply
    static constexpr int64_t kDefaultMaxMessage = int64_t{262144} << 10;  // the SMTP server's default

    // Bounds of what a server may send: one reply line (a status line, a
    // line of a message still without its end is handed on in pieces), the
    // whole UIDL listing, and one message as sent. Past them the job fails
    // with a clear error; a message past its bound stays on the server.
    int32_t maxReplyLine = kDefaultMaxReplyLine;
    int32_t maxListing = kDefaultMaxListing;
    int64_t maxMessage = kDefaultMaxMessage;
    int diagnostic = 0;  // the account jobs' traces are written when either asks

    CPOP3Client();
    ~CPOP3Client() override;

    // Reads the bounds from the POP3 Reader's section: a reply line below
    // kLeastReplyLine is raised to it, a listing below 1 KB to 1 KB. A
    // message may be as large as the SMTP server accepts (its
    // MaxMessageSize, at least 1 KB): what is fetched is delivered as mail.
    void ConfigureBounds(const CConfig& config, CXMLElement* root);

    // Logs the failure by the state the connection was in, fails the job it
    // holds (its error recorded), logs a TLS error, and resets the
    // connection, which goes idle. 1.
    int OnConnectionError(CMultiplexerConnection* connection, int code, const char* text) override;

protected:
    // A new POP3 connection of this client.
    CEmlClientConnection* NewMailConnection() final;
};
