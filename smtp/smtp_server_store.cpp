// The SMTP server's hand-over of received messages to the In store.
#include "message/store_email.h"
#include "smtp/smtp_server.h"
#include "storage/email_store.h"

#include <string>

int CSMTPServer::StoreReceived(CStoreEmail* message, bool tls, std::vector<std::string>* folderSyncs)
{
    if (!message)
        return 0;
    const char* name = message->GetName();
    const CEmailAddress* sender = message->GetSender();
    const char* from = sender && sender->data ? sender->data : "";
    CLog* log = GetLog();
    if (log && log->Passes(kLogMessage, kLogDebug)) {
        std::string recipients;
        for (int32_t i = 0; i < message->GetRecipientCount(); ++i)
            recipients += std::string(i > 0 ? ", " : "") + message->GetRecipient(i);
        Log(kLogMessage, kLogDebug, "Received email from <%s> for <%s> - <%s>", from, recipients.c_str(), name);
    } else {
        Log(kLogMessage, kLogVerbose, "Received email from <%s> - <%s>", from, name);
    }
    int stored = 0;
    if (inStore && recvStore) {
        const int moved = folderSyncs ? recvStore->MoveLeavingSyncs(message, *inStore, *folderSyncs)
                                      : recvStore->Move(message, *inStore, false);
        if (moved == 0) {
            Log(kLogMessage, kLogFull, "Stored email <%s>", name);
            stored = 1;
        } else {
            recvStore->RemoveByName(name);
            Log(kLogMessage, kLogFull, "Couldn't store email <%s>, issuing error to sender", name);
        }
    } else {
        if (recvStore)
            recvStore->RemoveByName(name);
        Log(kLogMessage, kLogFull, "Deleted email <%s>", name);
    }
    Count(kEmailRecvKBytes, message->GetSize() / 1024);
    if (tls)
        Count(kEmailRecvSSL);
    Count(kEmailRecv);
    if (conversationLog)
        conversationLog->Flush(0);
    return stored;
}
