// The session's MAIL command: the envelope sender and SIZE, the sender
// rules (sender lists, local users, the auto-login of a recent login, the
// restriction of authenticated users to their own addresses) and the limit
// on refused senders; then the sender checks that run at MAIL time and the
// message the transaction fills.
#include "core/logs/log.h"
#include "foundation/codecs/checksum.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/string_trim.h"
#include "message/session_meta.h"
#include "net/auth_user_db.h"
#include "smtp/smtp_command_line.h"
#include "smtp/smtp_country_code.h"
#include "smtp/smtp_server.h"
#include "smtp/smtp_server_connection.h"
#include "smtp/smtp_states.h"

#include <cinttypes>
#include <cstring>
#include <ctime>

namespace {

// This text and the next reach the log but not the client: MailCommand logs the reason, while the
// reply comes from SMTPFailure::SenderNotAllowed.
constexpr char kSenderNotAllowed[] = "553 Sender not allowed";
constexpr char kNotOwnAddress[] = "553 Sender does not match authenticated users addresses";

}  // namespace

// Works from cheap tests to costly ones: address, parameters, sender rules, declared size, then
// the checks that may wait for DNS. The refusals pass through SenderLimit, so that a client which
// has used up its attempts is disconnected instead of being heard again.
SMTPOutcome CSMTPServerConnection::MailCommand(const SMTPCommandLine& line, bool found)
{
    // A new MAIL ends any transaction under way: a refused one must not
    // leave the last accepted message open for RCPT and DATA.
    ReleaseMessage();
    ResetEnvelope();
    if (!found) {
        unknownLine.Set(static_cast<int32_t>(line.text.size()), line.text.c_str());
        TakeCommandLine();
        return SenderLimit(SMTPOutcome::Unknown);
    }
    LogTraffic(true, line.text.data(), static_cast<int32_t>(line.text.size()));
    const bool null = line.nullPath;
    std::string address;
    if (!null) {
        // With auto-complete on, a bare "joe" gets "@" and the primary domain appended. The null
        // path "<>" skips this, as it would otherwise become an address.
        address = line.path.Received();
        if (server->settings.addressAutoComplete && !line.path.HasDomain())
            address += "@" + server->settings.primaryDomain;
    }
    CEmailAddress parsed;
    parsed.Parse(address.c_str(), nullptr);
    // The null sender is legal in SMTP, being used for bounces, so it is exempt from the validity
    // test.
    if (!null && (!parsed.IsValid(false) || !parsed.GetAddress())) {
        Refuse(SMTPFailure::InvalidAddress);
        ResetEnvelope();
        return SenderLimit(SMTPOutcome::Answered);
    }
    transaction.nullSender = null;
    transaction.sender.Parse(null ? "" : parsed.GetAddress());
    if (const SMTPOutcome refused = TakeMailParameters(line); refused != SMTPOutcome::Ok)
        return refused;

    std::string reason = kSenderNotAllowed;
    if (!DecideSender(reason)) {
        // This method counts just the refusals by the sender rules; its other failures test the
        // count without raising it.
        ++rejectedSenders;
        server->Log(kLogMessage, kLogDebug, "%s Sender <%s> rejected: '%s'", ClientAddress(), transaction.sender.Address().c_str(),
                    std::string(TrimmedView(reason, kTrimSpaceTab)).c_str());
        Refuse(SMTPFailure::SenderNotAllowed);
        ResetEnvelope();
        return SenderLimit(SMTPOutcome::Answered);
    }

    const int64_t size = line.DeclaredSize();
    const int64_t maximum = server->MessageSizeLimit();
    // A size equal to the limit passes: with a maximum of 1000, 1000 is taken and 1001 refused.
    // Refusing here spares the client from sending data that would be turned down later.
    if (size > maximum) {
        ResetEnvelope();
        server->Log(kLogError, kLogVerbose, "Message size exceeded fixed maximum message size: %" PRId64
                    " bytes, rejected.", maximum);
        Refuse(SMTPFailure::TooLarge, {"message size", std::to_string(maximum), "bytes"});
        return SenderLimit(SMTPOutcome::Answered);
    }
    transaction.declaredSize = size;
    // No reply yet: it comes with the message, after the checks.
    TakeCommandLine();
    // Must come after DecideSender, which can log the client in through TakeAutoLogin; such a
    // client then skips the checks like one that used AUTH.
    const bool check = !auth.authenticated && senderChecks.HasActive(kCheckPhaseMail);
    const SMTPOutcome next = SenderLimit(check ? SMTPOutcome::Check : SMTPOutcome::Ok);
    if (next != SMTPOutcome::Ok)
        return next;
    // With no check to wait for, the sender is taken in this step: its
    // reply leaves with the command's pass, not one pass later.
    SetStatus(SMTP_MAILFROMACCEPT);
    return MailFromAccept();
}

// Returns Ok when the parameters are acceptable; otherwise the reply has been sent and the
// envelope reset, and the caller just returns the outcome.
SMTPOutcome CSMTPServerConnection::TakeMailParameters(const SMTPCommandLine& line)
{
    for (const SMTPParameter& parameter : line.parameters) {
        const char* keyword = parameter.keyword.c_str();
        // SIZE is read where it is checked; AUTH= names who first sent the
        // message, which this server does not pass on.
        if (AsciiCompareNoCase(keyword, "SIZE") == 0 || AsciiCompareNoCase(keyword, "AUTH") == 0)
            continue;
        if (AsciiCompareNoCase(keyword, "BODY") != 0) {
            Refuse(SMTPFailure::UnknownParameter, {parameter.keyword});
            ResetEnvelope();
            return SenderLimit(SMTPOutcome::Answered);
        }
        const char* value = parameter.value.c_str();
        // Keywords and values compare without regard to case, and the stored form is the
        // upper-case one: "BODY=8bitmime" is kept as "8BITMIME". If BODY is repeated, the last one
        // counts.
        if (AsciiCompareNoCase(value, "7BIT") == 0) {
            transaction.bodyType = "7BIT";
        } else if (AsciiCompareNoCase(value, "8BITMIME") == 0) {
            transaction.bodyType = "8BITMIME";
        } else {
            Refuse(SMTPFailure::BadBodyType, {parameter.value});
            ResetEnvelope();
            return SenderLimit(SMTPOutcome::Answered);
        }
    }
    return SMTPOutcome::Ok;
}

// Returns nonzero to accept. Three rules run in turn, and a later one can overrule an earlier one:
// the sender lists, the local users, and the limit to a user's own addresses. It also has side
// effects: it sets senderAllowed and may log the client in or fill auth.user.
int CSMTPServerConnection::DecideSender(std::string& reason)
{
    bool allowedMark = false;
    const char* sender = transaction.sender.Address().c_str();
    int accept = server->senderLists.Check(sender, &allowedMark, server->GetLog());
    transaction.senderAllowed = allowedMark;
    // Counted on the lists' verdict alone, even if a rule below accepts the sender after all.
    if (!accept)
        server->Count(CSMTPServer::kEmailRecvBlockSender);
    if (!transaction.nullSender && transaction.sender.HasDomain() &&
        server->localDomains.Contains(transaction.sender.Domain().data())) {
        if (server->userDB) {
            CUser* user = FindSenderUser();
            // Noted before TakeAutoLogin, which sets the pointer to null when it keeps the record;
            // testing the pointer afterwards would make a known user look unknown.
            const bool known = user != nullptr;
            if (user && !auth.authenticated)
                TakeAutoLogin(user);
            if (user)
                server->userDB->DeleteRecord(&user);
            // With the restriction active, being a known user decides alone: a sender the lists
            // refused is accepted if known, and one they accepted is refused if not.
            if (server->SendRestrictionActive())
                accept = known ? 1 : 0;
        } else if (server->SendRestrictionActive()) {
            accept = server->IsListedUser(sender) ? 1 : 0;
        }
    }
    // Comes after the auto-login, so a client logged in that way is held to its own addresses too.
    if (auth.authenticated && server->settings.authRestrict) {
        if (auth.userName.length == 0) {
            reason = kNotOwnAddress;
            return 0;
        }
        if (server->userDB) {
            CUser* owner = FindSenderUser();
            const bool own = owner && std::strcmp(owner->GetName(), auth.userName.data) == 0;
            // The session keeps this record if it has none yet. Clearing owner stops the deletion
            // below from freeing a record that auth.user now points to.
            if (own && !auth.user) {
                auth.user = owner;
                auth.userDB = server->userDB;
                owner = nullptr;
            }
            if (owner)
                server->userDB->DeleteRecord(&owner);
            if (!own) {
                reason = kNotOwnAddress;
                return 0;
            }
            accept = 1;
        }
    }
    return accept;
}

// The caller owns the returned record and must delete it or hand it on. Null means no database, no
// sender or no match; a record that came with another result is deleted here.
CUser* CSMTPServerConnection::FindSenderUser()
{
    CUserDB* users = server->userDB;
    if (!users || transaction.sender.IsNull())
        return nullptr;
    CUser* user = nullptr;
    if (users->FindUserByPattern(transaction.sender.Address().c_str(), &user, true, false, 0) == CUserDB::kFound && user)
        return user;
    if (user)
        users->DeleteRecord(&user);
    return nullptr;
}

// Lets a client send without AUTH if the user logged in from the same address a short while ago.
// On success the record moves to auth.user and the caller's pointer becomes null; on failure the
// caller still owns it.
bool CSMTPServerConnection::TakeAutoLogin(CUser*& user)
{
    const int64_t window = server->settings.autoLoginSeconds;
    const int64_t since = static_cast<int64_t>(SessionClock()) - user->loginTime;
    // The window's end is exclusive: with 1800 seconds and a login at 1000, the time 2799 still
    // passes and 2800 does not. A negative difference, as after the clock was set back, fails too.
    if (window <= 0 || user->loginTime <= 0 || since < 0 || since >= window || user->GetIPText() != ClientAddress())
        return false;
    auth.authenticated = 1;
    auth.userName.Set(static_cast<int32_t>(std::strlen(user->GetName())), user->GetName());
    auth.user = user;
    auth.userDB = server->userDB;
    user = nullptr;
    server->Log(kLogMessage, kLogDebug, "Sender %s (%s) authenticated %ld minutes ago and so can send and relay",
                transaction.sender.Address().c_str(), ClientAddress(), static_cast<long>(since / 60));
    return true;
}

// Passes the given outcome through unless the count of refused senders has reached the configured
// limit; then Close replaces it.
SMTPOutcome CSMTPServerConnection::SenderLimit(SMTPOutcome next)
{
    const CSMTPServerSettings& settings = server->settings;
    return ClosedAtLimit(settings.maxSendersAction, rejectedSenders, settings.maxSenders, "Too many sender attempts")
               ? SMTPOutcome::Close
               : next;
}

SMTPOutcome CSMTPServerConnection::MailFromCheck()
{
    CStr reply;
    const int verdict = senderChecks.Run(*this, kCheckPhaseMail, reply);
    if (verdict == kCheckPending) {
        // Waiting for DNS answers: looked at again on the next pass, and the
        // wait does not count against the state's time-out.
        SetReceiving(0);
        machine->entryTime = SessionClock();
        return SMTPOutcome::Stay;
    }
    // The reply is the check's own text, and the envelope is cleared so that RCPT has no sender to
    // build on.
    if (verdict == kCheckRejected) {
        Reply(reply.data ? reply.data : "");
        ResetEnvelope();
        return SMTPOutcome::Answered;
    }
    return SMTPOutcome::Ok;
}

// Builds the message that RCPT and DATA fill. It reads the sender after ReleaseMessage, so that
// call must leave the sender in place.
SMTPOutcome CSMTPServerConnection::MailFromAccept()
{
    // The declared size belongs to this MAIL and outlives the release of
    // the last message.
    const int64_t size = transaction.declaredSize;
    ReleaseMessage();
    transaction.declaredSize = size;
    auto message = std::make_unique<CStoreEmail>();
    const char* client = ClientAddress();
    const time_t now = SessionClock();
    message->clientIP.Set(static_cast<int32_t>(std::strlen(client)), client);
    message->SetHeader("X-Originating-IP:", client);
    const char* sender = transaction.sender.Address().c_str();
    message->SetHeader("X-Sender:", sender);
    message->SetHelo(heloName.data ? heloName.data : "", now);
    message->SetSender(sender);
    if (!transaction.bodyType.empty())
        message->SetMeta(kMetaBodyType, transaction.bodyType.c_str());

    countryCode = ClientCountryCode(server->ipLocation, client);
    const unsigned hash = HashString(sender, 0, 255);
    // The remainder keeps the number between 0 and 4094, so it repeats; the time and the sender's
    // hash in the name help to keep names apart.
    const unsigned number = server->NextMessageNumber() % 4095;
    const char* domain = server->settings.primaryDomain.c_str();
    CStr name;
    // Time and hash are hexadecimal and run together. With code "us", time 1600000000, hash 0x2a
    // and number 1 the name starts "us5f5e10002a_1.", followed by the primary domain and the
    // client's address in brackets.
    name.Format("%s%x%x_%x.%s@[%s]", countryCode.c_str(), static_cast<unsigned>(now), hash, number, domain, client);
    message->SetUID(name.data);
    transaction.message = std::move(message);
    // DataCommand tests this flag as well as the message, so it is set once the message is in
    // place.
    transaction.open = true;

    CStr reply;
    reply.AppendSz("250 Sender <");
    if (transaction.nullSender) {
        reply.AppendSz("unspecified");
    } else {
        // The reply shows the sender without its BATV tag, while the message keeps the address as
        // it was received.
        const std::string_view unwrapped = UnwrapBATV(std::string_view(transaction.sender.Address()));
        reply.Append(static_cast<int32_t>(unwrapped.size()), unwrapped.data());
    }
    reply.AppendSz("> ");
    // A size is echoed if one above zero was declared: 5000 gives "and extensions (SIZE=5000) Ok".
    if (size > 0)
        reply.AppendFormat("and extensions (SIZE=%" PRId64 ") ", size);
    reply.AppendSz("Ok\r\n");
    Reply(reply.data);
    return SMTPOutcome::Answered;
}
