// Resend and forward of archived messages.
#include "archive/archive_resender.h"

#include "archive/archiver.h"
#include "core/config/config.h"
#include "core/logs/log.h"
#include "foundation/containers/sz_list.h"
#include "foundation/files/file_stream.h"
#include "mailcore/pipeline/email_process_owner.h"
#include "message/email.h"
#include "message/email_address.h"
#include "message/local_domains.h"
#include "message/mail_address.h"
#include "message/message_file_header.h"
#include "net/archiveproto/archive_proto.h"
#include "storage/email_store.h"
#include "users/user_database.h"
#include "users/user_record.h"

#include <cstdio>
#include <ctime>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

// The decoded subject, for log lines.
std::string SubjectOf(CEmail& email)
{
    // A message without a subject gives an empty string, since building a std::string from null is
    // undefined.
    const char* subject = email.subjectField.GetText(nullptr);
    return subject ? subject : "";
}

void DropRecipients(CEmail& email)
{
    // Removes from the end, so no remaining index shifts, and the count is read afresh on each
    // pass.
    while (email.envelope.GetRecipientCount() > 0)
        email.envelope.RemoveRecipient(email.envelope.GetRecipientCount() - 1);
}

bool IsValidAddress(const std::string& address)
{
    return IsValidAddressText(address, false);
}

}  // namespace

// Only a reference is kept, so the archiver must outlive the resender.
CArchiveResender::CArchiveResender(CArchiver& owner) : archiver(owner) {}

void CArchiveResender::Connect(CEmailStore* store, CUserDatabase* database)
{
    // Both pointers are borrowed. With a null store Recreate fails and nothing is sent; with a
    // null database no user is found, and internal recipients are judged by domain alone.
    workStore = store;
    users = database;
}

void CArchiveResender::ReadRelaySettings(CConfig& config, CXMLElement* root)
{
    CStr host;
    config.GetString(root, ConfigKey("smtpsender:host"), host);
    // The placeholder for an unset server is turned into an empty host, because WaitsForMailServer
    // recognises a missing mail server by the host's length of 0.
    if (!host.data || std::string_view(host.data) == "server_notconfigured")
        host.Set(0, "");
    // A host that all mail goes to takes the mail server's place.
    CStr sendAll;
    config.GetString(root, ConfigKey("smtpsender:sendalltohost"), sendAll);
    relayRoutes.mailServer.Set(sendAll.length > 0 ? sendAll.data : host.data, 25, 0);
    CStr routes;
    config.GetString(root, ConfigKey("smtpsender:domainroutes"), routes);
    relayRoutes.SetDomainRoutes(routes.data);
}

bool CArchiveResender::WaitsForMailServer(const std::string& recipient) const
{
    const std::string domain(AddressDomainText(recipient));
    const CLocalDomains* domains = archiver.GetLocalDomains();
    // All conditions must hold: no mail server set, a recipient in a local domain, and no route
    // for that domain. A recipient elsewhere never waits, and one domain route is enough to let a
    // local recipient through.
    return relayRoutes.mailServer.host.length == 0 && !domain.empty() && domains &&
           domains->Contains(domain.c_str()) && !relayRoutes.GetDomainRoute(domain.c_str());
}

std::string CArchiveResender::NewName(const char* prefix, const std::string& ref)
{
    static std::minstd_rand random(static_cast<unsigned>(time(nullptr) ^ getpid()));
    // Stays 0 unless the parse sets it; the time and random parts still tell such names apart.
    int64_t value = 0;
    ParseArchiveRef(ref, value);
    char name[96];
    // The parts are hexadecimal: a reference value of 255 with the prefix "Archived" starts the
    // name "Archivedff_", followed by the time and a random number.
    snprintf(name, sizeof name, "%s%llx_%x%x", prefix, static_cast<unsigned long long>(value),
             static_cast<unsigned>(time(nullptr)), static_cast<unsigned>(random()));
    return name;
}

std::unique_ptr<CEmail> CArchiveResender::Recreate(const std::string& name, const std::string& fetched,
                                                   const std::string& failure)
{
    MessageFileHeader header;
    // The fetched bytes must begin with a message file header that reads correctly. This is
    // checked before anything is created, so a failure here leaves no file to clean up.
    if (!workStore || fetched.size() < static_cast<size_t>(kMessageFileHeaderSize) ||
        ReadMessageFileHeader(fetched, static_cast<int64_t>(fetched.size()), header) != kMessageFileOk) {
        archiver.Log(kLogError, kLogGeneral, "%s, couldn't get stream", failure.c_str());
        return nullptr;
    }
    bool written = false;
    if (std::unique_ptr<CFileStream> stream =
            workStore->Files().CreateFile(std::string(kEmailTypeTag).c_str(), name.c_str())) {
        // The header in fetched is not copied; only its content length is carried over, by the
        // length field written after the body.
        const std::string_view rest = std::string_view(fetched).substr(kMessageFileHeaderSize);
        written = stream->Write(static_cast<int32_t>(rest.size()), rest.data()) == kStreamOk &&
                  stream->WriteLengthField(kMessageFileLengthOffset, header.contentLength) == kStreamOk;
        stream->Close();
    }
    // Covers a file that could not be created as well as a partial write. Removing by name keeps a
    // half-written message out of the work store.
    if (!written) {
        workStore->RemoveByName(name.c_str());
        archiver.Log(kLogError, kLogGeneral, "%s, couldn't get stream", failure.c_str());
        return nullptr;
    }
    // The email is read back from the file just written, so the stream has to be closed by now.
    // From here the caller owns it and must submit it or pass it to Discard.
    std::unique_ptr<CEmail> email = workStore->FindByName(name.c_str());
    if (!email) {
        workStore->RemoveByName(name.c_str());
        archiver.Log(kLogError, kLogGeneral, "%s, couldn't recreate email", failure.c_str());
        return nullptr;
    }
    email->SetUID(name.c_str());
    return email;
}

void CArchiveResender::Discard(std::unique_ptr<CEmail> email)
{
    if (!email || !workStore)
        return;
    // The name is copied first because the email is gone by the time the last removal needs it.
    const std::string name = email->GetName();
    workStore->Delete(email.get());
    email.reset();
    workStore->RemoveByName(name.c_str());
}

void CArchiveResender::KeepInternalRecipients(CEmail& email)
{
    // The recipients to keep are collected as copies first: the envelope is emptied before it is
    // refilled, and the pointers from GetRecipient belong to it.
    std::vector<std::string> kept;
    CLocalDomains* domains = archiver.GetLocalDomains();
    for (int32_t i = 0; i < email.envelope.GetRecipientCount(); ++i) {
        const char* recipient = email.envelope.GetRecipient(i);
        if (!recipient || !*recipient)
            continue;
        if (std::unique_ptr<CUserRecord> record =
                users ? users->FindRecordByPattern(recipient, true, false, 0) : nullptr) {
            // A matching user decides the case: the record's own address replaces the recipient as
            // written, and a record without an address drops the recipient even if its domain is
            // local.
            if (!record->email.empty())
                kept.push_back(record->email);
            continue;
        }
        CEmailAddress address;
        address.Parse(recipient, nullptr);
        // Without a user record, a recipient still counts as internal when its domain is one of
        // the local domains.
        if (domains && address.GetDomain() && domains->Contains(address.GetDomain()))
            kept.emplace_back(recipient);
    }
    DropRecipients(email);
    for (const std::string& recipient : kept)
        email.envelope.AddRecipient(recipient.c_str());
}

int CArchiveResender::ResendFetched(const char* verb, const std::string& ref, const std::string& fetched,
                                    const char* address)
{
    // The verb is a bare infinitive that also takes "ing" in the log lines: "resend" gives "Failed
    // to resend" and "Not resending".
    const std::string failure = std::string("Failed to ") + verb + " email reference '" + ref + "'";
    std::unique_ptr<CEmail> email = Recreate(NewName("Archived", ref), fetched, failure);
    if (!email)
        return 0;
    // A new message id sets the copy apart from the archived original, which mail systems that
    // drop repeated ids could otherwise take it for.
    email->messageIdField.Set(MakeMessageID(archiver.GetPrimaryDomain(), time(nullptr)).c_str());
    email->SetMeta("systype", "archive");
    email->SetHeader("X-TarnwickArchiver:", "Sent");
    if (archiver.resendSubject.length > 0)
        email->subjectField.Prefix(archiver.resendSubject.data);
    // A given address replaces all recorded recipients; if it is not valid, the envelope stays
    // empty and the check below refuses the message. With no address the recorded recipients are
    // used, cut down to internal ones unless resendExternal is set.
    if (address) {
        DropRecipients(*email);
        if (IsValidAddress(address))
            email->envelope.AddRecipient(address);
    } else if (!archiver.resendExternal) {
        KeepInternalRecipients(*email);
    }
    // Subject, name and, further down, the recipients are copied now because the email is moved
    // away on submission and the log lines after it still need them.
    const std::string subject = SubjectOf(*email);
    const std::string name = email->GetName();
    if (email->envelope.GetRecipientCount() == 0) {
        archiver.Log(kLogError, kLogGeneral, "Not %sing email '%s' <%s>, no internal recipients", verb,
                     subject.c_str(), name.c_str());
        Discard(std::move(email));
        return 0;
    }
    std::string recipients;
    for (int32_t i = 0; i < email->envelope.GetRecipientCount(); ++i)
        recipients += (i ? "," : "") + std::string(email->envelope.GetRecipient(i));
    if (!archiver.owner || !archiver.owner->SubmitAfterProcesses(workStore, std::move(email), false)) {
        archiver.Log(kLogError, kLogGeneral, "Failed to %s email '%s' <%s>", verb, subject.c_str(), name.c_str());
        // The email was moved into the call, so Discard has nothing to work with; the file is
        // removed by its name alone.
        workStore->RemoveByName(name.c_str());
        return 0;
    }
    archiver.Log(kLogMessage, kLogDebug, "%sing email '%s' <%s> to %s", verb, subject.c_str(), name.c_str(),
                 recipients.c_str());
    return 1;
}

int CArchiveResender::ResendArchived(const char* verb, const std::string& ref, const std::string& fetched,
                                     const char* userName)
{
    // Without a user name the message goes to its recorded recipients; with one, only to that
    // user's address.
    if (!userName || !*userName)
        return ResendFetched(verb, ref, fetched, nullptr);
    std::string address;
    if (std::unique_ptr<CUserRecord> record = users ? users->FindRecord(userName, true) : nullptr)
        address = record->email;
    // Stops here for an unknown user or one without an address, so that a resend meant for one
    // person never falls back to all the recorded recipients.
    if (address.empty()) {
        archiver.Log(kLogError, kLogGeneral, "Failed to %s email reference '%s', no user '%s' with an address", verb,
                     ref.c_str(), userName);
        return 0;
    }
    return ResendFetched(verb, ref, fetched, address.c_str());
}

int CArchiveResender::ForwardFetched(const std::string& ref, const std::string& fetched,
                                     const std::optional<std::string>& address)
{
    int64_t value = 0;
    ParseArchiveRef(ref, value);
    const std::string failure = "Failed to forward email reference '" + std::to_string(value) + "'";
    std::unique_ptr<CEmail> email = Recreate(NewName("Archive", ref), fetched, failure);
    if (!email)
        return 0;
    CSZList* admins = archiver.GetAdminAddresses();
    // The first administrator address serves twice: as the sender of the forward and as its
    // recipient when the given address is empty.
    const std::string admin = admins && admins->count > 0 && admins->items[0] ? admins->items[0] : "";
    const std::string subject = SubjectOf(*email);
    const std::string name = email->GetName();
    // The address has three cases: absent is an error, empty means the administrator, and anything
    // else is the recipient. Each refusal discards the recreated message, which would otherwise
    // stay in the work store.
    if (!address) {
        archiver.Log(kLogError, kLogGeneral, "Failed to forward email, no address specified '%s' <%s>",
                     subject.c_str(), name.c_str());
        Discard(std::move(email));
        return 0;
    }
    if (!address->empty() && address->size() < 6) {
        archiver.Log(kLogError, kLogGeneral, "Failed to forward email, bad address configured '%s', '%s' <%s>",
                     address->c_str(), subject.c_str(), name.c_str());
        Discard(std::move(email));
        return 0;
    }
    if (address->empty() && admin.empty()) {
        archiver.Log(kLogError, kLogGeneral, "Failed to forward email, no administrator address configured '%s' <%s>",
                     subject.c_str(), name.c_str());
        Discard(std::move(email));
        return 0;
    }
    DropRecipients(*email);
    // The prefix goes on the field's raw text, not on the decoded subject that the log lines use.
    const char* raw = email->subjectField.Get();
    email->subjectField.Set(("Fwd: " + std::string(raw ? raw : "")).c_str());
    if (!address->empty())
        email->SetHeader("X-TarnwickArchiver:", "Fwd");
    // Without an administrator address the archived message's own sender and From stay in place.
    if (!admin.empty()) {
        email->SetSender(admin.c_str());
        email->SetFrom(admin.c_str());
    }
    // Added after DropRecipients, so the forward has this one recipient and none of the original
    // ones.
    email->envelope.AddRecipient(address->empty() ? admin.c_str() : address->c_str());
    email->messageIdField.Set(MakeMessageID(archiver.GetPrimaryDomain(), time(nullptr)).c_str());
    email->SetHeader("X-TWK-AutoGenerated:", "ArchiveForward");
    email->SetMeta("systype", "archive");
    // Submit gets a reference, so the email is still owned here and a failure can go through
    // Discard, unlike in ResendFetched, where it has been moved away.
    if (!archiver.owner || !archiver.owner->Submit(workStore, *email, false)) {
        archiver.Log(kLogError, kLogGeneral, "Failed to forward email '%s' <%s>", subject.c_str(), name.c_str());
        Discard(std::move(email));
        return 0;
    }
    archiver.Log(kLogMessage, kLogDebug, "Forwarded email '%s' <%s>", subject.c_str(), name.c_str());
    return 1;
}
