#include "net/host_name_text.h"

#include <cctype>

bool IsPlainHostName(const std::string& text)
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
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
            return false;
        if (++label > 63)
            return false;
    }
    return label > 0;
}
