// The Archiver as an e-mail process: which passing messages are archived,
// and their copy into Input.
#include "archive/archiver_smtp.h"

#include "archive/archiver.h"

#include "archive/journal_report.h"
#include "archive/list_setting.h"
#include "core/config/config.h"
#include "core/config/config_key.h"
#include "foundation/containers/sz_list.h"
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
    const char* subject = email.subjectField.GetText("UTF-8");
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

CArchiverSmtp::CArchiverSmtp(CArchiver& archiver) : archiver(archiver) {}

CArchiverSmtp::~CArchiverSmtp() = default;

void CArchiverSmtp::ReadSettings(CConfig& config, CXMLElement* root)
{
    config.GetBool(root, ConfigKey("archiver:enablesmtp"), &enableSmtp);
    config.GetBool(root, ConfigKey("archiver:enablesmtpinbound"), &enableSmtpInbound);
    config.GetBool(root, ConfigKey("archiver:enablesmtpoutbound"), &enableSmtpOutbound);
    config.GetBool(root, ConfigKey("archiver:enablesmtpinternal"), &enableSmtpInternal);
    config.GetInt(root, ConfigKey("archiver:blackholesmtp"), &blackholeSmtp);
    std::unique_ptr<CSZList> owned = ReadListSetting(config, root, ConfigKey("archiver:journalsources"));
    if (owned && owned->count > 0)
        journalSources = std::make_unique<CIPPatternList>(owned->count, owned->items);
    else
        journalSources.reset();
}

bool CArchiverSmtp::FromJournalSource(CEmail& email)
{
    return journalSources && email.clientIP.length > 0 && journalSources->Find(email.clientIP.data) >= 0;
}

std::string CArchiverSmtp::ArchiveBits() const
{
    uint32_t bits = 0;
    for (const ArchiveDefinition& definition : archiveDefinitions)
        if (definition.active && definition.enabled)
            bits |= definition.bits;
    return std::to_string(bits);
}

std::unique_ptr<CEmail> CArchiverSmtp::Archive(CEmailStore* workStore, std::unique_ptr<CEmail> email)
{
    if (!enableSmtp || !email || !workStore)
        return email;
    std::unique_ptr<CEmail> unwrapped;
    if (IsJournalReport(*email)) {
        if (!FromJournalSource(*email))
            archiver.Log(kLogMessage, kLogDebug,
                "SMTP: Journal report '%s' not from a journal source, archived as it is",
                email->GetName());
        else if (!UnwrapJournalReport(*workStore, *email, unwrapped))
            unwrapped.reset();
    }
    CEmail& archived = unwrapped ? *unwrapped : *email;
    const int32_t direction = archived.GetDirection(archiver.GetLocalDomains(), unwrapped != nullptr);
    const bool taken = ArchivesDirection(direction);
    bool archive = taken;
    if (taken && !archiver.CheckMessage(archived)) {
        archiver.Log(kLogMessage, kLogDebug,
            "SMTP: Email '%s' <%s> didn't meet archiving restriction criteria, skipping",
            archived.subjectField.Get() ? archived.subjectField.Get() : "", archived.GetName());
        archive = false;
    }
    if (archive) {
        MarkFirstSmtpArchive();
        // Mail that is left out on purpose is logged at the normal level,
        // so that nobody has to look for it at Debug.
        const char* systemType = archived.metaValues.Get("systype");
        if (systemType && *systemType) {
            archiver.Log(kLogMessage, kLogGeneral, "System email (%s) not archived '%s' (%s)", systemType,
                SubjectOf(archived, false).c_str(), archived.GetName());
            archive = false;
        } else if (IsNDR(archived, kNDRSubject)) {
            archiver.Log(kLogMessage, kLogGeneral, "Non delivery report not archived '%s' (%s)",
                SubjectOf(archived, false).c_str(), archived.GetName());
            archive = false;
        } else if (IsArchiverOutOfOffice(archived)) {
            archiver.Log(kLogMessage, kLogGeneral, "Out of office email reply not archived '%s' (%s)",
                SubjectOf(archived, false).c_str(), archived.GetName());
            archive = false;
        } else if (IsVerificationRequest(archived)) {
            archiver.Log(kLogMessage, kLogGeneral, "Sender verification email not archived '%s' (%s)",
                SubjectOf(archived, false).c_str(), archived.GetName());
            archive = false;
        }
    }
    if (archive) {
        archived.SetMeta("ArchiveBits", ArchiveBits().c_str());
        archived.SetModified(1);
        const std::string subject = SubjectOf(archived, true);
        CLog* log = archiver.GetLog();
        if (log && log->Passes(kLogMessage, kLogDebug)) {
            if (direction & kDirectionInbound)
                archiver.Log(kLogMessage, kLogDebug, "SMTP: Archiving inbound email '%s' (%s)", subject.c_str(),
                    archived.GetName());
            else if (direction & kDirectionOutbound)
                archiver.Log(kLogMessage, kLogDebug, "SMTP: Archiving outbound email '%s' (%s)", subject.c_str(),
                    archived.GetName());
            else
                archiver.Log(kLogMessage, kLogDebug,
                    "SMTP: Archiving email '%s' (%s)", subject.c_str(), archived.GetName());
        } else {
            archiver.Log(kLogMessage, kLogVerbose, "SMTP: Archiving email '%s'", subject.c_str());
        }
        const bool copied = archiver.handOver.CopyToInput(archived, blackholeSmtp == 1) == kStorageOk;
        if (!copied) {
            std::string reason;
            {
                std::lock_guard held(archiver.archiverLock);
                reason = archiver.handOver.InputRefusal().Reason();
            }
            // The message goes on only once its copy is stored.
            archiver.Log(kLogError, kLogCritical,
                "SMTP: Could not copy email '%s' (%s) into the archive input (%s): it waits until the input takes it",
                subject.c_str(), archived.GetName(), reason.c_str());
            if (unwrapped)
                workStore->Delete(unwrapped.get());
            if (archiver.owner)
                archiver.owner->HoldBack();
            return email;
        }
        // Only a message whose copy is stored may leave the mail flow.
        if (blackholeSmtp == 1) {
            archiver.Log(kLogMessage, kLogDebug, "SMTP: Deleting archived email '%s' (%s)", subject.c_str(),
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

bool CArchiverSmtp::ArchivesDirection(int32_t direction) const
{
    return ((direction & kDirectionInbound) && enableSmtpInbound) ||
           ((direction & kDirectionOutbound) && enableSmtpOutbound) ||
           ((direction & kDirectionInternal) && enableSmtpInternal);
}

void CArchiverSmtp::MarkFirstSmtpArchive()
{
    if (firstSmtpArchive != 0)
        return;
    firstSmtpArchive = time(nullptr);
    WriteFileAtomic(archiver.PathIn(kStatFile), kStatMark, 0644);
}

void CArchiverSmtp::ReadSmtpProxyStat()
{
    struct stat status {};
    firstSmtpArchive = stat(archiver.PathIn(kStatFile).c_str(), &status) == 0 ? status.st_mtime : 0;
}

void CArchiverSmtp::MoveSmtpProxyStat(const char* folder)
{
    if (!folder || !*folder)
        return;
    std::error_code error;
    std::filesystem::rename(archiver.PathIn(kStatFile), std::filesystem::path(folder) / "smtpproxy.stat", error);
}
