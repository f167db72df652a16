// CSV and tab-separated address books of common programs, recognised by
// their column titles (four title tables); read only.
#pragma once

#include "users/contacts/contact_format.h"

#include <array>

class CContactCSVFormat : public CContactFormat {
public:
    CContactCSVFormat();
    ~CContactCSVFormat() override = default;

    // The extension begins with "csv", "tsv" or "tab"; with text, also any
    // text holding a line feed.
    bool IsFormat(std::string_view fileName, const std::string* text) override;
    // kContactOk when at least one contact was read; kContactNothing when
    // none; kContactNotFormat when no column title is known. A record's
    // trailing CR is not part of its last value.
    int32_t Read(std::string_view text) override;
    // kContactNothing: CSV is not written.
    int32_t Write(ContactList* contacts, std::string* out) override;

    // The table chosen for the last file read: 1 to 4, or 0.
    int ChosenTable() const { return chosen_; }

private:
    std::array<CContactFieldList, 4> tables_;
    int chosen_ = 0;
};
