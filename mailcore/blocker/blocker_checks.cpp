// The blocker's checks of recipients, sender, mailer, subject, content and
// attachments.
#include "mailcore/blocker/blocker.h"

#include "foundation/text/ascii_case.h"
#include "foundation/rules/rule_expr.h"
#include "foundation/rules/wild_list.h"
#include "foundation/text/string_trim.h"
#include "mailcore/attachment_match.h"
#include "message/email.h"

#include <cstring>
#include <strings.h>

namespace {

// The recipient as an address, with the display name its To: or Cc: entry
// gives it.
void AddRecipientAddress(CEmail* email, const char* recipient, CEmailAddressList& list)
{
    // Cc: is searched only when To: has no entry for the recipient. One found in neither, such as
    // a blind copy, is still added, with its address alone.
    const int32_t to = email->toField.Find(recipient);
    const int32_t cc = to < 0 ? email->ccField.Find(recipient) : -1;
    const CEmailAddress* entry = to >= 0 ? email->toField.Get(to) : (cc >= 0 ? email->ccField.Get(cc) : nullptr);
    CBlocker::AddNamedAddress(list, entry ? entry->GetDisplayName() : nullptr, recipient);
}

bool MentionsUndisclosed(const char* text)
{
    return text && (strcasestr(text, "undisclosed") || strcasestr(text, "unspecified"));
}

// The value of a header line without leading blanks and the line end.
std::string TrimmedHeaderValue(CEmail* email, int32_t nameLength, const char* name)
{
    const char* value = email->GetHeaderValue(nameLength, name);
    if (!value)
        return std::string();
    return std::string(TrimmedView(std::string_view(value, std::strcspn(value, "\r\n")), kTrimSpaceTab));
}

// The block of a disallowed phrase found in the subject or the contents.
void BlockForPhrase(BlockerVerdict& verdict, const char* where, const CStr& matched)
{
    const char* phrase = matched.data ? matched.data : "";
    CStr reason;
    CStr advice;
    reason.Format("the disallowed phrase '%s' was found in the %s", phrase, where);
    advice.Format("The disallowed phrase '%s' was found in the %s, please remove it and try again.", phrase, where);
    verdict.Block(reason.data, advice.data);
}

}  // namespace

void CBlocker::AddNamedAddress(CEmailAddressList& list, const char* name, const char* address)
{
    CStr text;
    if (name && *name && std::strcmp(name, address) != 0)
        text.Format("\"%s\" <%s>", name, address);
    else
        text.Format("<%s>", address);
    list.AddText(text.data);
}

int32_t CBlocker::FilterRecipients(CEmail* email, const CWildList* allowed, const CWildList* disallowed,
                                   CEmailAddressList& removed, std::vector<std::string>& kept)
{
    // Counting down means that taking out entry i does not shift the entries still to be visited.
    for (int32_t i = email->envelope.GetRecipientCount() - 1; i >= 0; --i) {
        const std::string recipient = email->envelope.GetRecipient(i);
        // The allowed list is asked first and so wins for an address that both lists match. A null
        // list matches nothing, and a recipient on neither list stays without being added to kept.
        if (allowed && allowed->FindMatchSz(recipient.c_str()) >= 0) {
            kept.push_back(recipient);
        } else if (disallowed && disallowed->FindMatchSz(recipient.c_str()) >= 0) {
            // This has to come before RemoveAddress, which takes away the To: or Cc: entry that
            // the display name is read from.
            AddRecipientAddress(email, recipient.c_str(), removed);
            email->RemoveAddress(recipient.c_str());
            email->envelope.RemoveRecipientByName(recipient.c_str());
        }
    }
    return email->envelope.GetRecipientCount();
}

// An empty list takes out every recipient. The compare minds letter case, which suits a list
// filled by FilterRecipients, as its entries are copies of the same envelope names.
int32_t CBlocker::RemoveRecipientsNotIn(CEmail* email, const std::vector<std::string>& list,
                                        CEmailAddressList& removed)
{
    for (int32_t i = email->envelope.GetRecipientCount() - 1; i >= 0; --i) {
        const std::string recipient = email->envelope.GetRecipient(i);
        bool listed = false;
        for (const std::string& entry : list)
            listed = listed || entry == recipient;
        if (listed)
            continue;
        AddRecipientAddress(email, recipient.c_str(), removed);
        email->RemoveAddress(recipient.c_str());
        email->envelope.RemoveRecipientByName(recipient.c_str());
    }
    return email->envelope.GetRecipientCount();
}

void CBlocker::CheckSender(CEmail* email, BlockerVerdict& verdict)
{
    const CEmailAddress* from = email->fromField.Get();
    const char* address = from ? from->GetAddress() : nullptr;
    if (!address || !*address) {
        if (senderRequired)
            verdict.Block("the sender was invalid, missing or undisclosed",
                          "Please configure your email client to send a valid replyto or from address.");
        return;
    }
    CStr reason;
    if (const int32_t match = disallowedFrom ? disallowedFrom->FindMatchSz(address) : -1; match >= 0) {
        reason.Format("the sender '%s' is disallowed, it matched '%s'", address, disallowedFrom->items[match]);
        verdict.Block(reason.data, "Emails from your email address are being blocked by the recipient company");
        return;
    }
    // A bare address is its own display name; that is no name to look at.
    const char* name = from->GetDisplayName();
    if (!senderPhrases || !name || std::strcmp(name, address) == 0)
        return;
    if (const int32_t match = senderPhrases->FindMatchSz(name); match >= 0) {
        reason.Format("the disallowed phrase '%s' was found in the sender display name", senderPhrases->items[match]);
        verdict.Block(reason.data, "Your displayed name contains a disallowed phrase");
    }
}

void CBlocker::CheckHeaderRecipients(CEmail* email, BlockerVerdict& verdict)
{
    // Counts the To: and Cc: entries that have text, not the envelope, so a blind copy adds
    // nothing to it.
    int32_t count = 0;
    // Group names such as "Undisclosed recipients:;" name no address: the
    // header lines themselves are looked at too.
    bool undisclosed = MentionsUndisclosed(email->GetHeaderValue(3, "To:")) ||
                       MentionsUndisclosed(email->GetHeaderValue(3, "Cc:"));
    for (int32_t i = 0; i < email->GetToCcCount(); ++i) {
        const char* text = email->GetToCcText(i);
        if (!text || !*text)
            continue;
        ++count;
        undisclosed = undisclosed || MentionsUndisclosed(text);
    }
    CStr reason;
    CStr advice;
    // At most one of the three blocks is set, in this order: with both settings on, an undisclosed
    // group that yields no entry is reported as having no valid recipients.
    if (validRecipients && count == 0) {
        verdict.Block("no valid recipients", "Please include a valid recipient");
    } else if (undisclosedRecipients && undisclosed) {
        verdict.Block("undisclosed recipients detected", "Please disclose all recipients");
    } else if (blockMultiple && count > multipleLimit) {
        // The limit itself is still accepted: with multipleLimit 10, ten recipients pass and
        // eleven are blocked.
        reason.Format("too many recipients, %ld recipients, %ld allowed", static_cast<long>(count),
                      static_cast<long>(multipleLimit));
        advice.Format("Your email has more than the allowed number of recipients (%ld)",
                      static_cast<long>(multipleLimit));
        verdict.Block(reason.data, advice.data);
    }
}

void CBlocker::CheckMailer(CEmail* email, BlockerVerdict& verdict)
{
    if (!mailers)
        return;
    // 9 is the length of "X-Mailer:" with its colon. A message without the line passes, even when
    // there is an allowed list.
    const std::string mailer = TrimmedHeaderValue(email, 9, "X-Mailer:");
    if (mailer.empty())
        return;
    CStr reason;
    CStr advice;
    // An allowed list decides alone: a mailer it does not match is blocked. The disallowed list
    // counts only when there is no allowed one.
    if (allowedMailers) {
        if (allowedMailers->FindMatchSz(mailer.c_str()) >= 0)
            return;
        reason.Format("the mailer '%s' is not allowed", mailer.c_str());
        advice.Format("Your email client '%s' is not allowed", mailer.c_str());
        verdict.Block(reason.data, advice.data);
    } else if (disallowedMailers && disallowedMailers->FindMatchSz(mailer.c_str()) >= 0) {
        reason.Format("the mailer '%s' is disallowed", mailer.c_str());
        advice.Format("Your email client '%s' is disallowed", mailer.c_str());
        verdict.Block(reason.data, advice.data);
    }
}

bool CBlocker::CheckSubject(CEmail* email, BlockerVerdict& verdict)
{
    const char* subject = email->subjectField.GetText("UTF-8");
    // Matching is worthwhile only if it can change the verdict: required and disallowed phrases
    // matter while nothing has blocked the message, allowing ones even after a block. A missing
    // subject returns here too, so it is not blocked for lacking a required phrase.
    if (!subject || !((!verdict.blocked && (requiredSubject || disallowSubject)) || allowSubject))
        return true;
    int position = -1;
    if (requiredSubject && !verdict.blocked && requiredSubject->Match(subject, &position, nullptr) != 0)
        verdict.Block("no required phrase was found in the subject",
                      "A required phrase was not found in the email subject");
    if (verdict.blocked && !allowSubject)
        return true;
    // Tested even after a block, and so able to lift one set by an earlier step such as
    // CheckSender. False tells the caller to end the checks.
    if (allowSubject && allowSubject->Match(subject, &position, nullptr) == 0) {
        verdict.Allow();
        return false;
    }
    CStr matched;
    if (disallowSubject && !verdict.blocked && disallowSubject->Match(subject, &position, &matched) == 0)
        BlockForPhrase(verdict, "subject", matched);
    return true;
}

void CBlocker::CheckContent(CEmail* email, BlockerVerdict& verdict)
{
    if (!requiredContent && !allowContent && !disallowContent)
        return;
    bool requiredFound = false;
    int position = -1;
    // A message that is already blocked is not read at all, so an allowing content phrase does not
    // lift a block set by an earlier step. A disallowed phrase ends the reading in the same way.
    for (int64_t offset = 0; offset < checkMaxUpTo && !verdict.blocked;) {
        std::unique_ptr<CStr> text = email->GetBodyText(kMimeTextPlain | kMimeHTML | kMimeTNEF, 0xFFFF,
                                                        static_cast<int32_t>(offset), kWindow, 1);
        if (!text || text->length <= 0 || !text->data)
            break;
        if (requiredContent && !requiredFound && requiredContent->Match(text->data, &position, nullptr) == 0)
            requiredFound = true;
        if (allowContent && !verdict.contentAllowed && allowContent->Match(text->data, &position, nullptr) == 0)
            verdict.contentAllowed = true;
        CStr matched;
        // The allowing phrases are tested just before, so one in the same or an earlier window
        // keeps a disallowed phrase from blocking.
        if (!verdict.contentAllowed && disallowContent &&
            disallowContent->Match(text->data, &position, &matched) == 0)
            BlockForPhrase(verdict, "contents", matched);
        if (text->length < kWindow)
            break;
        // The next window starts contentOverlap bytes before the end of this one, so that a phrase
        // cut by the border is seen whole. With an overlap of 256, a full window of 131072 bytes
        // moves the offset by 130816, which covers phrases of up to 256 bytes.
        const int32_t step = text->length - contentOverlap;
        // An overlap as large as the window would leave the offset standing and the loop endless;
        // the full length is used then, which the test above has shown to be over zero.
        offset += step > 0 ? step : text->length;
    }
    // An allowing phrase lets the message through whatever else was found.
    if (verdict.contentAllowed) {
        verdict.Allow();
        return;
    }
    // Judged only after the loop, as the phrase may be in any window. A message with no text
    // counts as lacking it. After an earlier block this call changes nothing.
    if (requiredContent && !requiredFound)
        verdict.Block("no required phrase was found in the contents",
                      "A required phrase was not found in the email contents");
}

void CBlocker::CheckAttachments(CEmail* email, BlockerVerdict& verdict)
{
    if (!attachmentAction || !attachmentMatches)
        return;
    constexpr int kFlags = kAttachEmails | kAttachInline;
    for (CMimeMessage* part = email->FindFirstAttachment(kFlags); part; part = email->FindNextAttachment(part, kFlags)) {
        if (!AttachmentMatches(*attachmentMatches, *part))
            continue;
        const char* name = part->GetFileName() ? part->GetFileName() : "";
        CStr reason;
        CStr advice;
        if (attachmentAction != kAttachmentRemove) {
            reason.Format("the file '%s' was attached", name);
            advice.Format("The email was blocked because of the attached file '%s'", name);
            verdict.Block(reason.data, advice.data);
            return;
        }
        part->SetActive(0);
        email->SetMeta("blocker", "removed attachment");
        email->SetModified(1);
        // Written straight to the verdict and not through Block, as a removal does not block the
        // message. Each removal replaces the texts: after two files the reason names the second,
        // while the body has got a note for each.
        verdict.reason.Format("the file '%s' was removed", name);
        verdict.advice.Format("The attachment '%s' was removed", name);
        CStr note;
        note.Format("\r\n%s\r\n", verdict.advice.data);
        email->AppendToBody(note, 1);
        // With the keep action on, this makes Keep store a copy of the message although it is not
        // blocked.
        verdict.changed = true;
    }
}
