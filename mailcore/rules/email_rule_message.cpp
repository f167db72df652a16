// A stored e-mail as the message a rule tests.
#include "mailcore/rules/email_rule_message.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/search.h"
#include "message/email.h"
#include "message/email_address.h"

#include <algorithm>
#include <climits>

namespace {

// The parts whose text a rule reads.
constexpr int32_t kRuleTextKinds =
    kMimeTextPlain | kMimeHTML | kMimeMultipart | kMimeTextUTF8 | kMimeTextLatin1 | kMimeTNEF;

}  // namespace

uint32_t CEmailRuleMessage::Directions()
{
    return static_cast<uint32_t>(email_.GetDirection(nullptr, false));
}

int32_t CEmailRuleMessage::TypeNumber()
{
    return email_.emailType;
}

const char* CEmailRuleMessage::FromAddress()
{
    return email_.fromField.GetAddress();
}

const char* CEmailRuleMessage::UnwrappedSender()
{
    // GetSender can give null, and that null is passed on as the answer, so a caller has to expect
    // it.
    CEmailAddress* sender = email_.envelope.GetSender();
    return sender ? sender->GetAddress(true) : nullptr;
}

int32_t CEmailRuleMessage::RecipientCount()
{
    return email_.envelope.GetRecipientCount();
}

const char* CEmailRuleMessage::Recipient(int32_t index)
{
    return email_.envelope.GetRecipient(index);
}

bool CEmailRuleMessage::IsInTo(const char* address)
{
    // Find answers with a position, so a hit on the first entry is 0 and only a negative value
    // means absent.
    return email_.toField.Find(address) >= 0;
}

bool CEmailRuleMessage::IsInCc(const char* address)
{
    return email_.ccField.Find(address) >= 0;
}

bool CEmailRuleMessage::IsOutOfOffice()
{
    // A message that is no automatic reply of these three kinds is answered here, before its
    // header lines are walked.
    if (!email_.IsAutoReply(kAutoReplySubmitted | kAutoReplyPrecedence | kAutoReplySuppress))
        return false;
    const char* last = nullptr;
    for (int32_t i = 0, count = email_.GetHeaderCount(); i < count; ++i) {
        const char* line = email_.GetHeaderLine(i);
        // 15 is the length of "Auto-Submitted:" with its colon, so the comparison covers just the
        // field name in either case. A later matching line replaces an earlier one.
        if (line && AsciiEqualNoCase(line, "Auto-Submitted:", 15))
            last = line;
    }
    // With no such line `last` is still null and the answer is false; the search is never given a
    // null pointer.
    return last && StrFindNoCaseSz(last, "(vacation)") != nullptr;
}

bool CEmailRuleMessage::IsNonDelivery()
{
    return email_.contentType.IsDeliveryReport() != 0;
}

bool CEmailRuleMessage::HasAttachment()
{
    return email_.FindFirstAttachment(0) != nullptr;
}

int64_t CEmailRuleMessage::SentDate()
{
    return email_.GetDate(false);
}

int64_t CEmailRuleMessage::RawSize()
{
    return email_.GetSize();
}

const char* CEmailRuleMessage::RawSubject()
{
    return email_.subjectField.Get();
}

std::unique_ptr<CStr> CEmailRuleMessage::BodyText(int32_t offset, int32_t maxLength)
{
    // The parts' offsets count encoded bytes, which decoding and the removal
    // of markup shorten: the text is made once and read by its own offsets.
    if (!textRead_) {
        text_ = email_.GetBodyText(kRuleTextKinds, 0xFFFF, 0, INT32_MAX, 1);
        // Set even when no text came back, so a message without readable text is decoded once and
        // not again on each call.
        textRead_ = true;
    }
    // A range that holds no text gives null, not an empty string.
    if (!text_ || offset < 0 || offset >= text_->length || maxLength <= 0)
        return nullptr;
    // The length is cut to what is left: with 100 bytes of text, offset 90 and maxLength 65535,
    // the result has 10 bytes. Subtracting the offset, already known to be below the length,
    // cannot overflow as offset + maxLength could.
    return std::make_unique<CStr>(std::min(maxLength, text_->length - offset), text_->data + offset);
}

const char* CEmailRuleMessage::GetMeta(const char* name)
{
    return email_.metaValues.Get(name);
}

void CEmailRuleMessage::SetMeta(const char* name, const char* value)
{
    email_.SetMeta(name, value);
}
