/*
 * Parses the If header of a WebDAV request into lists of conditions and evaluates them against a
 * resource. Parse comes first and replaces the lists of any earlier value; Submits and HoldsFor
 * only read them. Submits asks whether a lock token is mentioned at all, HoldsFor whether the
 * conditions are true for one path.
 */
#include "web/dav/dav_if_header.h"

#include <strings.h>

#include <algorithm>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The path of a resource tag: an absolute URL loses its scheme and host,
// and one trailing "/" is dropped from either form.
std::string_view TagPath(std::string_view tag)
{
    const size_t scheme = tag.find("://");
    if (scheme != std::string_view::npos) {
        const size_t slash = tag.find('/', scheme + 3);
        tag = slash == std::string_view::npos ? std::string_view("/") : tag.substr(slash);
    }
    if (tag.size() > 1 && tag.back() == '/')
        tag.remove_suffix(1);
    return tag;
}

// The text up to close, starting after the opening bracket at *at; *at moves
// past close. false when close never comes.
bool ReadBracketed(std::string_view text, size_t* at, char close, std::string& out)
{
    const size_t end = text.find(close, *at + 1);
    if (end == std::string_view::npos)
        return false;
    out.assign(text.substr(*at + 1, end - *at - 1));
    *at = end + 1;
    return true;
}

}  // namespace

// A malformed value leaves no lists, and HoldsFor is then true for every path, so the caller must
// heed the false returned here.
bool CDavIfHeader::Parse(std::string_view value)
{
    lists.clear();
    // Kept outside the loop because a tag applies to every list after it until the next tag; lists
    // before the first tag stay untagged.
    std::string resource;
    size_t at = 0;
    while (at < value.size()) {
        const char c = value[at];
        if (IsBlank(c)) {
            ++at;
        } else if (c == '<') {
            if (!ReadBracketed(value, &at, '>', resource))
                return lists.clear(), false;
        } else if (c == '(') {
            List list;
            list.resource = resource;
            ++at;
            bool closed = false;
            while (at < value.size() && !closed) {
                if (IsBlank(value[at])) {
                    ++at;
                    continue;
                }
                if (value[at] == ')') {
                    closed = true;
                    ++at;
                    continue;
                }
                Condition condition;
                if (value.size() - at >= 3 && strncasecmp(value.data() + at, "Not", 3) == 0) {
                    condition.negated = true;
                    at += 3;
                    while (at < value.size() && IsBlank(value[at]))
                        ++at;
                }
                // The text ended after "Not"; closed is still false, so the value is refused
                // below.
                if (at >= value.size())
                    break;
                if (value[at] == '<') {
                    if (!ReadBracketed(value, &at, '>', condition.value))
                        return lists.clear(), false;
                } else if (value[at] == '[') {
                    condition.entityTag = true;
                    if (!ReadBracketed(value, &at, ']', condition.value))
                        return lists.clear(), false;
                } else {
                    return lists.clear(), false;
                }
                list.conditions.push_back(std::move(condition));
            }
            if (!closed || list.conditions.empty())
                return lists.clear(), false;
            lists.push_back(std::move(list));
        } else {
            return lists.clear(), false;
        }
    }
    return !lists.empty();
}

bool CDavIfHeader::Submits(std::string_view token) const
{
    for (const List& list : lists) {
        for (const Condition& condition : list.conditions) {
            // A negated token does not count: "Not <t>" says the client does not hold t.
            if (!condition.negated && !condition.entityTag && condition.value == token)
                return true;
        }
    }
    return false;
}

bool CDavIfHeader::HoldsFor(std::string_view path, const std::vector<std::string_view>& lockTokens,
                            std::string_view entityTag, bool untaggedConcern) const
{
    const std::string_view own = TagPath(path);
    bool concerned = false;
    for (const List& list : lists) {
        // Untagged lists count only if the caller says so, tagged ones only for this very path, a
        // trailing "/" aside.
        if (list.resource.empty() ? !untaggedConcern : TagPath(list.resource) != own)
            continue;
        concerned = true;
        bool all = true;
        for (const Condition& condition : list.conditions) {
            const bool matches =
                condition.entityTag
                    ? !entityTag.empty() && condition.value == entityTag
                    : std::find(lockTokens.begin(), lockTokens.end(), condition.value) != lockTokens.end();
            // A condition fails when it matches though negated, or does not match though plain.
            if (matches == condition.negated) {
                all = false;
                break;
            }
        }
        // Within a list every condition must hold, but one such list is enough.
        if (all)
            return true;
    }
    // A header whose lists all speak of other resources does not restrict this one.
    return !concerned;
}
