// An ordered list of name/value pairs: the extra attributes of a directory
// user, with insertion, overwriting, splitting, searching and joining.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct CNameValuePair {
    std::string name;
    std::string value;
    bool operator==(const CNameValuePair& other) const { return name == other.name && value == other.value; }
};

class CNameValueList {
public:
    int32_t GetCount() const { return static_cast<int32_t>(pairs_.size()); }
    // Null out of range.
    const CNameValuePair* GetAt(int32_t index) const;
    const std::vector<CNameValuePair>& Pairs() const { return pairs_; }

    void Append(const std::string& name, const std::string& value);
    // Inserts before index (later pairs move up); an index past the end
    // appends. false for a negative index.
    bool InsertAt(int32_t index, const std::string& name, const std::string& value);
    // Overwrites the pair at index; a gap up to it is filled with empty
    // pairs. false for a negative index.
    bool SetAt(int32_t index, const std::string& name, const std::string& value);
    // Appends the pair cut from text at its first separator: the name is the
    // text up to and including the separator, the value the rest. false
    // (nothing appended) without a separator.
    bool AppendSplit(const std::string& text, char separator);

    // Reports whether a pair's name equals a key.
    using NameCompare = std::function<bool(const std::string& name, const std::string& key)>;
    // The index of the first pair whose name compare reports equal to key
    // (exact compare when null), or kDirectoryNoIndex.
    int32_t FindIndex(const std::string& key, const NameCompare& compare = nullptr) const;
    const CNameValuePair* Find(const std::string& key, const NameCompare& compare = nullptr) const;

    // Appends name, pairSeparator and value for each pair with a value
    // (every pair when includeEmpty), with listSeparator between pairs and,
    // when asked, before the first and after the last. Returns the number of
    // pairs written.
    int32_t Join(std::string* out, const std::string& listSeparator, const std::string& pairSeparator, bool leading,
                 bool trailing, bool includeEmpty) const;

private:
    std::vector<CNameValuePair> pairs_;
};
