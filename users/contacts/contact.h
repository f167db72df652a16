// A contact: a field list with a picture, its derived texts (display name,
// preferred address, summary), sort keys and the contact-file text form.
#pragma once

#include "users/contacts/contact_field_list.h"

#include <string>

class CContact : public CContactFieldList {
public:
    CContact() = default;
    ~CContact() override = default;

    // Computes the sort keys first, then sorts by them.
    void SortByKey() override;
    // A field named ICON of type "base64" is unpacked: the decoded bytes
    // become the contact's picture, the field's type "string" and its value
    // a file name made of the display name and the picture's extension.
    // Every other field is appended unchanged.
    bool Append(std::unique_ptr<CContactField> field) override;
    using CContactFieldList::Add;

    // The first of: NICK (nicknameFirst), FULL, FIRST and LAST, NICK, "JOB,CO",
    // the preferred address. True when out is not empty.
    bool DisplayName(std::string& out, bool nicknameFirst) const;
    // Among the "ea" fields with a value the first preferred, else the first
    // without group, else the first. True when out is not empty.
    bool PreferredEmail(std::string& out) const;
    // "\"display name\" <address>" when an address or a display name exists.
    bool DisplayAddress(std::string& out) const;
    // NICK, FULL, job and company, notes and the address fields as lines.
    void Summary(std::string& out) const;
    // Stores each field's sort key (by type, name and group rank) and clears
    // the sorted mark.
    void ComputeSortKeys();
    // Every field whose group is oldGroup (exact) gets newGroup and, when
    // flags is not 0, those flags.
    void RenameGroup(const std::string& oldGroup, const std::string& newGroup, uint32_t flags);

    // The contact-file text: the header line, the fields as lines with group,
    // type and preferred mark, and the picture in base64.
    void WriteContactFile(std::string& out);
    // Reads a contact-file text into this contact: kContactOk, or
    // kContactNotFormat without the header line.
    int32_t ReadContactFile(std::string_view text);

    void SetIcon(std::string picture) { icon_ = std::move(picture); }
    const std::string& Icon() const { return icon_; }
    bool HasIcon() const { return !icon_.empty(); }

private:
    std::string icon_;
};
