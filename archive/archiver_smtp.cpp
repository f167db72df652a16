// The Archiver as an e-mail process: which passing messages are archived,
// and their copy into Input.
#include "archive/archiver.h"

#include "archive/journal_report.h"
#include "core/logs/log.h"
#include "foundation/files/atomic_file.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/string_trim.h"
#include "message/email.h"
#include "message/email_report_detection.h"
#include "message/session_meta.h"
#include "net/ip_pattern_list.h"
#include "mailcore/pipeline/email_process_owner.h"
#include "storage/email_store.h"
#include "storage/release_batch.h"
#include "storage/storage_result.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <strings.h>
#include <sys/stat.h>

namespace {

constexpr char kStatFile[] = "archive/smtpproxy.stat";
constexpr char kStatMark[] = "V1.0";

// The decoded subject ("" without one); with oneLine, its line breaks and
// tabs as blanks.
std::string SubjectOf(CEmail& email, bool oneLine)
{
    const char* subject = email.GetSubjectText("UTF-8");
    std::string text = subject ? subject : "";
    if (oneLine)
        std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\t'; }, ' ');
    return text;
}

// The value of the first header line called name (with its colon), to the
// end of its line, blanks trimmed; empty without one.
std::string ArchiverHeaderValue(CEmail& email, const char* name)
{
    const char* value = email.GetHeaderValue(static_cast<int32_t>(std::strlen(name)), name);
    return value ? std::string(TrimmedView(std::string_view(value, std::strcspn(value, "\r\n")))) : std::string();
}

// Whether a program sent the message as an automatic answer (RFC 3834): an
// Auto-Submitted: line other than "no", an X-Autoreply: or X-Autorespond:
// line, or Precedence: auto_reply, bulk or junk.
bool CarriesAutoReplySign(CEmail& email)
{
    const std::string submitted = ArchiverHeaderValue(email, "Auto-Submitted:");
    if (!submitted.empty() && !AsciiStartsWithNoCase(submitted, "no"))
        return true;
    if (!ArchiverHeaderValue(email, "X-Autoreply:").empty() || !ArchiverHeaderValue(email, "X-Autorespond:").empty())
        return true;
    const std::string precedence = ArchiverHeaderValue(email, "Precedence:");
    for (const char* word : {"auto_reply", "bulk", "junk"})
        if (AsciiStartsWithNoCase(precedence, word))
            return true;
    return false;
}

// Whether the message is an out-of-office reply to leave out of the
// archive: IsOutOfOffice holds, and it is no reply that a person wrote (a
// subject that begins with a reply prefix, such as "Re: Ann is out of the
// office" on a mailing list, without any sign of an automatic answer).
bool IsArchiverOutOfOffice(CEmail& email)
{
    if (!IsOutOfOffice(email))
        return false;
    return !IsReply(email) || CarriesAutoReplySign(email);
}

}  // namespace

int CArchiver::CheckMessage(CEmail& email)
{
    const int64_t sizeKB = static_cast<int64_t>(email.GetSize()) / 1024;
    std::string sender;
    if (CEmailAddress* envelope = email.envelope.GetSender(); envelope && envelope->GetAddress(true))
        sender = envelope->GetAddress(true);
    if (sender.empty())
        if (const char* from = email.GetFromAddress())
            sender = from;
    std::vector<std::string> recipients;
    for (int32_t i = 0; i < email.GetRecipientCount(); ++i)
        if (const char* recipient = email.GetRecipient(i))
            recipients.emplace_back(recipient);
    if (recipients.empty()) {
        for (int32_t i = 0; i < email.GetToCount(); ++i)
            if (CEmailAddress* to = email.GetTo(i); to && to->GetAddress())
                recipients.emplace_back(to->GetAddress());
        for (int32_t i = 0; i < email.GetCcCount(); ++i)
            if (CEmailAddress* cc = email.GetCc(i); cc && cc->GetAddress())
                recipients.emplace_back(cc->GetAddress());
    }
    const std::string subject = SubjectOf(email, false);

    std::lock_guard held(restrictionLock);
    if (!restrictions.CheckSize(sizeKB) || !restrictions.CheckSender(sender.c_str()))
        return 0;
    if (!recipients.empty() && std::none_of(recipients.begin(), recipients.end(), [&](const std::string& recipient) {
            return restrictions.CheckRecipient(recipient.c_str()) != 0;
        }))
        return 0;
    return restrictions.CheckSubject(subject.c_str());
}

bool CArchiver::FromJournalSource(CEmail& email)
{
    return journalSources && email.clientIP.length > 0 && journalSources->Find(email.clientIP.data) >= 0;
}

std::string CArchiver::ArchiveBits() const
{
    uint32_t bits = 0;
    for (const ArchiveDefinition& definition : archiveDefinitions)
        if (definition.active && definition.enabled)
            bits |= definition.bits;
    return std::to_string(bits);
}

int CArchiver::CopyToInput(CEmail& email, bool leaving)
{
    // With the processor's release batch the copy comes into Input when the
    // batch is flushed, synced together with the batch's other new files
    // before the message leaves the work store, and is handed over then.
    CReleaseBatch* batch = leaving || !owner ? nullptr : owner->ReleaseBatch();
    // Storing gives the message the new file's path; it stays the work
    // store's message.
    const std::string ownPath = email.GetPath() ? email.GetPath() : "";
    std::string copy;
    int added;
    {
        std::lock_guard held(archiverLock);
        errno = 0;
        added = batch ? input->AddCommittingLater(&email, *batch) : input->Add(&email);
        const int error = errno;
        if (added == kStorageOk && !email.GetPath())
            added = kFileStoreWriteFailed;
        if (added == kStorageOk) {
            copy = email.GetPath();
            if (inputRefusal.Took())
                Log(kLogMessage, kLogGeneral, "SMTP: The archive input takes copies again");
        } else if (inputRefusal.Refused(WriteFailureReason(input->Files().Folder(), added, error))) {
            Log(kLogError, kLogCritical,
                "SMTP: The archive input %s takes no copies (%s): messages to archive wait until it does",
                input->Files().Folder().c_str(), inputRefusal.Reason().c_str());
        }
    }
    email.SetPath(ownPath.empty() ? nullptr : ownPath.c_str());
    email.SetModified(1);
    if (copy.empty())
        return added;
    std::vector<WaitingCopy> copies{{copy, email.GetId() ? email.GetId() : ""}};
    if (!batch) {
        HandOver(copies);
        return kStorageOk;
    }
    std::lock_guard held(archiverLock);
    const uint64_t flush = batch->NextFlush();
    auto [waiting, first] = committing.try_emplace(flush);
    if (first)
        batch->AfterFlush([this, flush](bool) { HandOverCommitted(flush); });
    waiting->second.push_back(std::move(copies.front()));
    return kStorageOk;
}

void CArchiver::HandOverCommitted(uint64_t flush)
{
    std::vector<WaitingCopy> copies;
    {
        std::lock_guard held(archiverLock);
        if (auto waiting = committing.find(flush); waiting != committing.end()) {
            copies.swap(waiting->second);
            committing.erase(waiting);
        }
    }
    HandOver(copies);
    PostHeld(false);
}

void CArchiver::HandOver(const std::vector<WaitingCopy>& copies)
{
    for (const WaitingCopy& copy : copies)
        if (std::string queued = HandOverCopy(copy.path, copy.id.c_str()); !queued.empty())
            HoldForPost(std::move(queued));
    // What an earlier hand-over left in Input (these copies too when their
    // rename failed, or their batch's flush) goes through the walk of Input;
    // while Queue refuses copies, once a retry period.
    bool due;
    {
        std::lock_guard held(archiverLock);
        due = queueRefusal.TryDue();
    }
    if (due && InputWaiting())
        QueueInputForIndex(nullptr);
}

std::unique_ptr<CEmail> CArchiver::ProcessEmail(CEmailStore* workStore, std::unique_ptr<CEmail> email)
{
    RunLeftWork();
    email = ArchiveSmtp(workStore, std::move(email));
    // Copies that wait for the processor's batch are posted after its
    // flush, with those held before them.
    bool waiting;
    {
        std::lock_guard held(archiverLock);
        waiting = !committing.empty();
    }
    if (!waiting)
        PostHeld(false);
    return email;
}

std::unique_ptr<CEmail> CArchiver::ArchiveSmtp(CEmailStore* workStore, std::unique_ptr<CEmail> email)
{
    if (!enableSmtp || !email || !workStore)
        return email;
    std::unique_ptr<CEmail> unwrapped;
    if (IsJournalReport(*email)) {
        if (!FromJournalSource(*email))
            Log(kLogMessage, kLogDebug, "SMTP: Journal report '%s' not from a journal source, archived as it is",
                email->GetName());
        else if (!UnwrapJournalReport(*workStore, *email, unwrapped))
            unwrapped.reset();
    }
    CEmail& archived = unwrapped ? *unwrapped : *email;
    const int32_t direction = archived.GetDirection(GetLocalDomains(), unwrapped != nullptr);
    const bool taken = ArchivesDirection(direction);
    bool archive = taken;
    if (taken && !CheckMessage(archived)) {
        Log(kLogMessage, kLogDebug, "SMTP: Email '%s' <%s> didn't meet archiving restriction criteria, skipping",
            archived.GetSubject() ? archived.GetSubject() : "", archived.GetName());
        archive = false;
    }
    if (archive) {
        MarkFirstSmtpArchive();
        // Mail that is left out on purpose is logged at the normal level,
        // so that nobody has to look for it at Debug.
        const char* systemType = archived.GetMeta("systype");
        if (systemType && *systemType) {
            Log(kLogMessage, kLogGeneral, "System email (%s) not archived '%s' (%s)", systemType,
                SubjectOf(archived, false).c_str(), archived.GetName());
            archive = false;
        } else if (IsNDR(archived, kNDRSubject)) {
            Log(kLogMessage, kLogGeneral, "Non delivery report not archived '%s' (%s)",
                SubjectOf(archived, false).c_str(), archived.GetName());
            archive = false;
        } else if (IsArchiverOutOfOffice(archived)) {
            Log(kLogMessage, kLogGeneral, "Out of office email reply not archived '%s' (%s)",
                SubjectOf(archived, false).c_str(), archived.GetName());
            archive = false;
        } else if (IsVerificationRequest(archived)) {
            Log(kLogMessage, kLogGeneral, "Sender verification email not archived '%s' (%s)",
                SubjectOf(archived, false).c_str(), archived.GetName());
            archive = false;
        }
    }
    if (archive) {
        archived.SetMeta("ArchiveBits", ArchiveBits().c_str());
        archived.SetModified(1);
        const std::string subject = SubjectOf(archived, true);
        CLog* log = GetLog();
        if (log && log->Passes(kLogMessage, kLogDebug)) {
            if (direction & kDirectionInbound)
                Log(kLogMessage, kLogDebug, "SMTP: Archiving inbound email '%s' (%s)", subject.c_str(),
                    archived.GetName());
            else if (direction & kDirectionOutbound)
                Log(kLogMessage, kLogDebug, "SMTP: Archiving outbound email '%s' (%s)", subject.c_str(),
                    archived.GetName());
            else
                Log(kLogMessage, kLogDebug, "SMTP: Archiving email '%s' (%s)", subject.c_str(), archived.GetName());
        } else {
            Log(kLogMessage, kLogVerbose, "SMTP: Archiving email '%s'", subject.c_str());
        }
        const bool copied = CopyToInput(archived, blackholeSmtp == 1) == kStorageOk;
        if (!copied) {
            std::string reason;
            {
                std::lock_guard held(archiverLock);
                reason = inputRefusal.Reason();
            }
            // The message goes on only once its copy is stored.
            Log(kLogError, kLogCritical,
                "SMTP: Could not copy email '%s' (%s) into the archive input (%s): it waits until the input takes it",
                subject.c_str(), archived.GetName(), reason.c_str());
            if (unwrapped)
                workStore->Delete(unwrapped.get());
            if (owner)
                owner->HoldBack();
            return email;
        }
        // Only a message whose copy is stored may leave the mail flow.
        if (blackholeSmtp == 1) {
            Log(kLogMessage, kLogDebug, "SMTP: Deleting archived email '%s' (%s)", subject.c_str(),
                archived.GetName());
            if (unwrapped)
                workStore->Delete(unwrapped.get());
            workStore->Delete(email.get());
            return nullptr;
        }
    }
    if (unwrapped)
        workStore->Delete(unwrapped.get());
    return email;
}

bool CArchiver::ArchivesDirection(int32_t direction) const
{
    return ((direction & kDirectionInbound) && enableSmtpInbound) ||
           ((direction & kDirectionOutbound) && enableSmtpOutbound) ||
           ((direction & kDirectionInternal) && enableSmtpInternal);
}

int CArchiver::ReadyForEmail(CEmail* email)
{
    const char* heldBy = email ? email->GetMeta(kMetaHeldBy) : nullptr;
    if (!heldBy || strcasecmp(heldBy, GetSectionName()) != 0 || !enableSmtp || !IsEnabled())
        return 1;
    std::lock_guard held(archiverLock);
    return inputRefusal.TryDue() ? 1 : 0;
}

std::string CArchiver::RefusesIntake(CEmail& envelope)
{
    if (!enableSmtp || !IsEnabled())
        return std::string();
    {
        std::lock_guard held(archiverLock);
        if (!inputRefusal.Refusing())
            return std::string();
    }
    const char* sender = nullptr;
    if (CEmailAddress* address = envelope.envelope.GetSender())
        sender = address->GetAddress(true);
    int32_t direction = 0;
    for (int32_t i = 0; i < envelope.GetRecipientCount(); ++i) {
        // Codes 1 to 4 are the direction bits 1, 2, 4 and 8.
        const int code = GetDirectionOf(GetLocalDomains(), sender ? sender : "", envelope.GetRecipient(i));
        if (code >= 1 && code <= 4)
            direction |= 1 << (code - 1);
    }
    return ArchivesDirection(direction) ? "The archive cannot take messages now, try again later" : std::string();
}

void CArchiver::MarkFirstSmtpArchive()
{
    if (firstSmtpArchive != 0)
        return;
    firstSmtpArchive = time(nullptr);
    WriteFileAtomic(PathIn(kStatFile), kStatMark, 0644);
}

void CArchiver::ReadSmtpProxyStat()
{
    struct stat status {};
    firstSmtpArchive = stat(PathIn(kStatFile).c_str(), &status) == 0 ? status.st_mtime : 0;
}

void CArchiver::MoveSmtpProxyStat(const char* folder)
{
    if (!folder || !*folder)
        return;
    std::error_code error;
    std::filesystem::rename(PathIn(kStatFile), std::filesystem::path(folder) / "smtpproxy.stat", error);
}
