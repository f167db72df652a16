// A stored e-mail as the message a rule tests.
#include "mailcore/rules/email_rule_message.h"

#include "foundation/ascii_case.h"
#include "foundation/search.h"
#include "message/email.h"
#include "message/email_address.h"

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
    return email_.GetFromAddress();
}

const char* CEmailRuleMessage::UnwrappedSender()
{
    CEmailAddress* sender = email_.GetSender();
    return sender ? sender->GetAddress(true) : nullptr;
}

int32_t CEmailRuleMessage::RecipientCount()
{
    return email_.GetRecipientCount();
}

const char* CEmailRuleMessage::Recipient(int32_t index)
{
    return email_.GetRecipient(index);
}

bool CEmailRuleMessage::IsInTo(const char* address)
{
    return email_.FindTo(address) >= 0;
}

bool CEmailRuleMessage::IsInCc(const char* address)
{
    return email_.FindCc(address) >= 0;
}

bool CEmailRuleMessage::IsOutOfOffice()
{
    if (!email_.IsAutoReply(kAutoReplySubmitted | kAutoReplyPrecedence | kAutoReplySuppress))
        return false;
    const char* last = nullptr;
    for (int32_t i = 0, count = email_.GetHeaderCount(); i < count; ++i) {
        const char* line = email_.GetHeaderLine(i);
        if (line && AsciiEqualNoCase(line, "Auto-Submitted:", 15))
            last = line;
    }
    return last && StrFindNoCaseSz(last, "(vacation)") != nullptr;
}

bool CEmailRuleMessage::IsNonDelivery()
{
    return email_.IsDeliveryReport() != 0;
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
    return email_.GetSubject();
}

std::unique_ptr<CStr> CEmailRuleMessage::BodyText(int32_t offset, int32_t maxLength)
{
    return email_.GetBodyText(kRuleTextKinds, 0xFFFF, offset, maxLength, 1);
}

const char* CEmailRuleMessage::GetMeta(const char* name)
{
    return email_.GetMeta(name);
}

void CEmailRuleMessage::SetMeta(const char* name, const char* value)
{
    email_.SetMeta(name, value);
}
