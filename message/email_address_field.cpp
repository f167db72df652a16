// A single-address header field of an e-mail.
#include "message/email_address_field.h"

#include "message/mime_part.h"

#include <cstring>

// Reads one header line into a cached CEmailAddress on demand: Get does the lookup, GetAddress
// goes through it, and Set overwrites the cached value.
CEmailAddressField::CEmailAddressField(CMimePart& part, const char* name)
    : part_(part), name_(name), nameLength_(static_cast<int32_t>(std::strlen(name)))
{
}

CEmailAddress* CEmailAddressField::Get()
{
    if (!read_) {
        read_ = true;
        if (const char* value = part_.FirstFieldValue(name_, nameLength_))
            address_ = std::make_unique<CEmailAddress>(value, nullptr);
    }
    return address_.get();
}

const char* CEmailAddressField::GetAddress()
{
    CEmailAddress* address = Get();
    return address ? address->GetAddress() : nullptr;
}

void CEmailAddressField::Set(const char* text)
{
    // Setting counts as reading, so a later Get returns this address rather than replacing it with
    // the header's.
    read_ = true;
    if (!address_)
        address_ = std::make_unique<CEmailAddress>();
    address_->Parse(text, nullptr);
    changed_ = true;
}
