#include "smtp/smtp_cmd_mail.h"

#include "core/logs/log.h"
#include "foundation/codecs/checksum.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/string_trim.h"
#include "message/email_header_writer.h"
#include "message/session_meta.h"
#include "net/auth_user_db.h"
#include "smtp/smtp_command_line.h"
#include "smtp/smtp_country_code.h"
#include "smtp/smtp_server.h"
#include "smtp/smtp_session.h"
#include "smtp/smtp_auth_exchange.h"
#include "smtp/sender_check_list.h"
#include "smtp/smtp_transaction.h"
#include "smtp/smtp_states.h"

#include <cinttypes>
#include <cstring>
#include <ctime>

namespace {

constexpr char kSenderNotAllowed[] = "553 Sender not allowed";
constexpr char kNotOwnAddress[] = "553 Sender does not match authenticated users addresses";

// The user whose addresses match the envelope sender; null when none (or
// no user database). The caller owns the record.
CUser* FindSenderUser(CSMTPSession& session)
{
    CUserDB* users = session.Server().userDB;
    const CMailAddress& sender = session.Transaction().sender;
    if (!users || sender.IsNull())
        return nullptr;
    CUser* user = nullptr;
    if (users->FindUserByPattern(sender.Address().c_str(), &user, true, false, 0) == CUserDB::kFound && user)
        return user;
    if (user)
        users->DeleteRecord(&user);
    return nullptr;
}

// Trusts the sender as a recent login of user from this address when
// autologinmaxtime allows it: the session is then authenticated as that
// user, who is handed over (true).
bool TakeAutoLogin(CSMTPSession& session, CUser*& user)
{
    CSMTPServer& server = session.Server();
    const int64_t window = server.settings.autoLoginSeconds;
    const int64_t since = static_cast<int64_t>(session.Now()) - user->loginTime;
    if (window <= 0 || user->loginTime <= 0 || since < 0 || since >= window ||
        user->GetIPText() != session.ClientAddress())
        return false;
    CSMTPAuthExchange& auth = session.Auth();
    auth.authenticated = 1;
    auth.userName.Set(static_cast<int32_t>(std::strlen(user->GetName())), user->GetName());
    auth.user = user;
    auth.userDB = server.userDB;
    user = nullptr;
    server.Log(kLogMessage, kLogDebug, "Sender %s (%s) authenticated %ld minutes ago and so can send and relay",
               session.Transaction().sender.Address().c_str(), session.ClientAddress(), static_cast<long>(since / 60));
    return true;
}

// The sender rules on the parsed sender: 1 to accept; else 0 with the
// reason for the log.
int DecideSender(CSMTPSession& session, std::string& reason)
{
    CSMTPServer& server = session.Server();
    CSMTPTransaction& transaction = session.Transaction();
    CSMTPAuthExchange& auth = session.Auth();
    bool allowedMark = false;
    const char* sender = transaction.sender.Address().c_str();
    int accept = server.senderLists.Check(sender, &allowedMark, server.GetLog());
    transaction.senderAllowed = allowedMark;
    if (!accept)
        server.Count(CSMTPServer::kEmailRecvBlockSender);
    if (!transaction.nullSender && transaction.sender.HasDomain() &&
        server.localDomains.Contains(transaction.sender.Domain().data())) {
        if (server.userDB) {
            CUser* user = FindSenderUser(session);
            const bool known = user != nullptr;
            if (user && !auth.authenticated)
                TakeAutoLogin(session, user);
            if (user)
                server.userDB->DeleteRecord(&user);
            if (server.SendRestrictionActive())
                accept = known ? 1 : 0;
        } else if (server.SendRestrictionActive()) {
            accept = server.IsListedUser(sender) ? 1 : 0;
        }
    }
    if (auth.authenticated && server.settings.authRestrict) {
        if (auth.userName.length == 0) {
            reason = kNotOwnAddress;
            return 0;
        }
        if (server.userDB) {
            CUser* owner = FindSenderUser(session);
            const bool own = owner && std::strcmp(owner->GetName(), auth.userName.data) == 0;
            if (own && !auth.user) {
                auth.user = owner;
                auth.userDB = server.userDB;
                owner = nullptr;
            }
            if (owner)
                server.userDB->DeleteRecord(&owner);
            if (!own) {
                reason = kNotOwnAddress;
                return 0;
            }
            accept = 1;
        }
    }
    return accept;
}

// After every MAIL: at maxsenders refused senders a public client is
// closed (and blocked with action 2); else next.
SMTPOutcome SenderLimit(CSMTPSession& session, SMTPOutcome next)
{
    const CSMTPServerSettings& settings = session.Server().settings;
    return session.ClosedAtLimit(settings.maxSendersAction, session.RefusedSenders(), settings.maxSenders,
                                 "Too many sender attempts")
               ? SMTPOutcome::Close
               : next;
}

// The parameters of the MAIL line: SIZE and AUTH pass, BODY (7BIT or
// 8BITMIME) is kept in the transaction; any other parameter, or another
// BODY value, is refused (Answered, or Close at the sender limit). Ok when
// all were taken.
SMTPOutcome TakeMailParameters(CSMTPSession& session, const SMTPCommandLine& line)
{
    CSMTPTransaction& transaction = session.Transaction();
    for (const SMTPParameter& parameter : line.parameters) {
        const char* keyword = parameter.keyword.c_str();
        // SIZE is read where it is checked; AUTH= names who first sent the
        // message, which this server does not pass on.
        if (AsciiCompareNoCase(keyword, "SIZE") == 0 || AsciiCompareNoCase(keyword, "AUTH") == 0)
            continue;
        if (AsciiCompareNoCase(keyword, "BODY") != 0) {
            session.Refuse(SMTPFailure::UnknownParameter, {parameter.keyword});
            session.ResetEnvelope();
            return SenderLimit(session, SMTPOutcome::Answered);
        }
        const char* value = parameter.value.c_str();
        if (AsciiCompareNoCase(value, "7BIT") == 0) {
            transaction.bodyType = "7BIT";
        } else if (AsciiCompareNoCase(value, "8BITMIME") == 0) {
            transaction.bodyType = "8BITMIME";
        } else {
            session.Refuse(SMTPFailure::BadBodyType, {parameter.value});
            session.ResetEnvelope();
            return SenderLimit(session, SMTPOutcome::Answered);
        }
    }
    return SMTPOutcome::Ok;
}

}  // namespace

SMTPOutcome SMTPCmdMail(CSMTPSession& session, const SMTPCommandLine& line, SMTPLineResult result)
{
    CSMTPServer& server = session.Server();
    CSMTPTransaction& transaction = session.Transaction();
    // One MAIL a transaction: RSET or the end of its message ends it first.
    if (transaction.open) {
        session.LogCommand(line);
        session.Refuse(SMTPFailure::SenderAgain);
        return SMTPOutcome::Answered;
    }
    // A refused MAIL leaves nothing of an earlier one for RCPT and DATA.
    session.ReleaseMessage();
    session.ResetEnvelope();
    if (result == kSMTPLineNoPath) {
        session.Input().MarkUnknown(line.text);
        session.Input().TakeLine();
        return SenderLimit(session, SMTPOutcome::Unknown);
    }
    session.LogCommand(line);
    if (result == kSMTPLineBadPath) {
        session.Refuse(SMTPFailure::UnclosedPath);
        return SenderLimit(session, SMTPOutcome::Answered);
    }
    const bool null = line.nullPath;
    std::string address;
    if (!null) {
        address = line.path.Received();
        if (server.settings.addressAutoComplete && !line.path.HasDomain())
            address += "@" + server.settings.primaryDomain;
    }
    CEmailAddress parsed;
    parsed.Parse(address.c_str(), nullptr);
    if (!null && (!parsed.IsValid(false) || !parsed.GetAddress())) {
        session.Refuse(SMTPFailure::InvalidAddress);
        session.ResetEnvelope();
        return SenderLimit(session, SMTPOutcome::Answered);
    }
    transaction.nullSender = null;
    transaction.sender.Parse(null ? "" : parsed.GetAddress());
    if (const SMTPOutcome refused = TakeMailParameters(session, line); refused != SMTPOutcome::Ok)
        return refused;

    std::string reason = kSenderNotAllowed;
    if (!DecideSender(session, reason)) {
        session.CountRefusedSender();
        server.Log(kLogMessage, kLogDebug, "%s Sender <%s> rejected: '%s'", session.ClientAddress(),
                   transaction.sender.Address().c_str(), std::string(TrimmedView(reason, kTrimSpaceTab)).c_str());
        session.Refuse(SMTPFailure::SenderNotAllowed);
        session.ResetEnvelope();
        return SenderLimit(session, SMTPOutcome::Answered);
    }

    const int64_t size = line.DeclaredSize();
    const int64_t maximum = server.MessageSizeLimit();
    if (size > maximum) {
        session.ResetEnvelope();
        server.Log(kLogError, kLogVerbose,
                   "Message size exceeded fixed maximum message size: %" PRId64 " bytes, rejected.", maximum);
        session.Refuse(SMTPFailure::TooLarge, {"message size", std::to_string(maximum), "bytes"});
        return SenderLimit(session, SMTPOutcome::Answered);
    }
    transaction.declaredSize = size;
    // No reply yet: it comes with the message, after the checks.
    session.Input().TakeLine();
    const bool check = !session.Auth().authenticated && session.SenderChecks().HasActive(kCheckPhaseMail);
    const SMTPOutcome next = SenderLimit(session, check ? SMTPOutcome::Check : SMTPOutcome::Ok);
    if (next != SMTPOutcome::Ok)
        return next;
    // With no check to wait for, the sender is taken in this step: its
    // reply leaves with the command's pass, not one pass later.
    session.SetStatus(SMTP_MAILFROMACCEPT);
    return SMTPCmdMailAccept(session);
}

SMTPOutcome SMTPCmdMailCheck(CSMTPSession& session)
{
    CStr reply;
    const int verdict = session.SenderChecks().Run(session.CheckSession(), kCheckPhaseMail, reply);
    if (verdict == kCheckPending) {
        // Waiting for DNS answers: looked at again on the next pass, and the
        // wait does not count against the state's time-out.
        session.Input().Listen(false);
        session.Input().Wait();
        return SMTPOutcome::Stay;
    }
    if (verdict == kCheckRejected) {
        session.Reply(reply.data ? reply.data : "");
        session.ResetEnvelope();
        return SMTPOutcome::Answered;
    }
    return SMTPOutcome::Ok;
}

SMTPOutcome SMTPCmdMailAccept(CSMTPSession& session)
{
    CSMTPServer& server = session.Server();
    CSMTPTransaction& transaction = session.Transaction();
    // The declared size belongs to this MAIL and outlives the release of
    // the last message.
    const int64_t size = transaction.declaredSize;
    session.ReleaseMessage();
    transaction.declaredSize = size;
    auto message = std::make_unique<CStoreEmail>();
    const char* client = session.ClientAddress();
    const time_t now = session.Now();
    message->clientIP.Set(static_cast<int32_t>(std::strlen(client)), client);
    message->SetHeader(kHeaderOriginatingIP, client);
    const char* sender = transaction.sender.Address().c_str();
    message->SetHeader(kHeaderSender, sender);
    message->SetHelo(session.HeloName(), now);
    message->SetSender(sender);
    if (!transaction.bodyType.empty())
        message->SetMeta(kMetaBodyType, transaction.bodyType.c_str());

    std::string& countryCode = session.CountryCode();
    countryCode = ClientCountryCode(server.ipLocation, client);
    const unsigned hash = HashString(sender, 0, 255);
    const char* domain = server.settings.primaryDomain.c_str();
    CStr name;
    for (int tries = 0; tries < 4095; ++tries) {
        const unsigned number = server.NextMessageNumber() % 4095;
        name.Format("%s%x%x_%x.%s@[%s]", countryCode.c_str(), static_cast<unsigned>(now), hash, number, domain,
                    client);
        if (!server.MessageNameTaken(name.data, now))
            break;
    }
    message->SetUID(name.data);
    transaction.message = std::move(message);
    transaction.open = true;

    CStr reply;
    reply.AppendSz("250 Sender <");
    if (transaction.nullSender) {
        reply.AppendSz("unspecified");
    } else {
        const std::string_view unwrapped = UnwrapBATV(std::string_view(transaction.sender.Address()));
        reply.Append(static_cast<int32_t>(unwrapped.size()), unwrapped.data());
    }
    reply.AppendSz("> ");
    if (size > 0)
        reply.AppendFormat("and extensions (SIZE=%" PRId64 ") ", size);
    reply.AppendSz("Ok\r\n");
    session.Reply(reply.data);
    return SMTPOutcome::Answered;
}
