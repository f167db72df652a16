// An owning list of contact fields: the fields of one contact, or a format's
// name table (a title or property name mapped to a field code, group and type).
#pragma once

#include "users/contacts/contact_field.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CContactFieldList {
public:
    CContactFieldList() = default;
    CContactFieldList(const CContactFieldList&) = delete;
    CContactFieldList& operator=(const CContactFieldList&) = delete;
    virtual ~CContactFieldList() = default;

    // Sorts, stable, each doing nothing while the list is marked sorted:
    // by group (case-insensitive) then sort key; by type, group and name
    // (case-insensitive) then sort key; by name (case-insensitive) then sort
    // key; by sort key alone.
    virtual void SortByGroup();
    virtual void SortByTypeGroupName();
    virtual void SortByName();
    virtual void SortByKey();

    // With unique and a field of that name and group present: false.
    // Otherwise a new field goes through Append; modified is set; true.
    virtual bool Add(const char* name, const char* value, const char* group, const char* type,
                     uint32_t flags, bool unique);
    // Appends the field (taken over) and clears the sorted mark; true.
    virtual bool Append(std::unique_ptr<CContactField> field);
    // Updates the field of that name and group (value and type when they
    // differ, then the flags) or adds it; modified is set; true.
    bool SetField(const char* name, const char* value, const char* group, const char* type,
                  uint32_t flags);

    // The index of the match that follows nth earlier matches (nth <= 0: the
    // first), or kContactNoIndex. Names match case-insensitively (a null name matches a
    // field without name); a given group must match case-insensitively and
    // a field without group then does not match; a null group matches any.
    int FindIndex(const char* name, const char* group, int nth) const;
    CContactField* FindFieldAt(const char* name, const char* group, int nth) const;
    // Among the matches the last preferred one, else the first; null when none.
    CContactField* FindField(const char* name, const char* group) const;
    // The value of the first match, or null; markWritten sets its written bit.
    const char* GetValue(const char* name, const char* group, bool markWritten = false) const;
    // The decimal value of the first match when its type is "date", "number"
    // or "color"; else 0.
    int32_t GetInt(const char* name, const char* group) const;
    // Sets or clears the marked bit of the first match, or of every field.
    void Mark(const char* name, const char* group, bool on);
    void MarkAll(bool on);
    // Takes the field out without deleting it (null when not in the list).
    std::unique_ptr<CContactField> RemoveField(const CContactField* field);
    void DeleteAll();
    // Sorts by name (then by the other texts) and deletes every field equal
    // to the one kept before it.
    void RemoveDuplicates();

    // Appends every field (only those of that group and that type, each when
    // given) in the text form, each ending CR LF. Returns the field count.
    size_t WriteLines(std::string& out, bool withGroup, bool withType, bool withPref,
                      const char* group = nullptr, const char* type = nullptr);
    // Appends a field for each line of the text (lines at CR or LF outside
    // double quotes, empty lines dropped; quoted values unquoted). Returns
    // the number of fields appended.
    size_t ParseLines(std::string_view text);
    // The fields of type "custom" as "name#group=value" CR LF lines, and
    // such lines applied back through SetField with type "custom".
    void WriteCustomFields(std::string& out);
    void ParseCustomFields(std::string_view text);

    size_t Count() const { return fields_.size(); }
    CContactField* At(size_t index) const { return fields_[index].get(); }

    bool modified = false;
    bool sorted = false;

protected:
    void SortBy(bool (*less)(const CContactField&, const CContactField&));

    std::vector<std::unique_ptr<CContactField>> fields_;
};
