/*
 * Keeps name/value pairs in one vector in the order given, duplicates included. Positions are
 * checked in GetAt, InsertAt and SetAt, and searches run from the front, so the earliest of
 * several equal names is found.
 */
#include "users/directory/name_value_list.h"
#include "users/directory/adsi_result.h"

const CNameValuePair* CNameValueList::GetAt(int32_t index) const
{
    return index >= 0 && index < GetCount() ? &pairs_[static_cast<size_t>(index)] : nullptr;
}

void CNameValueList::Append(const std::string& name, const std::string& value)
{
    pairs_.push_back({name, value});
}

bool CNameValueList::InsertAt(int32_t index, const std::string& name, const std::string& value)
{
    if (index < 0)
        return false;
    // Clamped to the end: index 9 in a list of 2 inserts at 2.
    size_t at = std::min(static_cast<size_t>(index), pairs_.size());
    pairs_.insert(pairs_.begin() + static_cast<std::ptrdiff_t>(at), {name, value});
    return true;
}

bool CNameValueList::SetAt(int32_t index, const std::string& name, const std::string& value)
{
    if (index < 0)
        return false;
    // With 2 pairs, index 5 grows the list to 6; 2 to 4 stay empty.
    if (static_cast<size_t>(index) >= pairs_.size())
        pairs_.resize(static_cast<size_t>(index) + 1);
    pairs_[static_cast<size_t>(index)] = {name, value};
    return true;
}

bool CNameValueList::AppendSplit(const std::string& text, char separator)
{
    size_t at = text.find(separator);
    if (at == std::string::npos)
        return false;
    // "uid=x=y" split at '=' gives "uid=" and "x=y", so joining with an empty pairSeparator
    // restores the text.
    Append(text.substr(0, at + 1), text.substr(at + 1));
    return true;
}

int32_t CNameValueList::FindIndex(const std::string& key, const NameCompare& compare) const
{
    for (size_t i = 0; i < pairs_.size(); i++) {
        if (compare ? compare(pairs_[i].name, key) : pairs_[i].name == key)
            return static_cast<int32_t>(i);
    }
    return kDirectoryNoIndex;
}

const CNameValuePair* CNameValueList::Find(const std::string& key, const NameCompare& compare) const
{
    return GetAt(FindIndex(key, compare));
}

int32_t CNameValueList::Join(std::string* out, const std::string& listSeparator, const std::string& pairSeparator,
                             bool leading, bool trailing, bool includeEmpty) const
{
    int32_t written = 0;
    for (const CNameValuePair& pair : pairs_) {
        if (!includeEmpty && pair.value.empty())
            continue;
        // Counts written pairs, not positions, so skipped ones leave no doubled separator. Pairs
        // a, 1 and b, 2 with ";" and "=" give "a=1;b=2", or ";a=1;b=2;" with both ends asked for.
        // When every pair is skipped, out stays unchanged.
        if (written > 0 || leading)
            *out += listSeparator;
        *out += pair.name + pairSeparator + pair.value;
        written++;
    }
    if (written > 0 && trailing)
        *out += listSeparator;
    return written;
}
