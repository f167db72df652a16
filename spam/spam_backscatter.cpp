/*
 * Gives the backscatter verdict to automatic replies that do not seem to answer mail sent from
 * here. The message is first sorted into one of four kinds, and anything else leaves at once. The
 * tests then run from the recipient's address, through known routes, to the number of recipients.
 * They share one reason text: the route and count tests run only while it is empty, and a verdict
 * is set only when it is filled.
 */
#include "spam/spam_backscatter.h"

#include "message/email.h"
#include "message/email_address.h"
#include "message/email_report_detection.h"
#include "spam/settings/spam_backscatter_settings.h"
#include "spam/spam_context.h"
#include "spam/spam_verdict.h"
#include "users/user_database.h"
#include "users/users_result.h"

#include <algorithm>
#include <string>

namespace {

// A report answering more recipients than this answers no mail of ours.
constexpr int32_t kBackscatterMostRecipients = 3;

// A bounced address written "domain/local" as local@domain; others as they are.
std::string BouncedAddressText(const char* text)
{
    const std::string bounced = text ? text : "";
    const size_t slash = bounced.find('/');
    if (slash == std::string::npos)
        return bounced;
    // The part after the first slash goes in front: "a/b" becomes "b@a".
    return bounced.substr(slash + 1) + "@" + bounced.substr(0, slash);
}

}  // namespace

void CheckBackscatter(const SpamBackscatterSettings& backscatter, CUserDatabase* userDB, CEmail& email,
                      CSpamContext& context)
{
    if (!backscatter.enabled || backscatter.action == kSpamActionNone)
        return;
    // Each later test runs only if the earlier ones failed, so at most one of the four flags is
    // true. The order decides the kind of a message that would match several.
    const bool report = IsNDR(email, kNDRLoose) != 0;
    const bool outOfOffice = !report && IsOutOfOffice(email) != 0;
    const bool bounce = !report && !outOfOffice && IsBounceSender(email) != 0;
    const bool verification = !report && !outOfOffice && !bounce && IsVerificationRequest(email) != 0;
    if (!report && !outOfOffice && !bounce && !verification)
        return;

    std::string reason;
    const char* first = email.envelope.GetRecipient(0);
    const std::string recipient = first ? first : "";
    // Only the first envelope recipient is looked at, and an empty one skips the address tests.
    if (!recipient.empty()) {
        std::string stored;
        int32_t flag = 2;
        if (userDB && userDB->FindAddress(recipient.c_str(), &stored, &flag) == kUsersOk) {
            if (backscatter.aliases)
                reason = "NDR sent to alias " + (stored.empty() ? recipient : stored);
            if (backscatter.wildcardAliases)
                reason = "NDR sent to wild alias " + (stored.empty() ? "matching " + recipient : stored);
        }
        const std::vector<std::string>& listed = backscatter.addresses;
        // The comparison is exact, so a listed address that differs in letter case does not match.
        if (reason.empty() && std::find(listed.begin(), listed.end(), recipient) != listed.end())
            reason = "NDR sent to address " + recipient;
    }

    // Without a user database there are no routes to compare with, so this test is skipped rather
    // than treating every address as unknown.
    if (reason.empty() && backscatter.onlyNotAllowedSenders && userDB) {
        if (report || verification || bounce) {
            CStr bounced;
            // The three bounce kinds name the failed address inside the message. If none is found,
            // this test gives no reason.
            if (GetBouncedRecipients(email, bounced) == kBouncedRecipientFound) {
                const std::string address = BouncedAddressText(bounced.data);
                if (IsValidAddressText(address, false) && !userDB->Routes().RouteExistsForAddress(address.c_str()))
                    reason = "NDR returned for address " + address + " never sent to with this server";
            }
        } else {
            // An out-of-office reply comes from the person written to, so its From address takes
            // the place of the bounced one.
            const char* from = email.fromField.GetAddress();
            const std::string address = from ? from : "";
            if (IsValidAddressText(address, false) && !userDB->Routes().RouteExistsForAddress(address.c_str()))
                reason = "Out of office reply returned from address " + address + " never sent to with this server";
        }
    }

    // This applies to delivery reports alone: 3 recipients pass, 4 give a reason.
    if (reason.empty() && report && email.envelope.GetRecipientCount() > kBackscatterMostRecipients)
        reason = "NDR returned to more than 3 recipients";
    if (!reason.empty())
        context.SetVerdict(backscatter.action, reason.c_str(), nullptr);
}
