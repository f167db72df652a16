// The header fields a MIME entity adds or changes: names (with their colon)
// and values, looked up without regard to case, kept in the order they were
// first set. They are written after the entity's own header lines.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/containers/named_list.h"

#include <memory>

// One added field. The item's name is the index key (folded to lower case);
// fieldName keeps the spelling the caller gave.
class CHeaderEdit : public CHashItem {
public:
    CStr fieldName;               // with its trailing colon
    std::unique_ptr<CStr> value;  // null for a field set without a value

    explicit CHeaderEdit(const char* name);

    // The value's text, or null.
    const char* GetValue() const { return value ? value->data : nullptr; }
    // The next field in the order of setting, or null.
    const CHeaderEdit* Next() const { return static_cast<const CHeaderEdit*>(next); }
};

class CMimeHeaderEdits {
public:
    CMimeHeaderEdits();

    // Sets the value (null allowed) of a field; a colon is appended to a name
    // that lacks one. A field of that name (any case) has its value replaced
    // in place; otherwise the field is appended. Nothing for a null or empty
    // name.
    void Set(const char* name, const char* value);
    // "Name: value": the name is the text up to and including the first
    // colon, the value all after it (a leading blank kept). False, with
    // nothing set, for a null or empty line or one without a colon.
    bool SetLine(const char* line);
    // Removes the field of that name (colon appended when missing); false
    // when there was none.
    bool Remove(const char* name);
    // The field of that name (nameLength bytes, -1: up to the NUL; colon
    // appended when missing), or null.
    const CHeaderEdit* Find(const char* name, int32_t nameLength = -1) const;

    const CHeaderEdit* First() const { return static_cast<const CHeaderEdit*>(list_.GetHead()); }
    int32_t Count() const { return list_.GetCount(); }

private:
    CNamedList list_;
};
