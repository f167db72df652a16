// libFuzzer harness for the routing of a fetched message: a message from an
// external server goes through the rules of a catch-all account (recipients
// from Delivered-To:, a further header field, To:/Cc:/Bcc: and Received:
// lines, routes, local-part rewriting, strip texts) or of a plain account.
// The first byte picks the account's form. Beyond crashes it checks what the
// envelope relies on: every recipient is a non-empty text without a line
// break, a catch-all account's candidates lie in its domains, and the
// sender holds no line break either.
#include "fuzz/fuzz_email.h"
#include "message/email.h"
#include "message/mail_address.h"
#include "retrieval/pop3_account.h"
#include "retrieval/pop3_message_router.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

namespace {

void Require(bool condition, const char* what, const std::string& text)
{
    if (condition)
        return;
    std::fprintf(stderr, "%s: [%s]\n", what, text.c_str());
    std::abort();
}

bool HasLineBreak(const char* text)
{
    return text && std::strpbrk(text, "\r\n") != nullptr;
}

void SetUp(CPOP3Account& account, uint8_t form)
{
    CPOP3AccountRouting& routing = account.routing;
    account.target = "*@example.test";
    routing.catchAll = (form & 1) == 0;
    routing.domains = {"example.test"};
    if (form & 2)
        routing.domains.push_back("other.test");
    routing.recipient = (form & 4) ? "<localpart>-box@local.test" : ((form & 8) ? "*@local.test" : "");
    routing.headerFields = {"X-Original-To"};
    routing.headerFieldCollect = (form & 16) != 0;
    routing.useDeliveredTo = (form & 32) == 0;
    routing.displayTo = (form & 64) != 0;
    routing.removeTo = (form & 128) != 0;
    routing.stripStart = "pre.";
    routing.stripEnd = ".end";
    routing.recipientRoutes = std::make_unique<CRouteTable>(
        CRouteTable::FromItems({"boss@example.test:a@local.test,b@local.test", "*@other.test:c@local.test"}));
    routing.subjectRoutes = std::make_unique<CRouteTable>(CRouteTable::FromItems({"invoice*:acct@local.test"}));
    routing.senderRoutes = std::make_unique<CRouteTable>(CRouteTable::FromItems({"*@spam.test:trash@local.test"}));
    routing.defaultRecipient = "postmaster@local.test";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    CPOP3Account account;
    SetUp(account, data[0]);
    const std::string raw(reinterpret_cast<const char*>(data) + 1, size - 1);
    CEmail email;
    if (!ImportFuzzEmail(raw, email))
        return 0;
    // A fetched message comes without an envelope: the import's own, made
    // from the header, goes.
    while (email.envelope.GetRecipientCount() > 0)
        email.envelope.RemoveRecipient(0);
    CPOP3MessageRouter router(account, nullptr, nullptr);
    router.Route(email, (data[0] & 1) ? "\\Seen" : nullptr, nullptr);
    for (int32_t i = 0; i < email.envelope.GetRecipientCount(); ++i) {
        const char* recipient = email.envelope.GetRecipient(i);
        Require(recipient && *recipient && !HasLineBreak(recipient), "recipient", recipient ? recipient : "(null)");
    }
    if (account.routing.catchAll)
        for (const std::string& candidate : router.Candidates()) {
            Require(AddressAt(candidate) != std::string::npos, "candidate without @", candidate);
            const std::string domain(AddressDomainText(candidate));
            bool inDomains = false;
            for (const std::string& allowed : account.routing.domains)
                inDomains = inDomains || strcasecmp(allowed.c_str(), domain.c_str()) == 0;
            Require(inDomains || account.routing.recipient.find("<localpart>") != std::string::npos,
                    "candidate outside the domains", candidate);
        }
    const CEmailAddress* sender = email.envelope.GetSender();
    Require(!sender || !HasLineBreak(sender->GetAddress()), "sender", sender && sender->GetAddress() ? sender->GetAddress() : "");
    return 0;
}
