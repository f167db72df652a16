// What a message rule reads of a message: the view CRule::Match tests, so
// that the rule works on a stored e-mail and on any other holder of a
// message alike.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <memory>

class CRuleMessage {
public:
    CRuleMessage() = default;
    CRuleMessage(const CRuleMessage&) = delete;
    CRuleMessage& operator=(const CRuleMessage&) = delete;
    virtual ~CRuleMessage() = default;

    // Direction bits: 1 inbound, 2 outbound, 4 relayed, 8 internal.
    virtual uint32_t Directions() = 0;
    // The message type number (the "emailtype" meta value).
    virtual int32_t TypeNumber() = 0;
    // The address of the From: header, or null.
    virtual const char* FromAddress() = 0;
    // The envelope sender's address with BATV and SRS wrapping removed, or
    // null when there is no envelope sender.
    virtual const char* UnwrappedSender() = 0;
    // The envelope recipients, index 0 up to RecipientCount() - 1.
    virtual int32_t RecipientCount() = 0;
    virtual const char* Recipient(int32_t index) = 0;
    // Whether the address is among the To: or the Cc: addresses (without case).
    virtual bool IsInTo(const char* address) = 0;
    virtual bool IsInCc(const char* address) = 0;
    virtual bool IsOutOfOffice() = 0;
    // A delivery-status report, a known failure phrase in the subject or a
    // failure marker header.
    virtual bool IsNonDelivery() = 0;
    virtual bool HasAttachment() = 0;
    // The Date: header in seconds since 1970; -1 without one, 0 when it
    // cannot be read.
    virtual int64_t SentDate() = 0;
    // Size of the raw message in bytes.
    virtual int64_t RawSize() = 0;
    // The Subject: header as stored (not decoded), or null.
    virtual const char* RawSubject() = 0;
    // Up to maxLength bytes from offset of the body text for analysis (the
    // plain and HTML parts, attachments left out); null or empty past the end.
    virtual std::unique_ptr<CStr> BodyText(int32_t offset, int32_t maxLength) = 0;
    // A meta value, or null when it is not set.
    virtual const char* GetMeta(const char* name) = 0;
    virtual void SetMeta(const char* name, const char* value) = 0;
};
