// The system's own contact file: a header line, one field line each, and the
// picture in base64.
#pragma once

#include "users/contacts/contact_format.h"

class CContactFileFormat : public CContactFormat {
public:
    CContactFileFormat() = default;
    ~CContactFileFormat() override = default;

    // Without text: the extension begins with "dat" or "cnt"; with text: the
    // text holds the header line (any case).
    bool IsFormat(std::string_view fileName, const std::string* text) override;
    // One contact read with CContact::ReadContactFile: its result.
    int32_t Read(std::string_view text) override;
    // kContactNoWriter: a contact writes its own file text.
    int32_t Write(ContactList* contacts, std::string* out) override;
};
