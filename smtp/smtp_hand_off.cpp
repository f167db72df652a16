#include "smtp/smtp_hand_off.h"

#include "smtp/smtp_server.h"
#include "storage/email_store.h"

CSMTPHandOff::CSMTPHandOff(CSMTPServer& owner) : server(owner)
{
}

CSMTPHandOff::~CSMTPHandOff()
{
    Abandon();
}

std::unique_ptr<CSendSource> CSMTPHandOff::StartWait(std::vector<std::string> files,
                                                     std::vector<std::string> folders)
{
    auto wait = std::make_unique<CSyncWait>();
    outcome = wait->Outcome();
    server.syncPool.StartBatch(files, folders, wait->Done());
    return wait;
}

CSMTPHandOff::Result CSMTPHandOff::Finish(Result result)
{
    message.reset();
    outcome.reset();
    step = kIdle;
    return result;
}

CSMTPHandOff::Result CSMTPHandOff::Begin(std::unique_ptr<CStoreEmail> received, bool underTLS,
                                         std::unique_ptr<CSendSource>& wait)
{
    Abandon();
    message = std::move(received);
    tls = underTLS;
    name = message ? message->GetName() : "";
    if (!message || !server.recvStore)
        return Finish(kHandOffNotStored);
    // Without an In store nothing is kept, and nothing need reach the disk.
    if (!server.inStore) {
        server.StoreReceived(message.get(), tls);
        return Finish(kHandOffNotStored);
    }
    // The envelope goes into the file after the data: the file is then the
    // whole message, and moving it is a rename.
    message->SetContentWrite(0);
    if (message->SaveToSource() != kEmailOk) {
        server.recvStore->RemoveByName(name.c_str());
        return Finish(kHandOffNotStored);
    }
    message->SetModified(0);
    step = kSyncingFile;
    wait = StartWait({server.recvStore->Files().GetPathForDocument(message.get(), false)}, {});
    return kHandOffWaiting;
}

CSMTPHandOff::Result CSMTPHandOff::Advance(std::unique_ptr<CSendSource>& wait)
{
    if (step == kIdle)
        return kHandOffNotStored;
    if (!outcome || !outcome->Done())
        return kHandOffWaiting;
    const bool synced = outcome->Synced();
    if (step == kSyncingFile) {
        if (!synced) {
            server.Log(kLogError, kLogCritical, "File error storing email (Insufficient system storage or permissions?)");
            server.recvStore->RemoveByName(name.c_str());
            return Finish(kHandOffNotSynced);
        }
        std::vector<std::string> folders;
        if (!server.StoreReceived(message.get(), tls, &folders))
            return Finish(kHandOffNotStored);
        step = kSyncingFolders;
        wait = StartWait({}, std::move(folders));
        return kHandOffWaiting;
    }
    if (!synced) {
        // The move may not last: the message is taken back out of the In
        // store, and the client will send it again.
        server.Log(kLogError, kLogCritical, "File error storing email (Insufficient system storage or permissions?)");
        if (server.inStore)
            server.inStore->RemoveByName(name.c_str());
        return Finish(kHandOffNotSynced);
    }
    return Finish(kHandOffStored);
}

void CSMTPHandOff::Abandon()
{
    if (step == kSyncingFile && server.recvStore)
        server.recvStore->RemoveByName(name.c_str());
    Finish(kHandOffNotStored);
}
