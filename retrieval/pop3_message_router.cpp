/*
 * Decides who receives a fetched message and which sender it carries. Route fills candidates from
 * the headers or from the account's fixed recipient, SettleRecipients turns them into envelope
 * recipients through route tables or rewriting, and SetSender comes last. candidates carries the
 * result from one step to the next. The order matters: discovery has to read the To and Cc headers
 * before SettleRecipients may remove those fields.
 */
#include "retrieval/pop3_message_router.h"

#include "core/logs/log.h"
#include "core/logs/log_to.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/string_trim.h"
#include "mailcore/local_address_table.h"
#include "foundation/text/string_replace.h"
#include "message/email.h"
#include "message/mail_address.h"
#include "retrieval/pop3_account.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace {

// Splits at the separators outside double quotes.
std::vector<std::string> SplitOutsideQuotes(const std::string& text, const char* separators)
{
    std::vector<std::string> items;
    std::string item;
    bool quoted = false;
    for (char c : text) {
        if (c == '"')
            quoted = !quoted;
        if (!quoted && std::strchr(separators, c)) {
            items.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    items.push_back(item);
    return items;
}

// A header line's text unfolded: the line breaks of folded lines go, the
// blanks after them stay.
std::string Unfolded(const char* text)
{
    std::string out;
    for (const char* p = text; p && *p; ++p)
        if (*p != '\r' && *p != '\n')
            out += *p;
    return out;
}

std::string Join(const std::vector<std::string>& items, const char* separator)
{
    std::string joined;
    for (const std::string& item : items)
        joined += (joined.empty() ? "" : separator) + item;
    return joined;
}

}  // namespace

CPOP3MessageRouter::CPOP3MessageRouter(const CPOP3Account& owner, CLog* accountLog, const CLocalAddressTable* table)
    : account(owner), log(accountLog), local(table)
{
}

std::string CPOP3MessageRouter::GeneratedSender(const std::string& target)
{
    std::string sender = "POP3" + std::string(target.find('@') != std::string::npos ? "_" : "@") + target;
    std::replace(sender.begin(), sender.end(), '*', '_');
    return sender;
}

bool CPOP3MessageRouter::DiscoveryApplies() const
{
    const CPOP3AccountRouting& routing = account.routing;
    if (routing.recipient.find("<localpart>") != std::string::npos)
        return true;
    return routing.catchAll && !routing.domains.empty() &&
           (routing.recipient.empty() || routing.recipient.rfind("*@", 0) == 0);
}

// The gate for each address found by discovery. It must parse, hold no control character, belong
// to one of the account's domains and be new to candidates; otherwise it is dropped without a log
// line.
void CPOP3MessageRouter::AddCandidate(const std::string& text, const std::string& kind)
{
    const std::string trimmed(TrimmedView(text));
    if (trimmed.empty())
        return;
    CEmailAddress parsed(trimmed.c_str(), nullptr);
    const char* address = parsed.GetAddress();
    const char* domain = parsed.GetDomain();
    // An address that holds a control character (a line break, a tab) is
    // no envelope recipient.
    if (!address || !domain ||
        std::any_of(address, address + std::strlen(address), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        return;
    const std::vector<std::string>& domains = account.routing.domains;
    // An empty entry or "*" accepts any domain. An empty list accepts none, because none_of over
    // no elements is true.
    const bool anyDomain = std::any_of(domains.begin(), domains.end(),
                                       [](const std::string& d) { return d.empty() || d == "*"; });
    if (!anyDomain && std::none_of(domains.begin(), domains.end(), [domain](const std::string& d) {
            return strcasecmp(d.c_str(), domain) == 0;
        }))
        return;
    if (std::any_of(candidates.begin(), candidates.end(),
                    [address](const std::string& c) { return strcasecmp(c.c_str(), address) == 0; }))
        return;
    candidates.emplace_back(address);
    LogTo(log, kLogMessage, kLogDebug, "%s Adding '%s' recipient '%s' for email", account.GetDisplayText().c_str(),
          kind.c_str(), address);
}

// name includes the colon, so "To:" does not match a header such as "To-Old:". Repeated header
// lines are all read, and each may list several addresses.
void CPOP3MessageRouter::AddFromHeaders(CEmail& email, const char* name, const char* kind)
{
    const size_t nameLength = std::strlen(name);
    for (int32_t i = 0; i < email.GetHeaderCount(); ++i) {
        const char* line = email.GetHeaderLine(i);
        if (!AsciiStartsWithNoCase(line, name, nameLength))
            continue;
        for (const std::string& item : SplitOutsideQuotes(Unfolded(line + nameLength), ",;"))
            AddCandidate(item, kind);
    }
}

// Reads the configured header fields in one of two ways. With headerFieldCollect the message's
// headers are walked in order, and each line whose name is listed is used, with upper and lower
// case told apart. Otherwise the configured fields are walked in order, compared without case, and
// just the first matching line of each counts.
void CPOP3MessageRouter::AddHeaderFieldCandidates(CEmail& email)
{
    const std::vector<std::string>& fields = account.routing.headerFields;
    auto valueOf = [](const char* line, size_t nameLength, const char* trim) {
        std::string value(TrimmedView(Unfolded(line + nameLength), trim));
        return value.substr(0, value.find_first_of(" \t"));
    };
    if (account.routing.headerFieldCollect) {
        for (int32_t i = 0; i < email.GetHeaderCount(); ++i) {
            const char* line = email.GetHeaderLine(i);
            const char* colon = line ? std::strchr(line, ':') : nullptr;
            if (!colon)
                continue;
            const std::string name(line, static_cast<size_t>(colon - line));
            if (std::find(fields.begin(), fields.end(), name) == fields.end() &&
                std::find(fields.begin(), fields.end(), name + ":") == fields.end())
                continue;
            const std::string value = valueOf(line, name.size(), ": \t\r\n");
            CEmailAddress parsed(value.c_str(), nullptr);
            if (parsed.IsValid(false))
                AddCandidate(value, name + ": ");
        }
        return;
    }
    for (const std::string& field : fields) {
        for (int32_t i = 0; i < email.GetHeaderCount(); ++i) {
            const char* line = email.GetHeaderLine(i);
            if (!AsciiStartsWithNoCase(line, field.c_str(), field.size()))
                continue;
            const std::string value = valueOf(line, field.size(), ": \t\r\n<>");
            CEmailAddress parsed(value.c_str(), nullptr);
            if (parsed.IsValid(false))
                AddCandidate(value, field + ": ");
            // Ends the search for this field even when the line held no valid address.
            break;
        }
    }
}

// The sources run in a fixed order, and AddCandidate drops repeats, so an address keeps the place
// of the first source that named it.
void CPOP3MessageRouter::Discover(CEmail& email)
{
    const CPOP3AccountRouting& routing = account.routing;
    if (routing.useDeliveredTo) {
        // The Envelope-To values are used only when there is no Delivered-To value at all, not
        // when those present were rejected.
        const std::vector<std::string>* values = &email.traceFields.GetDeliveredTo();
        if (values->empty())
            values = &email.traceFields.GetEnvelopeTo();
        for (const std::string& value : *values)
            AddCandidate(value, "Delivered/Envelope-To");
    }
    if (!routing.headerFields.empty())
        AddHeaderFieldCandidates(email);
    if (routing.useToCcBcc) {
        AddFromHeaders(email, "To:", "To");
        AddFromHeaders(email, "Cc:", "Cc");
        AddFromHeaders(email, "Bcc:", "Bcc");
    }
    // Discovery adds to candidates and not to the envelope, so this tests the recipients the
    // message came with. The Received lines are consulted only when it had none.
    if (email.envelope.GetRecipientCount() == 0) {
        for (const std::string& domain : routing.domains) {
            const std::string pattern = "*@" + domain;
            if (const char* found = email.traceFields.GetReceivedFor(pattern.c_str()))
                AddCandidate(found, "Received for");
        }
    }
}

// Takes the recipient setting as plain addresses; the token and "*@" forms are patterns for
// Rewrite and are left out here. These addresses do not pass through AddCandidate, so neither its
// domain test nor its removal of repeats applies to them.
void CPOP3MessageRouter::AddRecipientText()
{
    const std::string& recipient = account.routing.recipient;
    if (recipient.empty() || recipient.find("<localpart>") != std::string::npos || recipient.rfind("*@", 0) == 0)
        return;
    if (recipient.find(',') == std::string::npos) {
        candidates.emplace_back(TrimmedView(recipient));
        return;
    }
    for (const std::string& item : SplitOutsideQuotes(recipient, ", \t"))
        if (const std::string_view trimmed = TrimmedView(item); !trimmed.empty())
            candidates.emplace_back(trimmed);
}

// All configured tables are consulted, and a hit in one does not stop the others. True means that
// SettleRecipients will not add the candidate itself, even when the entry found lists no
// destinations.
bool CPOP3MessageRouter::ApplyRoutes(CEmail& email, const std::string& candidate)
{
    const CPOP3AccountRouting& routing = account.routing;
    const std::string& display = account.GetDisplayText();
    bool routed = false;
    auto addAll = [&](const CRouteEntry& entry) {
        for (const std::string& destination : entry.destinations)
            account.AddRecipient(email, destination);
        routed = true;
    };
    if (routing.recipientRoutes)
        if (const CRouteEntry* entry = routing.recipientRoutes->Find(candidate)) {
            LogTo(log, kLogMessage, kLogFull, "%s Routing '%s' to '%s'", display.c_str(), candidate.c_str(),
                  Join(entry->destinations, ",").c_str());
            addAll(*entry);
        }
    if (routing.subjectRoutes) {
        const char* subject = email.subjectField.GetText(nullptr);
        if (subject && *subject)
            if (const CRouteEntry* entry = routing.subjectRoutes->Find(subject)) {
                LogTo(log, kLogMessage, kLogFull, "%s Subject Route '%s' routing '%s' to '%s'", display.c_str(),
                      entry->key.c_str(), subject, Join(entry->destinations, ",").c_str());
                addAll(*entry);
            }
    }
    if (routing.senderRoutes) {
        const CEmailAddress* from = email.fromField.Get();
        const char* address = from ? from->GetAddress() : nullptr;
        const CRouteEntry* entry = address ? routing.senderRoutes->Find(address) : nullptr;
        // The display name is tried only when the address has no route of its own.
        if (!entry && from && from->GetDisplayName())
            entry = routing.senderRoutes->Find(from->GetDisplayName());
        if (entry) {
            LogTo(log, kLogMessage, kLogFull, "%s Sender Route '%s' routing '%s' to '%s'", display.c_str(),
                  entry->key.c_str(), address ? address : "", Join(entry->destinations, ",").c_str());
            addAll(*entry);
        }
    }
    return routed;
}

void CPOP3MessageRouter::Rewrite(CEmail& email, const std::string& candidate)
{
    const std::string& recipient = account.routing.recipient;
    const std::string& display = account.GetDisplayText();
    if (recipient.rfind("*@", 0) == 0) {
        const std::string result = std::string(AddressLocalText(candidate)) + recipient.substr(1);
        LogTo(log, kLogMessage, kLogFull, "%s Rewriting domain '%s' to '%s'", display.c_str(), candidate.c_str(),
              result.c_str());
        account.AddRecipient(email, result);
        return;
    }
    if (recipient.find("<localpart>") != std::string::npos) {
        std::string result = recipient;
        result = ReplaceAll(result, "<localpart>", AddressLocalText(candidate));
        LogTo(log, kLogMessage, kLogFull, "%s Rewriting address '%s' to '%s'", display.c_str(), candidate.c_str(),
              result.c_str());
        account.AddRecipient(email, result);
        return;
    }
    account.AddRecipient(email, candidate);
}

// The envelope is emptied first and the listed addresses are added back in their old order, so the
// walk does not run over a list that is changing. local must not be null here; SettleRecipients
// tests it before the call.
void CPOP3MessageRouter::Restrict(CEmail& email)
{
    std::vector<std::string> gathered;
    while (email.envelope.GetRecipientCount() > 0) {
        gathered.emplace_back(email.envelope.GetRecipient(0));
        email.envelope.RemoveRecipient(0);
    }
    const std::string& display = account.GetDisplayText();
    for (const std::string& address : gathered) {
        if (local->Find(address)) {
            LogTo(log, kLogMessage, kLogFull, "%s Valid, listed internal recipient : '%s'", display.c_str(),
                  address.c_str());
            account.AddRecipient(email, address);
        } else {
            LogTo(log, kLogMessage, kLogDebug, "%s Invalid, unlisted internal recipient : '%s'", display.c_str(),
                  address.c_str());
        }
    }
}

// Routes and rewriting give the final addresses, and Restrict then tests those rather than the
// candidates. The default recipient comes last, so it is not tested against the local table.
void CPOP3MessageRouter::SettleRecipients(CEmail& email)
{
    const CPOP3AccountRouting& routing = account.routing;
    if (routing.removeTo) {
        while (email.toField.GetCount() > 0) {
            const CEmailAddress* to = email.toField.Get(0);
            // Copied first, because taking the entry out may free the address that the envelope
            // removal still needs.
            const std::string text = to && to->GetAddress() ? to->GetAddress() : "";
            // Without this break, an entry that cannot be taken would keep the count above 0 and
            // the loop would not end.
            if (!email.TakeTo(0))
                break;
            email.toField.SetChanged();
            email.envelope.RemoveRecipientByName(text.c_str());
        }
        while (email.ccField.GetCount() > 0) {
            const CEmailAddress* cc = email.ccField.Get(0);
            const std::string text = cc && cc->GetAddress() ? cc->GetAddress() : "";
            if (!email.TakeCc(0))
                break;
            email.ccField.SetChanged();
            email.envelope.RemoveRecipientByName(text.c_str());
        }
    }
    // Candidates replace the recipients already in the envelope; when there are none, those
    // recipients stay.
    if (!candidates.empty()) {
        while (email.envelope.GetRecipientCount() > 0)
            email.envelope.RemoveRecipient(0);
        for (const std::string& candidate : candidates) {
            if (ApplyRoutes(email, candidate))
                continue;
            if (routing.recipient.empty())
                account.AddRecipient(email, candidate);
            else
                Rewrite(email, candidate);
        }
    }
    if (routing.restrictRecipients && local)
        Restrict(email);
    if (email.envelope.GetRecipientCount() == 0 && !routing.defaultRecipient.empty()) {
        account.AddRecipient(email, routing.defaultRecipient);
        LogTo(log, kLogMessage, kLogFull,
              "%s Recipient unresolved, forwarding to the configured default recipient '%s'",
              account.GetDisplayText().c_str(), routing.defaultRecipient.c_str());
    }
}

// A forced sender from the settings wins. Otherwise the first usable one is taken from the
// Return-Path, the From address, the configured sender and finally a generated one. The configured
// text "NONE" means an empty sender.
void CPOP3MessageRouter::SetSender(CEmail& email)
{
    const CPOP3AccountRouting& routing = account.routing;
    auto fromText = [](const std::string& text) { return text == "NONE" ? std::string() : text; };
    std::string sender;
    if (routing.senderForce && !routing.sender.empty()) {
        sender = fromText(routing.sender);
    } else {
        const char* path = email.traceFields.GetReturnPath();
        CEmailAddress returnPath(path ? path : "", nullptr);
        const char* pathAddress = returnPath.GetAddress();
        // "<>" is the null return path that bounces carry. It is kept as an empty sender and must
        // not fall through to the From address, or replies could go to a bounce. An invalid path
        // does fall through.
        const bool nullPath = path && TrimmedView(path) == "<>";
        const CEmailAddress* from = email.fromField.Get();
        if (path && *path && (nullPath || returnPath.IsValid(false)))
            sender = nullPath || !pathAddress ? std::string() : pathAddress;
        else if (from && from->IsValid(false) && from->GetAddress())
            sender = from->GetAddress();
        else if (!routing.sender.empty())
            sender = fromText(routing.sender);
        else
            sender = GeneratedSender(account.target);
    }
    email.SetSender(sender.c_str());
}

// False means that nobody is left to receive the message; the headers and the sender have been set
// even then.
bool CPOP3MessageRouter::Route(CEmail& email, const char* flags, const char* date)
{
    if (flags && *flags)
        email.SetHeader("X-TWK-IMAPFlags", flags);
    if (date && *date)
        email.SetHeader("X-TWK-IMAPDate", date);
    // Drops what an earlier message left behind, which would otherwise be added to this one's
    // recipients.
    candidates.clear();
    if (DiscoveryApplies())
        Discover(email);
    AddRecipientText();
    SettleRecipients(email);
    SetSender(email);
    return email.envelope.GetRecipientCount() > 0;
}
