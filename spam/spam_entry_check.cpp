/*
 * Decides which messages the spam check examines and which leave it early, because they are
 * honeypot feedback, too large, or come from an allowed sender or IP. Read has to run first: it
 * fills the SpamCheckState whose direction, trust, source and log subject the other steps use. The
 * allow steps end the check by clearing continueChecking in that state and write their reason into
 * the message header. Findings on a From address that differs from the envelope sender go through
 * the shared CSpamContext, whose current verdict also limits what the sender steps may still
 * allow.
 */
#include "spam/spam_entry_check.h"

#include "core/logs/log.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/mb_helpers.h"
#include "foundation/text/search.h"
#include "mailcore/pipeline/email_process.h"
#include "message/email.h"
#include "message/email_address.h"
#include "message/local_domains.h"
#include "message/mail_address.h"
#include "net/ip_pattern_list.h"
#include "smtp/smtp_country_code.h"
#include "spam/settings/spam_blocker_settings.h"
#include "spam/spam_challenge.h"
#include "spam/spam_check_parts.h"
#include "spam/spam_context.h"
#include "spam/spam_counters.h"
#include "spam/spam_header_writer.h"
#include "spam/learning/spam_hives.h"
#include "spam/spam_result.h"
#include "spam/spam_sender_ips.h"
#include "spam/spam_verdict.h"
#include "users/user_database.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace {

// Counted in bytes, without the "..." that Read appends to a cut subject.
constexpr size_t kLogSubjectLength = 100;
// Route flags of a counted route: a sender of a local domain adds 1.
constexpr int32_t kRouteCounted = 256;
// The counted flag 256 plus 1 for a local sender, so both values mark a counted route.
constexpr int32_t kRouteFromLocal = 257;

// Turns null into an empty string, since building a std::string from a null pointer is undefined.
std::string EntryText(const char* text)
{
    return text ? text : "";
}

bool ContainsNoCase(std::string_view text, std::string_view part)
{
    return FindNoCaseFrom(text, part) != std::string_view::npos;
}

std::string DomainOf(const std::string& address)
{
    return std::string(AddressDomainText(address));
}

// The index of the first pattern of list that matches text (wildcards, no
// case), or kSpamNotFound.
int FindWildcard(const std::vector<std::string>& list, const char* text)
{
    // A null text ends the loop at once and counts as no match. The first match wins, so when
    // several patterns fit, the list order decides which entry CheckAutoWhitelist judges and the
    // reason names.
    for (size_t i = 0; text && i < list.size(); ++i)
        if (WildMatchMb(list[i].c_str(), text, 0))
            return static_cast<int>(i);
    return kSpamNotFound;
}

// The setting text of the first pattern that matches address, or null.
const char* FindIP(const CIPPatternList* patterns, const std::string& address)
{
    // No list or an empty address gives -1 and so null. The text returned belongs to the list and
    // is not to be freed.
    const int32_t found = patterns && !address.empty() ? patterns->Find(address.c_str()) : -1;
    return found >= 0 ? patterns->TextAt(found) : nullptr;
}

}  // namespace

void CSpamEntryCheck::Read(CEmail& email, SpamCheckState& state) const
{
    // A message without a "trust" value counts as trusted; only the exact text "untrusted" clears
    // it. In the same way a missing "src" counts as SMTP.
    const char* trust = email.metaValues.Get("trust");
    state.trusted = !(trust && std::strcmp(trust, "untrusted") == 0);
    const char* source = email.metaValues.Get("src");
    state.nonSMTP = source && std::strcmp(source, "smtp") != 0;
    state.direction = email.GetDirection(parts.process.GetLocalDomains(), false);
    // A subject of 130 bytes is logged as its first 100 and "...", 103 in all.
    std::string subject = EntryText(email.subjectField.GetText(nullptr));
    if (subject.size() > kLogSubjectLength)
        subject = subject.substr(0, kLogSubjectLength) + "...";
    // Line breaks become spaces, so a subject can't split a log line in two. Each character is
    // replaced by itself, so CR LF leaves two spaces.
    std::replace(subject.begin(), subject.end(), '\r', ' ');
    std::replace(subject.begin(), subject.end(), '\n', ' ');
    state.logSubject = subject.empty() ? "<no subject>" : subject;
}

std::string CSpamEntryCheck::LearnHoneypotFeedback(CEmail& email, const SpamCheckState& state) const
{
    const CSpamBlockerSettings& settings = parts.settings;
    CSpamHive* hive = parts.hives.Local();
    // The settings and the hive are tested before the recipients are searched, so ordinary mail
    // leaves here without any pattern matching.
    if (!(state.direction & kDirectionInternal) || !state.trusted || !settings.Honeypot().enabled || !hive ||
        settings.Honeypot().addresses.empty())
        return std::string();
    const std::string recipient = HoneypotRecipient(parts.settings, email);
    if (recipient.empty())
        return recipient;
    CEmailAddress* senderAddress = email.envelope.GetSender();
    const std::string sender = senderAddress ? EntryText(senderAddress->GetAddress(true)) : std::string();
    int32_t added = 0;
    // Any result but 0 means nothing could be learned: the sender's mistake is logged and the
    // counter stays. The recipient is returned in both cases, so the caller still sees the message
    // as feedback.
    if (hive->TeachAttached(email, true, 0, &added) != 0) {
        parts.process.Log(
            kLogWarning, kLogVerbose,
            "Honeypot feedback email from <%s> to <%s> detected, but email not correctly attached for feedback "
            "usage. Please advise sender that email must be forwarded as attachments for feedback to operate "
            "correctly.",
            sender.c_str(), recipient.c_str());
    } else {
        parts.process.Log(kLogMessage, kLogDebug,
                          "Honeypot feedback email from <%s> to <%s> detected, added %ld attached emails from '%s'",
                          sender.c_str(), recipient.c_str(), static_cast<long>(added), state.logSubject.c_str());
        parts.counters.Add(CSpamCounters::kHoneyEmail, added);
    }
    return recipient;
}

std::string CSpamEntryCheck::HoneypotRecipient(const CSpamBlockerSettings& settings, CEmail& email)
{
    // The order of the envelope recipients decides, not that of the honeypot list: if the second
    // and third recipients both match, the second is returned.
    for (const std::string& candidate : email.envelope.Recipients())
        if (FindWildcard(settings.Honeypot().addresses, candidate.c_str()) >= 0)
            return candidate;
    return std::string();
}

bool CSpamEntryCheck::IsChecked(const SpamCheckState& state)
{
    // Direction is a set of bits. Mail that is both inbound and internal is checked here even when
    // trusted, because the inbound bit is tested before trust.
    if (state.direction == 0 || (state.direction & kDirectionInbound))
        return true;
    return !state.trusted && (state.direction & (kDirectionRelayed | kDirectionInternal));
}

bool CSpamEntryCheck::ToChallengeSenderOnly(CEmail& email, const SpamCheckState& state) const
{
    const std::string& address = parts.challenge.GetChallengeSender();
    // Exactly one recipient is required, so a message that also goes to somebody else is not
    // reported for deletion. An unset challenge address matches nothing.
    if (!parts.challenge.DeletesChallengeSenderMail() || address.empty() || email.envelope.GetRecipientCount() != 1 ||
        strcasecmp(email.envelope.GetRecipient(0), address.c_str()) != 0)
        return false;
    parts.process.Log(
        kLogMessage, kLogDebug,
        "Deleting email '%s' <%s> as it was sent to the challenge sender address <%s> only and deletion is "
        "enabled",
        state.logSubject.c_str(), email.GetName(), address.c_str());
    return true;
}

void CSpamEntryCheck::WriteIPCode(CEmail& email, const SpamCheckState& state) const
{
    if (!state.nonSMTP)
        return;
    // Passing true takes the address from the Received headers and, as a side effect, stores it as
    // the message's client address.
    const std::string ip = GetSenderIP(parts.settings, email, true);
    // Without a locator, or when it gives no code, "UU" is written in lower case as "uu", which
    // KnownCountry reads as no country.
    std::string code = parts.ipLocator ? ClientCountryCode(parts.ipLocator, ip.c_str()) : "UU";
    if (code.empty())
        code = "UU";
    email.SetMeta("ipcode", AsciiLowerCopy(code).c_str());
}

std::string CSpamEntryCheck::KnownCountry(CEmail& email)
{
    const char* code = email.metaValues.Get("ipcode");
    if (!code || !*code || strcasecmp(code, "uu") == 0 || strcasecmp(code, "aa") == 0)
        return std::string();
    return code;
}

bool CSpamEntryCheck::CountryListed(const std::vector<std::string>& list, std::string_view code)
{
    // Whole entries are compared, so an entry "d" does not match the code "de"; an empty list
    // matches nothing.
    return std::ranges::any_of(list, [&](const std::string& entry) { return AsciiEqualNoCase(entry, code); });
}

bool CSpamEntryCheck::OverMaximumSize(CEmail& email) const
{
    const int64_t limit = parts.settings.maxSizeBytes;
    // A limit of 0 or below switches the test off. With a limit of 1048576 bytes, a message of
    // exactly that size is left unchecked and one of 1048575 is checked.
    if (limit <= 0 || email.GetSize() < limit)
        return false;
    // The division drops the remainder: a limit of 1500000 bytes is given as 1464KB.
    const std::string reason = "Email is over the maximum size (" + std::to_string(limit / 1024) +
                               "KB) for spam blocker to check it";
    parts.headerWriter.SetReasonHeader(email, reason.c_str());
    parts.process.Log(kLogMessage, kLogFull,
                      "spam Blocker didn't check '%s' (%s) as it is over the maximum size for spam blocking",
                      EntryText(email.subjectField.Get()).c_str(), email.GetName());
    return true;
}

bool CSpamEntryCheck::IsLocalDomain(const char* domain) const
{
    CLocalDomains* domains = parts.process.GetLocalDomains();
    return domains && domain && *domain && domains->Contains(domain);
}

// Runs up to four tests: whole address and domain, each once for all mail and once for internal
// From addresses only. Each has its own configured action, and a message can meet several of them.
void CSpamEntryCheck::CompareFromWithSender(CEmail& email, SpamCheckState& state) const
{
    CEmailAddress* from = email.fromField.Get();
    CEmailAddress* senderAddress = email.envelope.GetSender();
    if (!from || !from->GetAddress() || !senderAddress)
        return;
    const CSpamBlockerSettings& settings = parts.settings;
    const std::string fromText = from->GetAddress();
    const std::string sender = EntryText(senderAddress->GetAddress(true));
    // An empty sender, as in bounces, leaves nothing to compare. "SRS0=" marks an address
    // rewritten by a forwarder, which differs from the From address by design.
    if (sender.empty() || strncasecmp(sender.c_str(), "SRS0=", 5) == 0)
        return;
    // The bulk entry may stand anywhere in the sender address, and one match skips all four tests.
    for (const std::string& bulk : settings.Senders().bulkSenderDomains)
        if (ContainsNoCase(sender, bulk))
            return;
    // The BATV tag is taken off before comparing; otherwise a sender that signs its own envelope
    // address would seem to differ from its From address.
    const std::string unwrapped(UnwrapBATV(std::string_view(sender)));
    const bool differs = strcasecmp(fromText.c_str(), unwrapped.c_str()) != 0;
    // Internal asks for both an inbound or internal direction and a From domain that is one of the
    // local domains.
    const bool internal = (state.direction & (kDirectionInbound | kDirectionInternal)) && IsLocalDomain(from->GetDomain());
    const std::string fromDomain = EntryText(from->GetDomain());
    CSpamContext& context = parts.context;
    // The sender findings go to their records, for the hit signature.
    auto find = [&](int32_t action, const char* format, const std::string& a, const std::string& b, bool domain) {
        // The general and the internal test of a kind share one hit record and one token; only the
        // domain flag selects the other pair.
        CStr text;
        text.AppendFormat(format, a.c_str(), b.c_str());
        context.AddHit(state.hits[domain ? kHitFromSenderDomainDiffer : kHitFromSenderDiffer], action,
                       domain ? "xtwgxfsdom" : "xtwgxfs", text.data, nullptr);
    };
    const int32_t* actions = settings.Heuristics().actions;
    // ShouldApply is asked again before each test because the finding before it may have raised
    // the verdict. An action that can no longer change the verdict is skipped, and its hit record
    // stays untouched.
    if (context.ShouldApply(actions[kHeuristicSenderFromMatch]) && differs)
        find(actions[kHeuristicSenderFromMatch], "MIME From '%s' does not match SMTP Sender address '%s'", fromText,
             unwrapped, false);
    if (context.ShouldApply(actions[kHeuristicSenderFromMatchInternal]) && internal && differs &&
        !(!settings.Senders().mobileDomain.empty() && AsciiEndsWithNoCase(unwrapped, settings.Senders().mobileDomain) &&
          ContainsNoCase(unwrapped, fromDomain)))
        find(actions[kHeuristicSenderFromMatchInternal],
             "Internal MIME From '%s' does not match SMTP Sender address '%s'", fromText, unwrapped, false);
    const std::string senderDomain = EntryText(senderAddress->GetDomain());
    if (fromDomain.empty())
        return;
    // Either domain may be the ending of the other, so "mail.example.com" and "example.com" match
    // in both directions. The empty tests are needed because every text ends with an empty one; a
    // sender without a domain thus counts as different.
    const bool domainsMatch = !senderDomain.empty() && !fromDomain.empty() &&
                              (AsciiEndsWithNoCase(fromDomain, senderDomain) ||
                               AsciiEndsWithNoCase(senderDomain, fromDomain));
    if (domainsMatch)
        return;
    const std::string fromWritten = fromText;
    const std::string senderWritten = EntryText(senderAddress->GetAddress());
    if (context.ShouldApply(actions[kHeuristicSenderFromMatchDomain]))
        find(actions[kHeuristicSenderFromMatchDomain],
             "MIME From domain in '%s' does not match SMTP Sender address domain in '%s'", fromWritten, senderWritten,
             true);
    if (context.ShouldApply(actions[kHeuristicSenderFromMatchDomainInternal]) && internal)
        find(actions[kHeuristicSenderFromMatchDomainInternal],
             "Internal MIME From domain in '%s' does not match SMTP Sender address domain in '%s'", fromWritten,
             senderWritten, true);
}

bool CSpamEntryCheck::DomainAuthenticated(CEmail& email, const char* address)
{
    // An address without a domain can't be authenticated. The domains below must be equal as a
    // whole, so a result for "mail.example.com" does not cover "example.com".
    const std::string domain = DomainOf(EntryText(address));
    if (domain.empty())
        return false;
    const char* spf = email.metaValues.Get("spf");
    CEmailAddress* sender = email.envelope.GetSender();
    // SPF vouches only for the envelope sender's domain. With a pass for mailer.example and a From
    // address at shop.example, this test fails and only a verified signature of shop.example can
    // still succeed.
    if (spf && std::strcmp(spf, "Pass") == 0 && sender && sender->GetDomain() &&
        strcasecmp(DomainOf(EntryText(sender->GetAddress(true))).c_str(), domain.c_str()) == 0)
        return true;
    const char* dk = email.metaValues.Get("dk");
    const char* dkDomain = email.metaValues.Get("dkdomain");
    return dk && std::strcmp(dk, "verified") == 0 && dkDomain && strcasecmp(dkDomain, domain.c_str()) == 0;
}

bool CSpamEntryCheck::IsVendorAddress(std::string_view address) const
{
    const std::string& vendor = parts.settings.Senders().vendorDomain;
    // Without the empty test, an address that has no domain would equal an unset vendor domain.
    return !vendor.empty() && AsciiEqualNoCase(AddressDomainText(address), vendor);
}

// Works in four steps, each able to change the answer of the one before: the allowed list, the
// automatic whitelist, the blocked list, and the authentication of the domain. Both out values are
// reset on entry and may be set although the result is 0, so read them only after a result of 1.
int CSpamEntryCheck::CheckAutoWhitelist(CEmail& email, const char* senderText, bool& automatic, int& allowedIndex,
                                        bool countRoutes) const
{
    automatic = false;
    allowedIndex = -1;
    if (!senderText || !*senderText)
        return 0;
    const SpamSenderSettings& senders = parts.settings.Senders();
    // The lists and routes hold plain addresses, so a BATV tag has to go before an exact entry can
    // match.
    const char* sender = UnwrapBATV(senderText);
    bool notAllowed = true;
    if (!senders.allowedSenders.empty()) {
        allowedIndex = FindWildcard(senders.allowedSenders, sender);
        bool honoured = allowedIndex >= 0;
        CLocalDomains* domains = parts.process.GetLocalDomains();
        // With this setting, an allowed entry does not count for a sender on a local domain, since
        // outsiders can forge such an address. The loop goes on after a match, so every local
        // domain that fits is logged.
        if (honoured && senders.purgeAllowedSenders && domains) {
            for (const std::string& domain : domains->Names()) {
                if (WildMatchMb(("*@" + domain).c_str(), sender, 0)) {
                    parts.process.Log(
                        kLogWarning, kLogFull,
                        "Not whitelisting '%s' with allowed sender entry '%s' as sender is on internal domain "
                        "'%s'. Sender may be spoofed",
                        sender, senders.allowedSenders[static_cast<size_t>(allowedIndex)].c_str(), domain.c_str());
                    honoured = false;
                }
            }
        }
        if (honoured) {
            notAllowed = false;
            if (countRoutes)
                AddRoutes(email);
        }
    }
    CUserDatabase* userDB = parts.users;
    // Asked only when no allowed entry was honoured, so automatic stays false for a sender the
    // list has already let in.
    if (senders.autoAllowedFrom && notAllowed && userDB && userDB->Routes().HasRoute(nullptr, sender)) {
        if (countRoutes)
            AddRoutes(email);
        notAllowed = false;
        automatic = true;
    }
    const int blockedIndex = FindWildcard(senders.disallowedSenders, sender);
    if (blockedIndex >= 0) {
        const bool blockedWild =
            senders.disallowedSenders[static_cast<size_t>(blockedIndex)].find('*') != std::string::npos;
        if (allowedIndex >= 0 && blockedWild)
            notAllowed = senders.allowedSenders[static_cast<size_t>(allowedIndex)].find('*') != std::string::npos;
        else
            notAllowed = true;
    }
    if (notAllowed)
        return 0;
    // Comes last, so the log line appears only for senders that would otherwise have been allowed.
    if (!senders.allowUnauthenticated && !DomainAuthenticated(email, sender)) {
        parts.process.Log(
            kLogMessage, kLogGeneral,
            "spam blocker did not allow '%s' (%s) by sender %s: its domain was not authenticated (no SPF pass "
            "or verified DKIM signature)",
            EntryText(email.subjectField.Get()).c_str(), email.GetName(), sender);
        return 0;
    }
    return 1;
}

void CSpamEntryCheck::AddRoutes(CEmail& email) const
{
    CUserDatabase* userDB = parts.users;
    CLocalDomains* domains = parts.process.GetLocalDomains();
    // Without any local domain, inside and outside addresses can't be told apart, so no route is
    // queued.
    if (!userDB || !domains || (domains->Names().empty() && domains->Wildcards().empty()))
        return;
    CEmailAddress* senderAddress = email.envelope.GetSender();
    // The envelope sender is preferred; the From address stands in when the envelope has none.
    const char* sender = senderAddress && senderAddress->GetAddress() ? senderAddress->GetAddress() : email.fromField.GetAddress();
    const int32_t flags = IsLocalDomain(DomainOf(EntryText(sender)).c_str()) ? kRouteFromLocal : kRouteCounted;
    auto add = [&](CEmailAddress* address) {
        if (address && address->GetAddress() && !IsLocalDomain(address->GetDomain()))
            userDB->Routes().QueueRoute(false, sender, address->GetAddress(), 1, flags);
    };
    for (int32_t i = 0; i < email.toField.GetCount(); ++i)
        add(email.toField.Get(i));
    for (int32_t i = 0; i < email.ccField.GetCount(); ++i)
        add(email.ccField.Get(i));
}

std::string CSpamEntryCheck::GetSenderIP(const CSpamBlockerSettings& settings, CEmail& email, bool nonSMTP)
{
    if (!settings.Senders().senderIPFromReceived && !nonSMTP)
        return EntryText(email.clientIP.data);
    const std::string received = EntryText(email.traceFields.GetReceivedIP());
    // The client address is replaced even when the Received headers give none; it is then empty
    // for every later reader of the message.
    email.clientIP.Set(static_cast<int32_t>(received.size()), received.c_str());
    return received;
}

void CSpamEntryCheck::AllowByFrom(CEmail& email, SpamCheckState& state) const
{
    CEmailAddress* from = email.fromField.Get();
    if (!from || !from->GetAddress())
        return;
    const std::string fromText = from->GetAddress();
    bool automatic = false;
    int index = -1;
    CSpamContext& context = parts.context;
    // The verdict test equals IsOpen: an allowed sender doesn't lift a message already blocked or
    // deleted. CheckAutoWhitelist runs before it, so routes can be counted even when the verdict
    // stands.
    if (CheckAutoWhitelist(email, fromText.c_str(), automatic, index) == 1 &&
        (context.IsAllowed() || !(context.IsBlocked() || context.IsDeleted()))) {
        state.continueChecking = false;
        state.allowedBySender = true;
        const SpamSenderSettings& senders = parts.settings.Senders();
        if (index >= 0 && !automatic) {
            const std::string reason =
                "matched allowed sender '" + senders.allowedSenders[static_cast<size_t>(index)] + "'";
            parts.headerWriter.SetReasonHeader(email, reason.c_str());
            parts.process.Log(kLogMessage, kLogFull, "spam blocker allowed '%s' (%s) because %s %s",
                              state.logSubject.c_str(), email.GetName(), fromText.c_str(), reason.c_str());
        } else if (automatic) {
            parts.headerWriter.SetReasonHeader(email, (fromText + " is on the automatic whitelist").c_str());
            parts.process.Log(kLogMessage, kLogVerbose,
                              "spam blocker allowed '%s' (%s) because %s is on the automatic whitelist",
                              state.logSubject.c_str(), email.GetName(), fromText.c_str());
        }
    }
    // Independent of the decision above: a From address in the vendor domain sets the flag even
    // when the sender was not allowed.
    if (IsVendorAddress(fromText))
        state.vendor = true;
}

void CSpamEntryCheck::AllowByIP(CEmail& email, SpamCheckState& state) const
{
    // Leaving here also spares the message the change of client address that GetSenderIP can make.
    if (!state.continueChecking)
        return;
    const std::string ip = GetSenderIP(parts.settings, email, state.nonSMTP);
    // The order matters for an IP on both lists: the first match ends the loop, so the reason
    // names the always-allowed entry.
    struct {
        const CIPPatternList* list;
        const char* text;
    } const lists[] = {{parts.senderIPs.AlwaysAllowed(), " matches Always Allowed IP "},
                       {parts.senderIPs.RelayAllowed(), " matches Relay Allowed IP "}};
    for (const auto& list : lists) {
        const char* entry = FindIP(list.list, ip);
        if (!entry)
            continue;
        state.continueChecking = false;
        const std::string reason = "IP " + ip + list.text + entry;
        parts.headerWriter.SetReasonHeader(email, reason.c_str());
        parts.process.Log(kLogMessage, kLogFull, "spam blocker allowed '%s' (%s) because %s", state.logSubject.c_str(),
                          email.GetName(), reason.c_str());
        return;
    }
}

void CSpamEntryCheck::AllowByEnvelopeSender(CEmail& email, SpamCheckState& state) const
{
    CEmailAddress* senderAddress = email.envelope.GetSender();
    const std::string sender = senderAddress ? EntryText(senderAddress->GetAddress()) : std::string();
    const char* from = email.fromField.GetAddress();
    // AllowByFrom answers for an address equal to the From address; asking again would count the
    // message's routes twice. The comparison is case-sensitive, so a sender differing only in case
    // is looked up again.
    if (sender.empty() || (from && sender == from))
        return;
    bool automatic = false;
    int index = -1;
    if (CheckAutoWhitelist(email, sender.c_str(), automatic, index) != 1 || !parts.context.IsOpen())
        return;
    state.continueChecking = false;
    state.allowedBySender = true;
    const SpamSenderSettings& senders = parts.settings.Senders();
    std::string reason;
    if (index >= 0 && !automatic)
        reason = sender + " matches allowed sender " + senders.allowedSenders[static_cast<size_t>(index)];
    else if (automatic)
        reason = sender + " is on the automatic whitelist";
    parts.headerWriter.SetReasonHeader(email, reason.c_str());
    CLog* log = parts.process.GetLog();
    // One line is written in each case: the debug line carries the full reason with the matching
    // entry, the others only the kind of match.
    if (log && log->Passes(kLogMessage, kLogDebug))
        parts.process.Log(kLogMessage, kLogDebug, "spam blocker allowed '%s' (%s) because %s", state.logSubject.c_str(),
                          email.GetName(), reason.c_str());
    else if (automatic)
        parts.process.Log(kLogMessage, kLogFull,
                          "spam blocker allowed '%s' (%s) because %s is on the automatic whitelist",
                          state.logSubject.c_str(), email.GetName(), sender.c_str());
    else
        parts.process.Log(kLogMessage, kLogFull, "spam blocker allowed '%s' (%s) because %s is an allowed sender",
                          state.logSubject.c_str(), email.GetName(), sender.c_str());
    // Reached only after the sender was allowed, while AllowByFrom tests its address in either
    // case.
    if (IsVendorAddress(sender))
        state.vendor = true;
}
