// A stored e-mail as the message a rule tests.
#pragma once

#include "mailcore/rules/rule_message.h"

class CEmail;

class CEmailRuleMessage : public CRuleMessage {
public:
    // The e-mail must outlive this view.
    explicit CEmailRuleMessage(CEmail& email) : email_(email) {}

    // The cached direction bits (no local domains are consulted).
    uint32_t Directions() override;
    int32_t TypeNumber() override;
    const char* FromAddress() override;
    const char* UnwrappedSender() override;
    int32_t RecipientCount() override;
    const char* Recipient(int32_t index) override;
    bool IsInTo(const char* address) override;
    bool IsInCc(const char* address) override;
    // An automatic reply whose last "Auto-Submitted:" line says "(vacation)".
    bool IsOutOfOffice() override;
    // A multipart/report of delivery status.
    bool IsNonDelivery() override;
    // The first attachment search finds a part.
    bool HasAttachment() override;
    int64_t SentDate() override;
    int64_t RawSize() override;
    const char* RawSubject() override;
    // The plain, HTML and TNEF texts with HTML made plain; made on the first
    // call and kept, offsets counting bytes of that text.
    std::unique_ptr<CStr> BodyText(int32_t offset, int32_t maxLength) override;
    const char* GetMeta(const char* name) override;
    void SetMeta(const char* name, const char* value) override;

private:
    CEmail& email_;
    std::unique_ptr<CStr> text_;
    bool textRead_ = false;
};
