// The SMTP server's hand-over of received messages to the In store.
#include "message/store_email.h"
#include "smtp/smtp_server.h"
#include "storage/email_store.h"

#include <string>

// Logs and counts messages whose reception has ended. NoteStored reports whether storing worked;
// DropReceived logs the envelope through LogReceived, then removes the message from the store.
// Both end in CountReceived, so failed and deleted messages count as received too.
void CSMTPServer::LogReceived(CStoreEmail& message)
{
    const char* name = message.GetName();
    const CEmailAddress* sender = message.envelope.GetSender();
    const char* from = sender && sender->data ? sender->data : "";
    CLog* log = GetLog();
    // The recipient list is built only when the debug line passes the log's filter; otherwise the
    // shorter verbose line is used.
    if (log && log->Passes(kLogMessage, kLogDebug)) {
        std::string recipients;
        for (int32_t i = 0; i < message.envelope.GetRecipientCount(); ++i)
            recipients += std::string(i > 0 ? ", " : "") + message.envelope.GetRecipient(i);
        Log(kLogMessage, kLogDebug, "Received email from <%s> for <%s> - <%s>", from, recipients.c_str(), name);
    } else {
        Log(kLogMessage, kLogVerbose, "Received email from <%s> - <%s>", from, name);
    }
}

void CSMTPServer::NoteStored(CStoreEmail& message, bool stored, bool tls)
{
    if (stored)
        Log(kLogMessage, kLogFull, "Stored email <%s>", message.GetName());
    else
        Log(kLogMessage, kLogFull, "Couldn't store email <%s>, issuing error to sender", message.GetName());
    CountReceived(message, tls);
}

void CSMTPServer::DropReceived(CStoreEmail& message, bool tls)
{
    LogReceived(message);
    // The message object must outlive this removal, since its name and size are read below.
    if (recvStore)
        recvStore->RemoveByName(message.GetName());
    Log(kLogMessage, kLogFull, "Deleted email <%s>", message.GetName());
    CountReceived(message, tls);
}

void CSMTPServer::CountReceived(CStoreEmail& message, bool tls)
{
    // Whole kilobytes, rounded down: 2047 bytes add 1, 1023 add 0.
    Count(kEmailRecvKBytes, message.GetSize() / 1024);
    if (tls)
        Count(kEmailRecvSSL);
    Count(kEmailRecv);
    if (conversationLog)
        conversationLog->Flush(0);
}
