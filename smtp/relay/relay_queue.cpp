#include "smtp/relay/relay_queue.h"

#include "core/logs/log.h"
#include "message/store_email.h"
#include "storage/email_store.h"
#include "storage/deferred_file_work.h"
#include "smtp/smtp_result.h"

#include <string>
#include <vector>

int32_t CRelayQueue::ScanRetries()
{
    const int64_t now = clock();
    if (now - lastScan_ <= retryPeriod / 4 && lastScan_ != 0)
        return kSmtpNotDue;
    int32_t moved = 0;
    if (stores.retry && stores.queue) {
        for (std::unique_ptr<CStoreEmail> message = stores.retry->GetFirst(); message;
             message = stores.retry->GetNext()) {
            const char* subject = message->subjectField.Get();
            if (message->lastRetryTime == 0) {
                if (log) {
                    if (subject)
                        log->Printf(kLogMessage, kLogDebug, "About to send email <%s>, \"%s\"", message->GetName(),
                                    subject);
                    else
                        log->Printf(kLogMessage, kLogDebug, "About to send email <%s>", message->GetName());
                }
            } else if (now - message->lastRetryTime > retryPeriod) {
                if (log) {
                    if (subject)
                        log->Printf(kLogMessage, kLogDebug, "About to retry email <%s>, \"%s\" (retry %ld)",
                                    message->GetName(), subject, static_cast<long>(message->retryCount));
                    else
                        log->Printf(kLogMessage, kLogDebug, "About to retry email <%s> (retry %ld)",
                                    message->GetName(), static_cast<long>(message->retryCount));
                }
            } else {
                continue;
            }
            if (stores.retry->Move(message.get(), *stores.queue, false) == 0)
                ++moved;
        }
    }
    lastScan_ = clock();
    return moved;
}

int CRelayQueue::HandleLoop(CStoreEmail& message)
{
    const int32_t hops = message.traceFields.CountReceivedLines();
    int32_t limit = maxHops;
    if (hops < limit)
        return 0;
    if (const char* resent = message.metaValues.Get("resent"); resent && *resent) {
        if (removeHops && !primaryDomain.empty())
            message.traceFields.RemoveReceivedLines(("*" + primaryDomain + "*").c_str());
        return 0;
    }
    CStr text;
    text.Format("more than %ld hops during delivery. Suspected looping.", static_cast<long>(hops));
    const char* subject = message.subjectField.Get() ? message.subjectField.Get() : "";
    if (storeErrors && stores.error) {
        if (log)
            log->Printf(kLogWarning, kLogGeneral, "Email '%s' (%s) has %s Email put into Error store.", subject,
                        message.GetName(), text.data);
        message.SetMeta("error", text.data);
        if (stores.queue->Move(&message, *stores.error, false) != 0) {
            if (log)
                log->Printf(kLogWarning, kLogCritical, "Email <%s> could not be put into the Error store; deleted",
                            message.GetName());
            stores.queue->Delete(&message);
        }
    } else {
        if (log)
            log->Printf(kLogWarning, kLogGeneral, "Email '%s' (%s) has %s Email deleted.", subject, message.GetName(),
                        text.data);
        stores.queue->Delete(&message);
    }
    return 1;
}

std::unique_ptr<CStoreEmail> CRelayQueue::TakeNext()
{
    if (!stores.queue || !stores.out)
        return nullptr;
    const std::string& folder = stores.queue->Files().Folder();
    if (!queueWatch_)
        queueWatch_ = std::make_unique<CFolderWatch>(clock);
    if (folder != queueWatch_->Folder()) {
        queueWatch_->Watch(folder);
        walkedOut_ = false;
    }
    std::unique_ptr<CStoreEmail> message;
    while (!message && !takeFirst_.empty()) {
        message = stores.queue->FindByName(takeFirst_.front().c_str());
        takeFirst_.erase(takeFirst_.begin());
    }
    if (!message && !walkedOut_)
        message = stores.queue->GetNext();
    if (!message) {
        // The walk has ended. The folder is listed again only when the
        // watch's names cannot be trusted (see CFolderWatch) or a message
        // met stayed queued; else the files the watch named since are
        // taken by name. Names told while a walk goes on wait for its end:
        // one whose file the walk took is gone and passed over.
        walkedOut_ = true;
        if (queueWatch_->ListingDue() || leftQueued_) {
            leftQueued_ = false;
            // Every name told so far is of a file the listing shows.
            queueWatch_->ForgetArrivals();
            message = stores.queue->GetFirst();
            walkedOut_ = !message;
        }
        for (std::string name; !message && queueWatch_->TakeArrival(name);)
            message = stores.queue->GetNamed(name);
    }
    if (!message || HandleLoop(*message))
        return nullptr;
    if (!stores.fileWork) {
        if (stores.queue->Move(message.get(), *stores.out, false) != 0) {
            leftQueued_ = true;
            return nullptr;
        }
        return message;
    }
    // The file itself was synced into the Queue; the rename leaves it under
    // one name or the other, and the Out store goes back into the Queue at
    // the next start. The folders are synced with the next group of file
    // work, off the main loop.
    std::vector<std::string> folders;
    if (stores.queue->MoveLeavingSyncs(message.get(), *stores.out, folders) != 0) {
        leftQueued_ = true;
        return nullptr;
    }
    for (const std::string& folder : folders)
        stores.fileWork->SyncFolder(folder);
    return message;
}
