// The POP3 Reader manager's handling of a fetched message: routed by its
// account, marked, exported, and handed to the In store.
#include "core/logs/log.h"
#include "core/statistics/statistic.h"
#include "message/email.h"
#include "retrieval/eml_uid_msg.h"
#include "retrieval/pop3_export.h"
#include "retrieval/pop3_message_router.h"
#include "retrieval/pop3_reader_manager.h"
#include "retrieval/retrieval_result.h"
#include "storage/email_store.h"
#include "storage/storage_result.h"

// On return email is empty whatever the answer: it came in null, or this method or ProcessMessage
// reset it. A caller must read what it needs from the message before the call.
int CPOP3ReaderManager::OnMessage(const char* account, const char* job, const char* folder, const CEmlUIDMsg* entry,
                                  std::unique_ptr<CEmail>& email, const char* flags, const char* date)
{
    CPOP3Account* found = FindJobAccount(account, job);
    if (!email)
        return kReaderStorageError;
    // Without an account there is nothing to route by, so the Recv file goes too. It is removed by
    // name, and the name must be read before the reset.
    if (!found) {
        if (recvStore)
            recvStore->RemoveByName(email->GetName());
        email.reset();
        return kReaderStorageError;
    }
    return ProcessMessage(entry, email, *found, folder, flags, date);
}

void CPOP3ReaderManager::LogRetrieved(const CPOP3Account& account, CEmail& email, const CEmlUIDMsg* entry,
                                      const char* folder)
{
    if (!log)
        return;
    // The entry's folder wins over the argument, and "INBOX" (in exactly this case) is left out.
    // Nothing separates folder and UID in the log: folder "Work" with UID "17" reads 'Work17'.
    const std::string folderText = entry && !entry->Folder().empty() && entry->Folder() != "INBOX"
                                       ? entry->Folder()
                                       : (folder && std::string(folder) != "INBOX" ? folder : "");
    const char* uid = entry ? entry->UID().c_str() : "";
    if (log->GetLevel() >= kLogDebug) {
        const CEmailAddress* sender = email.envelope.GetSender();
        const char* senderText = sender && sender->GetAddress() ? sender->GetAddress() : "";
        std::string recipients;
        for (int32_t i = 0; i < email.envelope.GetRecipientCount(); ++i)
            recipients += std::string(i > 0 ? ", " : "") + email.envelope.GetRecipient(i);
        // ProcessMessage logs before it drops a message without recipients, so an empty list does
        // get here.
        if (recipients.empty())
            recipients = "No recipients found! Check configuration";
        log->Printf(kLogMessage, kLogDebug, "%s retrieved message UID '%s%s' (Sender: %s, Recipients: %s)",
                    account.GetDisplayText().c_str(), folderText.c_str(), uid, senderText, recipients.c_str());
    } else {
        log->Printf(kLogMessage, kLogVerbose, "%s retrieved message UID '%s%s' ", account.GetDisplayText().c_str(),
                    folderText.c_str(), uid);
    }
}

// Answers 0 once the message was moved to In or exported and deleted, kEmlNoLocalRecipient when
// routing found nobody, and kReaderStorageError for any other failure.
int CPOP3ReaderManager::ProcessMessage(const CEmlUIDMsg* entry, std::unique_ptr<CEmail>& email,
                                       CPOP3Account& account, const char* folder, const char* flags,
                                       const char* date)
{
    CPOP3MessageRouter router(account, log, localAddresses);
    const bool hasRecipients = router.Route(*email, flags, date);
    // Whole kilobytes, rounded down: 2500 bytes count as 2 and 1000 bytes as 0. The volume is
    // added before the recipient check, so dropped messages count here but not in downloaded.
    const int32_t kilobytes = email->GetSize() / 1024;
    downloadedKBytes += kilobytes;
    if (kilobytesCounter)
        kilobytesCounter->Add(kilobytes);
    LogRetrieved(account, *email, entry, folder);
    if (!hasRecipients) {
        if (recvStore)
            recvStore->Delete(email.get());
        email.reset();
        return kEmlNoLocalRecipient;
    }
    // The marks and the folder header are set before the exports and the move, so both work on the
    // marked message.
    email->SetMeta("trust", "untrusted");
    email->SetMeta("src", account.protocol == kAccountIMAP ? "imap" : "pop3");
    if (account.folderTag && !account.folderTagName.empty())
        email->SetHeader(account.folderTagName.c_str(), folder && *folder ? folder : "INBOX");

    const CPOP3AccountExport& exports = account.exports;
    CPOP3Export exporter(log);
    // A failed export returns before the hand-over, so the message neither reaches In nor counts
    // as downloaded.
    if (exports.file &&
        exporter.ExportEmail(*email, exports.fileFolder, exports.fileFormat, exports.fileName,
                             exports.fileNameLength) != kExportOk) {
        email.reset();
        return kReaderStorageError;
    }
    if (exports.attachments &&
        exporter.ExportAttachments(*email, exports.attachMatches, exports.attachFolder, exports.attachName,
                                   exports.attachNameLength) != kExportOk) {
        email.reset();
        return kReaderStorageError;
    }
    // Goes by what was written, not by what is switched on: with only the attachment export on and
    // nothing written, the message still moves to In.
    const bool exported = !exporter.Written().empty();
    int result = kFileStoreNotSetUp;  // until a store took the message
    if (recvStore && (exports.forward || !exported)) {
        if (inStore) {
            // The envelope goes into the file after the data: the file is
            // then the whole message, and moving it is a rename.
            email->SetContentWrite(0);
            if (email->SaveToSource() != kEmailOk) {
                result = kFileStoreWriteFailed;
            } else {
                // The save has just written the changes, so the mark is cleared before the move.
                email->SetModified(0);
                result = recvStore->Move(email.get(), *inStore, false);
            }
        }
    } else if (recvStore) {
        // Exported and not to be forwarded: the Recv copy has done its work, and its deletion
        // counts as success.
        result = recvStore->Delete(email.get());
    }
    email.reset();
    // Store codes end here; a missing Recv or In store also arrives as a failure, through the
    // initial value of result.
    if (result != kStorageOk)
        return kReaderStorageError;
    ++downloaded;
    if (messagesCounter)
        messagesCounter->Add(1);
    return 0;
}
