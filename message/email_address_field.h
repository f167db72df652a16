// One header field of an e-mail that holds a single address (From:,
// Reply-To:): read from the message's first line of that name on first use
// and cached (also a miss), or set, which flags the field changed so that
// the message writes it in place of the raw line.
#pragma once

#include "message/email_address.h"

#include <cstdint>
#include <memory>

class CMimePart;

class CEmailAddressField {
public:
    // Over part's header block; name includes the colon ("From:") and must
    // outlive the field, as must part.
    CEmailAddressField(CMimePart& part, const char* name);

    // The address from the header (or as set), or null.
    CEmailAddress* Get();
    // The address text of Get, or null.
    const char* GetAddress();
    // Parses text into the address (created when absent); flags it changed.
    void Set(const char* text);
    // The address as it stands, without reading the header; null when
    // neither read nor set.
    const CEmailAddress* Value() const { return address_.get(); }
    bool Changed() const { return changed_; }

private:
    CMimePart& part_;
    const char* name_;
    int32_t nameLength_;
    std::unique_ptr<CEmailAddress> address_;
    bool read_ = false;
    bool changed_ = false;
};
