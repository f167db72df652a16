/*
 * Both checks make one pass that counts the characters of the current label, and they differ only
 * in whether '_' passes.
 */
#include "net/host_name_text.h"

#include <cctype>

namespace {

bool IsDottedName(std::string_view text, bool underscore)
{
    if (text.empty() || text.size() > 253)
        return false;
    size_t label = 0;
    for (char c : text) {
        if (c == '.') {
            if (label == 0)
                return false;
            label = 0;
            continue;
        }
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && !(underscore && c == '_'))
            return false;
        if (++label > 63)
            return false;
    }
    // A trailing dot leaves the count at 0, so "a.b." is refused just as "a..b" is.
    return label > 0;
}

}  // namespace

bool IsPlainHostName(const std::string& text)
{
    return IsDottedName(text, false);
}

bool IsDNSQueryName(std::string_view text)
{
    return IsDottedName(text, true);
}
