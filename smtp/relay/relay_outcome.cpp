/*
 * Carries out what becomes of a message once its session has ended. Finish picks one of three
 * paths: a sent message is counted and then kept or deleted, a retry is updated and moved to the
 * Retry store, and a failure gets its error text and report before it is kept or deleted. The
 * paths expect the message in the Out store; without that store they still log and count, but move
 * and delete nothing. When the Sent or Error store refuses a message it is deleted, whereas a
 * failed move to Retry leaves it in Out.
 */
#include "smtp/relay/relay_outcome.h"

#include "core/logs/log.h"
#include "message/store_email.h"
#include "message/system_email.h"
#include "storage/email_store.h"
#include "storage/deferred_file_work.h"
#include "storage/storage_result.h"

#include <string>
#include <vector>

namespace {

// 1 when a message of systemType may be kept in a store whose system-type
// mask is mask: ordinary messages always.
int KeepsSystemType(int32_t mask, int systemType)
{
    // Types 1 to 30 are tested as bits: mask 6 (binary 110) keeps types 1 and 2. The range is
    // checked before the shift, and a type outside it is not kept.
    return systemType == 0 || (systemType > 0 && systemType < 31 && ((mask >> systemType) & 1));
}

}  // namespace

void CRelayOutcome::Count(RelayCounter which, int64_t amount)
{
    if (counters)
        counters->Count(which, amount);
}

RelayFinish CRelayOutcome::Finish(CStoreEmail& message)
{
    // Decided before QueueRetry adds to retryCount, so the count seen here does not yet include
    // this attempt.
    RelayFinish finish = DecideFinish(message, mxFailRetry, maxRetry);
    if (finish == RelayFinish::kSent)
        OnSent(message);
    else if (finish == RelayFinish::kRetry)
        QueueRetry(message);
    else
        FailMessage(message);
    return finish;
}

int CRelayOutcome::MoveOrDelete(CStoreEmail& message, CEmailStore& target, const char* storeName)
{
    const int rc = stores.out->Move(&message, target, false);
    if (rc == 0)
        return 1;
    // The message must leave Out even when it cannot be kept: Out goes back into the Queue at the
    // next start, and a delivered message would be sent again.
    stores.out->Delete(&message);
    if (!log)
        return 0;
    if (rc == kFileStoreFull)
        log->Printf(kLogWarning, kLogCritical,
                    "The %s store is too full (%ld of %ld allowed). You need to delete or empty some emails before "
                    "any more emails can be stored. The email will not be stored in the %s Store",
                    storeName, static_cast<long>(target.Files().GetCount()),
                    static_cast<long>(target.Files().maxCount), storeName);
    else
        log->Printf(kLogWarning, kLogCritical,
                    "There was an error adding an email to the %s store. Check your disk space. The email will not "
                    "be stored in the %s Store",
                    storeName, storeName);
    return 0;
}

void CRelayOutcome::OnSent(CStoreEmail& message)
{
    if (log)
        log->Printf(kLogMessage, kLogVerbose, "Sent email <%s>", message.GetName());
    Count(kRelayEmailSent, 1);
    // Rounded down for each message: 1500 bytes add 1, 900 bytes add 0.
    Count(kRelayEmailSentKBytes, message.GetSize() / 1024);
    if (!stores.out)
        return;
    if (storeSent && stores.sent && KeepsSystemType(storeSentSystem, message.GetSystemType())) {
        MoveOrDelete(message, *stores.sent, "Sent");
        return;
    }
    if (!stores.fileWork) {
        stores.out->Delete(&message);
        return;
    }
    // The message is delivered: its file goes with the next group of file
    // work, on a thread where an unlink that waits on the device keeps no
    // session waiting. A crash before leaves it in Out, sent again at the
    // next start.
    std::vector<std::string> removals;
    // Each path returned in removals has to be handed on below, or its file would stay in Out.
    stores.out->DeleteLater(&message, removals);
    for (const std::string& path : removals)
        stores.fileWork->Remove(path);
}

void CRelayOutcome::QueueRetry(CStoreEmail& message)
{
    if (log)
        log->Printf(kLogMessage, kLogVerbose, "Queuing email <%s> for retry", message.GetName());
    // Count and time are set before the move so that the message enters the Retry store with them.
    // ScanRetries measures from lastRetryTime: with a period of 3600, a message stamped 1000 is
    // due from 4601.
    message.retryCount += 1;
    message.RemoveClosedRecipients(mxFailRetry != 0);
    message.lastRetryTime = clock();
    message.SetModified(1);
    if (stores.out && stores.retry && stores.out->Move(&message, *stores.retry, false) != 0 && log)
        log->Printf(kLogWarning, kLogCritical,
                    "Email <%s> could not be moved to the Retry store; it stays in the Out store", message.GetName());
}

void CRelayOutcome::FailMessage(CStoreEmail& message)
{
    // Comes first because both the report and the message kept in the Error store carry this text.
    SetDeliveryErrorText(message);
    const char* systemType = message.metaValues.Get("systype");
    if (systemType && !*systemType)
        systemType = nullptr;
    const int32_t sentTo = report.Send(message, systemType, log);
    if (sentTo >= 0)
        Count(kRelayEmailError, 1);
    // Runs after Send, since it may delete the stored message that the report is made from.
    const int kept = StoreError(message, systemType);
    if (sentTo <= 0 && log) {
        const char* error = message.metaValues.Get("error");
        log->Printf(kLogWarning, kLogGeneral, "Email <%s> failed and no delivery report was sent%s: %s",
                    message.GetName(), kept ? "" : "; the email was deleted", error ? error : "");
    }
}

int CRelayOutcome::StoreError(CStoreEmail& message, const char* systemType)
{
    if (log)
        log->Printf(kLogWarning, kLogGeneral, "Email <%s> Delivery Failed: Check error store for details",
                    message.GetName());
    if (!stores.out)
        return 0;
    // The action flag, storeErrors, the store and the type mask must all agree; otherwise the
    // message is deleted.
    if ((report.actions & kRetryActionKeepError) && storeErrors && stores.error &&
        KeepsSystemType(storeErrorSystem, SystemEmailKindOf(systemType)))
        return MoveOrDelete(message, *stores.error, "Error");
    stores.out->Delete(&message);
    return 0;
}

CEmailStore* CRelayOutcome::GetExposedStore(int32_t index)
{
    // The indexes have to match GetExposedStoreCount, which answers 2.
    switch (index) {
    case 0:
        return stores.error;
    case 1:
        return stores.sent;
    default:
        return nullptr;
    }
}
