/*
 * Decides whether the sender of a held message is asked to prove itself, and builds and submits
 * the mail that asks. ConfigureChallengeSender works out the address the mail comes from, and
 * SendChallenge uses the stored result, so the former has to run first and again after the
 * settings change. SendChallenge goes through its refusals before it creates a mail. Addresses
 * challenged lately are kept in lastChallenges, which is written only once a mail was submitted.
 * Text quoted from the held message passes through PlainASCII on its way into the body.
 */
#include "spam/spam_challenge.h"

#include "core/logs/log.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/string_replace.h"
#include "mailcore/pipeline/generated_email.h"
#include "mailcore/store_alert.h"
#include "message/email.h"
#include "message/email_address.h"
#include "message/local_domains.h"
#include "message/mime_content_type.h"
#include "message/mime_transfer_encoding.h"
#include "message/store_email.h"
#include "spam/spam_blocker.h"
#include "spam/pages/spam_challenge_link.h"
#include "spam/spam_entry_check.h"

#include <memory>
#include <string>
#include <string_view>

namespace {

// The most bytes of the held message's text the challenge mail quotes.
constexpr int32_t kChallengeExcerptBytes = 600;

// text as plain ASCII lines: line ends as CR LF, bytes that are no
// printable ASCII as '?', so that nothing of a held message is shown as
// markup or in a character set it may lie about.
std::string PlainASCII(std::string_view text)
{
    std::string plain;
    for (const char byte : text) {
        const unsigned char c = static_cast<unsigned char>(byte);
        if (c == '\n')
            plain += "\r\n";
        else if (c == '\t' || (c >= 0x20 && c < 0x7f))
            plain += byte;
        else if (c != '\r')
            plain += '?';
    }
    return plain;
}

// The start of held's text (HTML turned into text) as plain ASCII lines.
std::string ChallengeExcerpt(CEmail& held)
{
    std::unique_ptr<CStr> text = held.GetBodyText(kMimeTextPlain | kMimeHTML, 0xFFFF, 0, kChallengeExcerptBytes, 1);
    // Without readable text the excerpt is empty; the challenge still goes out, with nothing under
    // its last heading.
    if (!text || !text->data)
        return "";
    return PlainASCII(std::string_view(text->data, static_cast<size_t>(text->length)));
}

}  // namespace

CSpamChallenge::CSpamChallenge(CSpamBlocker& spamBlocker, ClockSource clockSource)
    : blocker(spamBlocker), clock(clockSource)
{
}

int CSpamChallenge::SendChallenge(CEmailStore* store, CEmail& held)
{
    const CSpamBlockerSettings& settings = blocker.GetSettings();
    if (!settings.Challenge().enabled || !challengePage)
        return 0;
    // The link is made from the held message's name. An empty link means the page has no URL to
    // offer, and a mail without a link could not be answered, so nothing is sent.
    const std::string link = challengePage->LinkFor(held.GetName() ? held.GetName() : "");
    if (link.empty()) {
        blocker.Log(kLogWarning, kLogCritical,
            "Cannot send sender verification challenge email until a URL is confgured for the web interface");
        return 0;
    }
    // Only the envelope sender: Reply-To and Return-Path are the message's
    // own claims and would let spam make us mail anyone.
    const CEmailAddress* senderAddress = held.envelope.GetSender();
    const char* senderText = senderAddress ? senderAddress->GetAddress() : nullptr;
    if (!senderText || !*senderText || !IsValidAddressText(senderText, false)) {
        blocker.Log(kLogWarning, kLogDebug, "Couldn't send challenge email. No sender or reply path");
        return 0;
    }
    const std::string sender = senderText;
    const char* domain = senderAddress->GetDomain();
    CLocalDomains* locals = blocker.GetLocalDomains();
    // Without a domain or a list of local domains this test is passed over, and the authentication
    // test below decides.
    if (domain && locals && locals->Contains(domain)) {
        blocker.Log(kLogMessage, kLogDebug, "Not sending challenge to internal sender <%s>", sender.c_str());
        return 0;
    }
    // An envelope sender is easily forged. Without this test the challenge could go to someone who
    // never wrote the message.
    if (!CSpamEntryCheck::DomainAuthenticated(held, sender.c_str())) {
        blocker.Log(kLogMessage, kLogDebug,
            "Not sending challenge to <%s>: its domain was not authenticated (no SPF pass or verified DKIM signature)",
            sender.c_str());
        return 0;
    }
    const time_t now = clock();
    // Expired entries go first, so whatever is left in the map blocks a new challenge and the map
    // does not grow beyond the addresses of one interval. With 3600 seconds, an address challenged
    // at 1000 is still held back at 4599 and free at 4600. An interval of 0 drops every entry not
    // dated in the future, which leaves repeats unlimited.
    std::erase_if(lastChallenges,
                  [&](const auto& entry) { return entry.second + settings.Challenge().intervalSeconds <= now; });
    // Lower case makes spellings that differ only in case share one interval.
    const std::string key = AsciiLowerCopy(sender);
    if (lastChallenges.contains(key)) {
        blocker.Log(kLogMessage, kLogDebug, "Not sending challenge to <%s>: one was sent within the challenge interval",
            sender.c_str());
        return 0;
    }

    blocker.Log(kLogMessage, kLogFull, "Sending challenge to sender <%s>", sender.c_str());
    std::unique_ptr<CStoreEmail> challenge = NewGeneratedEmail(blocker);
    if (!challenge) {
        blocker.Log(kLogError, kLogCritical, "Couldn't create challenge email. Disk full?");
        return 0;
    }
    CStr line;
    // The address comes from ConfigureChallengeSender. It is empty when that found neither a
    // usable setting nor an administrator; the From line then carries only the product name with
    // "<>", and no envelope sender is set here.
    if (!challengeSender.empty()) {
        line.Format("\"%s\" <%s>", AlertProductName(), challengeSender.c_str());
        challenge->SetSender(challengeSender.c_str());
    } else {
        line.Format("\"%s\" <>", AlertProductName());
    }
    challenge->SetFrom(line.data);

    const char* subject = held.subjectField.Get();
    const char* firstRecipient = held.envelope.GetRecipient(0);
    const std::string heldSubject = subject ? subject : "";
    const std::string to = firstRecipient ? firstRecipient : "";
    // The configured subject may carry the fields "<subject>" and "<to>", filled with the held
    // message's subject and its first envelope recipient. A missing value is filled in as empty
    // text.
    challenge->subjectField.Set(
        ReplaceAll(ReplaceAll(settings.Challenge().subject, "<subject>", heldSubject), "<to>", to).c_str());

    std::string text = "Your message to <" + to + "> with the subject \"" + PlainASCII(heldSubject) +
                       "\" is held as suspected spam.\r\n"
                       "To deliver it, open the link below and type the code shown there:\r\n\r\n" +
                       link + "\r\n\r\nThe start of your message:\r\n\r\n" + ChallengeExcerpt(held) + "\r\n";
    CStr body(static_cast<int32_t>(text.size()), text.data());
    challenge->contentType.Set("text/plain; charset=us-ascii");
    // The held subject and the excerpt were reduced to ASCII above, which is what lets them go out
    // as us-ascii in 7bit without further encoding.
    challenge->transferEncoding.SetKind(kTransfer7bit);
    challenge->SetBodyText(body);
    challenge->toField.AddText(sender.c_str());
    challenge->toField.SetChanged();
    // The header field only shows the recipient; delivery follows the envelope, so the address has
    // to be set in both places.
    challenge->envelope.AddRecipient(sender.c_str());
    challenge->SetHeader("X-TWK-AutoGenerated:", blocker.GetSectionName());
    challenge->SetMeta("systype", "challenge");
    // Host and port count only together: with either one missing, neither meta value is set.
    if (!settings.Challenge().host.empty() && settings.Challenge().port != 0) {
        challenge->SetMeta("ForceServer", settings.Challenge().host.c_str());
        challenge->SetMeta("ForcePort", std::to_string(settings.Challenge().port).c_str());
    }
    challenge->SetModified(1);
    if (!SubmitGeneratedEmail(blocker, store, challenge.get()))
        return 0;
    // Recorded only after a successful submit, so a failed one does not hold back the next try for
    // this address.
    lastChallenges[key] = now;
    blocker.Log(kLogMessage, kLogDebug, "Challenge sent");
    return 1;
}

void CSpamChallenge::ConfigureChallengeSender()
{
    const CSpamBlockerSettings& settings = blocker.GetSettings();
    // Both results are reset before the first return, so that switching challenges off also
    // removes an address set by an earlier call.
    challengeSender.clear();
    challengeSenderDelete = false;
    if (!settings.Challenge().enabled)
        return;
    std::string sender = settings.Challenge().sender;
    const std::string randomField = "<randomnumber>";
    const std::string domainField = "<domain>";
    // Each occurrence gets its own random part, and the search goes on behind the inserted digits.
    // Both remainders are at most 65534, "fffe", so eight digits and the ending zero fit the
    // buffer. The digits are not padded: 4660 and 255 turn "c<randomnumber>" into "c1234ff". Since
    // the number is drawn anew on each call, the address can change whenever the settings are
    // applied.
    for (size_t at = sender.find(randomField); at != std::string::npos; at = sender.find(randomField, at)) {
        char number[16];
        std::snprintf(number, sizeof number, "%x%x", static_cast<unsigned>(random() % 65535),
                      static_cast<unsigned>(clock() % 65535));
        sender.replace(at, randomField.size(), number);
        at += std::strlen(number);
    }
    sender = ReplaceAll(std::move(sender), domainField, blocker.GetPrimaryDomain() ? blocker.GetPrimaryDomain() : "");
    const CSZList* administrators = blocker.GetAdminAddresses();
    const char* administrator = administrators ? administrators->GetItem(0) : nullptr;
    // Tested after the fields are filled in, because the raw setting with its "<...>" fields is
    // not yet the address that will be used.
    if (sender.empty() || !IsValidAddressText(sender, false)) {
        blocker.Log(kLogWarning, kLogGeneral,
            sender.empty() ? "No challenge sender address set, using admin address"
                           : "Invalid challenge sender address set, using admin address");
        // challengeSenderDelete is still false here, so mail to the administrator address standing
        // in is not deleted.
        challengeSender = administrator ? administrator : "";
        return;
    }
    challengeSender = sender;
    challengeSenderDelete = settings.Challenge().deleteSenderMail;
    // The ownership tests below can only take the deletion back, so they are needed only when it
    // was asked for.
    if (!challengeSenderDelete)
        return;
    // Case is ignored in the comparison. One hit settles the matter, and the user lookup is
    // skipped.
    for (int32_t i = 0; administrators && i < administrators->count; ++i) {
        const char* address = administrators->GetItem(i);
        if (address && strcasecmp(address, sender.c_str()) == 0) {
            blocker.Log(kLogWarning, kLogGeneral,
                "Challenge sender <%s> matches admin address <%s>. Emails to the challenge sender will not be "
                "deleted until the challenge sender address is changed",
                sender.c_str(), address);
            challengeSenderDelete = false;
            return;
        }
    }
    CUserDatabase* userDB = blocker.GetUserDatabase();
    std::unique_ptr<CUserRecord> owner =
        userDB ? userDB->FindRecordByPattern(sender.c_str(), false, false, 0) : nullptr;
    // Deleting mail to this address would destroy the user's own mail, so the deletion is given up
    // while the address itself stays in use.
    if (owner) {
        const char* name = owner->GetSetting("u");
        blocker.Log(kLogWarning, kLogGeneral,
            "Challenge sender <%s> is a valid address for user '%s'. Emails to the challenge sender will not be "
            "deleted until the challenge sender address is changed",
            sender.c_str(), name ? name : "");
        challengeSenderDelete = false;
    }
}
