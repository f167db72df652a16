// Reading the conditions of an attachment search.
#include "archivestore/attachment_query.h"

#include "archivestore/archive_query.h"
#include "foundation/text/ascii_case.h"

#include <cctype>

namespace {

// Splits an attachment search into conditions and stores each in the query field its attribute
// selects. ReadAttachmentQuery clears the query, strips the optional brackets, then cuts the text
// at each joining string and passes the pieces to ReadCondition in order. That writes straight
// into the query, so after a failure the conditions read before it are still there. A repeated
// word condition adds words, while a repeated value or range replaces the earlier one.
constexpr std::string_view kConditionStart = "/file/@";
constexpr std::string_view kJoin = " and /file/@";

// "ftcontains {words}" after an attribute name into words.
bool ReadContains(std::string_view rest, SearchWords& words)
{
    constexpr std::string_view kOperator = " ftcontains ";
    if (rest.substr(0, kOperator.size()) != kOperator)
        return false;
    rest.remove_prefix(kOperator.size());
    // The length is tested first because front and back are undefined on an empty view.
    if (rest.size() < 2 || rest.front() != '{' || rest.back() != '}')
        return false;
    SearchWords read = ReadSearchWords(rest.substr(1, rest.size() - 2), true);
    words.phrases.insert(words.phrases.end(), read.phrases.begin(), read.phrases.end());
    words.marks.insert(words.marks.end(), read.marks.begin(), read.marks.end());
    // A list that yields neither a phrase nor a mark is refused, since it would leave the search
    // unrestricted by this condition.
    return !read.phrases.empty() || !read.marks.empty();
}

bool ReadCondition(std::string_view condition, AttachmentQuery& query)
{
    size_t nameEnd = 0;
    // The name ends at the first non-letter: "size=10-20" gives "size" and leaves "=10-20".
    while (nameEnd < condition.size() && std::isalpha(static_cast<unsigned char>(condition[nameEnd])))
        ++nameEnd;
    std::string_view name = condition.substr(0, nameEnd);
    std::string_view rest = condition.substr(nameEnd);
    if (name == "sbj")
        return ReadContains(rest, query.subject);
    if (name == "name")
        return ReadContains(rest, query.name);
    if (rest.empty() || rest[0] != '=')
        return false;
    rest.remove_prefix(1);
    std::pair<int64_t, int64_t> range;
    if (name == "mod" || name == "size") {
        if (!ReadStrictRange(rest, range))
            return false;
        (name == "mod" ? query.mod : query.size) = range;
        return true;
    }
    std::string* value = name == "ctype" ? &query.ctype
                         : name == "ext"  ? &query.ext
                         : name == "rcpt" ? &query.rcpt
                         : name == "sndr" ? &query.sndr
                                          : nullptr;
    // A value holding a further condition was joined by something else.
    if (!value || rest.empty() || rest.find(kConditionStart) != std::string_view::npos)
        return false;
    *value = AsciiLowerCopy(rest);
    return true;
}

}  // namespace

bool AttachmentQuery::Any() const
{
    return !subject.phrases.empty() || !subject.marks.empty() || !name.phrases.empty() || !name.marks.empty() ||
           !ctype.empty() || !ext.empty() || !rcpt.empty() || !sndr.empty() || mod || size;
}

bool ReadAttachmentQuery(std::string_view path, AttachmentQuery& query, std::string& error)
{
    query = AttachmentQuery();
    if (!path.empty() && path.front() == '[') {
        if (path.back() != ']') {
            error = "path";
            return false;
        }
        path = path.substr(1, path.size() - 2);
    }
    if (path.substr(0, kConditionStart.size()) != kConditionStart) {
        error = "path";
        return false;
    }
    path.remove_prefix(kConditionStart.size());
    while (true) {
        size_t join = path.find(kJoin);
        std::string_view condition = path.substr(0, join);
        if (!ReadCondition(condition, query)) {
            error = "condition " + std::string(condition.substr(0, 64));
            return false;
        }
        if (join == std::string_view::npos)
            return true;
        // For "ext=a and /file/@size=1-9" join is 5 and the joining string is 12 bytes long, so 17
        // bytes go and "size=1-9" is next. A trailing join leaves an empty condition, which
        // ReadCondition refuses.
        path.remove_prefix(join + kJoin.size());
    }
}
