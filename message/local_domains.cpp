// The local-domain table.
#include "message/local_domains.h"

#include "foundation/text/ascii_case.h"
#include "foundation/rules/wildmatch.h"

// Keeps the server's own domains as two lists, exact names and wildcard patterns, plus the index
// of one current name. Parse fills the lists and resets the index, Find moves the index to a
// matching exact name and GetCurrent reads it back. Contains consults both lists and leaves the
// index alone.
void CLocalDomains::Parse(const char* text)
{
    names_.clear();
    current_ = 0;
    const std::string_view all = text ? std::string_view(text) : std::string_view();
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find_first_of("@, \r\n", start);
        if (end == std::string_view::npos)
            end = all.size();
        if (end > start)
            names_.emplace_back(all.substr(start, end - start));
        start = end + 1;
    }
    // Going backwards keeps the indexes still to be visited valid, because erase shifts only the
    // names after i.
    for (size_t i = names_.size(); i-- > 0;) {
        if (names_[i].find('*') == std::string::npos)
            continue;
        wildcards_.push_back(std::move(names_[i]));
        names_.erase(names_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

int32_t CLocalDomains::Find(const char* domain)
{
    current_ = 0;
    if (!domain)
        return current_;
    for (size_t i = 0; i < names_.size(); ++i) {
        if (AsciiCompareNoCase(names_[i].c_str(), domain) == 0) {
            current_ = static_cast<int32_t>(i);
            break;
        }
    }
    return current_;
}

int CLocalDomains::Contains(const char* domain) const
{
    if (!domain)
        return 0;
    for (const std::string& name : names_) {
        if (AsciiCompareNoCase(name.c_str(), domain) == 0)
            return 1;
    }
    for (const std::string& pattern : wildcards_) {
        if (WildMatch(pattern.c_str(), domain, 0))
            return 1;
    }
    return 0;
}

const char* CLocalDomains::GetCurrent() const
{
    // The index is 0 even when there are no names, so this range test is what covers an empty
    // list.
    if (current_ < 0 || static_cast<size_t>(current_) >= names_.size())
        return "";
    return names_[static_cast<size_t>(current_)].c_str();
}
