/*
 * Keeps the fields in one CNamedList and puts every name through FieldKey before touching it, so
 * setting, removing and finding agree on the key: "Subject" and "Subject:" reach the same item.
 * SetLine only splits its line and leaves the rest to Set, the one place where items are created.
 */
#include "message/header_edits.h"

#include <cstring>

namespace {

// The name as the table keys it: the caller's bytes with a colon at the end.
CStr FieldKey(const char* name, int32_t length)
{
    CStr key;
    if (!name)
        return key;
    if (length < 0)
        length = static_cast<int32_t>(std::strlen(name));
    key.Set(length, name);
    // An empty name gets no colon, so its length stays 0 and the callers can turn it away.
    if (key.length > 0 && key.LastChar() != ':')
        key.AppendChar(':');
    return key;
}

}  // namespace

CHeaderEdit::CHeaderEdit(const char* name) : CHashItem(name, nullptr), fieldName(name) {}

CMimeHeaderEdits::CMimeHeaderEdits() : list_(4) {}

void CMimeHeaderEdits::Set(const char* name, const char* value)
{
    CStr key = FieldKey(name, -1);
    if (key.length == 0)
        return;
    CHeaderEdit* edit = static_cast<CHeaderEdit*>(list_.Find(key.data));
    if (!edit) {
        edit = new CHeaderEdit(key.data);
        list_.AddLast(edit);
    }
    // A null value drops the old text, but the field and its place stay.
    edit->value = value ? std::make_unique<CStr>(value) : nullptr;
}

bool CMimeHeaderEdits::SetLine(const char* line)
{
    const char* colon = line ? std::strchr(line, ':') : nullptr;
    if (!colon)
        return false;
    // For "To: x" the colon is at 2, so the name takes 3 bytes, "To:", and the value is " x".
    CStr name(static_cast<int32_t>(colon + 1 - line), line);
    Set(name.data, colon + 1);
    return true;
}

bool CMimeHeaderEdits::Remove(const char* name)
{
    CStr key = FieldKey(name, -1);
    if (key.length == 0 || !list_.Find(key.data))
        return false;
    list_.RemoveAndDelete(key.data);
    return true;
}

const CHeaderEdit* CMimeHeaderEdits::Find(const char* name, int32_t nameLength) const
{
    CStr key = FieldKey(name, nameLength);
    return key.length ? static_cast<const CHeaderEdit*>(list_.Find(key.data)) : nullptr;
}
