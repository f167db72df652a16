#include "smtp/smtp_hand_off.h"

#include "smtp/smtp_server.h"
#include "storage/email_store.h"
#include "storage/storage_result.h"

#include <atomic>
#include <mutex>
#include <vector>

struct CSMTPHandOff::Durable {
    std::unique_ptr<CStoreEmail> message;  // the session's again once the wait is over
    CEmailStore* recv = nullptr;           // not owned
    CEmailStore* in = nullptr;             // not owned
    std::string name;
    std::atomic<bool> abandoned{false};
    std::atomic<bool> moved{false};
    std::atomic<bool> moveFailed{false};
    bool handedOff = false;  // under its hand-off name in In; pool threads only
    // The batch's end against the session's end: once the hand-off is
    // synced, placing it is the session's (placeable), unless the session
    // gave up before the batch ended.
    std::mutex lock;
    bool placeable = false;  // guarded by lock

    // On the pool's thread once the file's data are written out: the move
    // into the In store under the file's hand-off name, and the file and
    // folder that must then reach the disk. The Recv folder is emptied at
    // every start, so a name that the rename's removal left there after a
    // power loss is deleted then: that folder is not synced.
    bool Move(std::vector<std::string>& files, std::vector<std::string>& folders)
    {
        if (abandoned) {
            recv->RemoveByName(name.c_str());
            return false;
        }
        // Stores that mirror their headers move the whole way at once.
        std::string handOff;
        if (!recv->Mirrors() && !in->Mirrors() &&
            recv->Files().MoveToHandOff(message.get(), in->Files(), handOff) == kStorageOk) {
            handedOff = true;
            moved = true;
            files.push_back(std::move(handOff));
            folders.push_back(in->Files().Folder());
            return true;
        }
        // Not renamed (another file system, a full store): the whole move,
        // which writes and syncs the file anew on another file system and
        // answers a full store.
        std::vector<std::string> touched;
        if (recv->MoveLeavingSyncs(message.get(), *in, touched) != 0) {
            recv->RemoveByName(name.c_str());
            moveFailed = true;
            return false;
        }
        moved = true;
        for (std::string& folder : touched)
            if (folder != recv->Files().Folder())
                folders.push_back(std::move(folder));
        return true;
    }

    // At the batch's end, on the pool's thread: a synced hand-off is left
    // for the session to put into place, on its own thread just before it
    // answers, so that the processor, which runs on that thread too and
    // takes the message up once it is in place, does so after the answer
    // left rather than before; a failed batch keeps nothing of the
    // message, whichever store holds it, nor does one the session gave up
    // before the batch ended (its client sends it again).
    void Done(bool& synced)
    {
        if (handedOff) {
            std::lock_guard<std::mutex> hold(lock);
            if (synced && !abandoned) {
                placeable = true;
                return;
            }
            in->Files().RemoveHandOff(message.get());
            moved = false;
            synced = false;
            return;
        }
        if (synced)
            return;
        if (moved)
            in->RemoveByName(name.c_str());
        else
            recv->RemoveByName(name.c_str());
    }

    // On the session's thread, once the batch ended: a synced hand-off is
    // put into place, or thrown away when that fails (false). Every other
    // end is as the batch left it (true).
    bool Place()
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!placeable)
            return true;
        placeable = false;
        if (in->Files().PlaceHandOff(message.get()) == kStorageOk)
            return true;
        in->Files().RemoveHandOff(message.get());
        moved = false;
        return false;
    }
};

CSMTPHandOff::CSMTPHandOff(CSMTPServer& owner) : server(owner)
{
}

CSMTPHandOff::~CSMTPHandOff()
{
    Abandon();
}

CSMTPHandOff::Result CSMTPHandOff::Finish(Result result)
{
    state.reset();
    outcome.reset();
    return result;
}

CSMTPHandOff::Result CSMTPHandOff::Begin(std::unique_ptr<CStoreEmail> message, bool underTLS,
                                         std::unique_ptr<CSendSource>& wait)
{
    Abandon();
    tls = underTLS;
    name = message ? message->GetName() : "";
    if (!message || !server.recvStore)
        return Finish(kHandOffNotStored);
    // Without an In store nothing is kept, and nothing need reach the disk.
    if (!server.inStore) {
        server.DropReceived(*message, tls);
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
    std::vector<std::string> files = {server.recvStore->Files().GetPathForDocument(message.get(), false)};
    state = std::make_shared<Durable>();
    state->message = std::move(message);
    state->recv = server.recvStore;
    state->in = server.inStore;
    state->name = name;
    auto waiting = std::make_unique<CSyncWait>();
    outcome = waiting->Outcome();
    server.syncPool.StartWrittenThenSync(
        files,
        [shared = state](std::vector<std::string>& synced, std::vector<std::string>& folders) {
            return shared->Move(synced, folders);
        },
        [shared = state, told = waiting->Done()](bool synced) mutable {
            shared->Done(synced);
            // The session lets the message go, on its own thread.
            shared.reset();
            told(synced);
        });
    wait = std::move(waiting);
    return kHandOffWaiting;
}

CSMTPHandOff::Result CSMTPHandOff::Advance(std::unique_ptr<CSendSource>&)
{
    if (!state)
        return kHandOffNotStored;
    if (!outcome || !outcome->Done())
        return kHandOffWaiting;
    const bool placed = !outcome->Synced() || state->Place();
    CStoreEmail& message = *state->message;
    if (state->moved || state->moveFailed) {
        server.LogReceived(message);
        server.NoteStored(message, state->moved, tls);
    }
    if (state->moveFailed)
        return Finish(kHandOffNotStored);
    if (!outcome->Synced() || !placed) {
        // A sync failed: the pool took the message back out of whichever
        // store held it, and the client will send it again.
        server.Log(kLogError, kLogCritical, "%s", kStorageLogLine);
        return Finish(kHandOffNotSynced);
    }
    return Finish(kHandOffStored);
}

void CSMTPHandOff::Abandon()
{
    if (state) {
        {
            std::lock_guard<std::mutex> hold(state->lock);
            state->abandoned = true;
        }
        // Synced before the session gave up: it stays, as a message that
        // was in place before it would.
        state->Place();
    }
    Finish(kHandOffNotStored);
}
