// The machine's address book as a contact format, its reader and its CSV
// export. This platform has no such address book: the reader never opens.
#pragma once

#include "users/contacts/contact_format.h"

#include <string>
#include <vector>

class CContactWABFormat : public CContactFormat {
public:
    CContactWABFormat() = default;
    ~CContactWABFormat() override = default;

    // False: no file is of this format here.
    bool IsFormat(std::string_view fileName, const std::string* text) override;
    // kContactNotOffered.
    int32_t Read(std::string_view text) override;
    int32_t Write(ContactList* contacts, std::string* out) override;
};

// One address-book entry.
struct CWABEntry {
    std::string displayName;
    std::string emailAddress;
    std::string nickname;
};

class CWABReader {
public:
    // True when the address book was opened; always false on this platform.
    bool Load();
    // The entries of the open address book; kContactNotOpen (entries
    // emptied) while it is not open, which on this platform is always.
    int32_t ReadAll(std::vector<CWABEntry>& entries, std::string& error);
};

// Would write the address book to "addresses.csv"; on this platform it
// answers kContactNotOpen with error saying the address book is missing.
int32_t ExportAddressBookCSV(std::string& error);
