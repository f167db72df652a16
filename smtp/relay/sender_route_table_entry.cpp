/*
 * Splits one line of text into a sender route, with credentials if there are enough fields. Parse
 * gathers the fields before it touches a member, so a refused line changes nothing.
 */
#include "smtp/relay/sender_route_table_entry.h"

#include "net/auth_result.h"

#include <cstdlib>
#include <strings.h>
#include <vector>

int CSenderRoute::Parse(std::string_view line)
{
    // Host, port and credentials are passed on as C strings, which would end early at a NUL.
    if (line.find('\0') != std::string_view::npos)
        return 0;
    std::vector<std::string> fields;
    size_t start = 0;
    while (start <= line.size()) {
        size_t end = line.find_first_of(",\t", start);
        if (end == std::string_view::npos)
            end = line.size();
        // Dropping empty fields shifts the rest: "a,h,25,,pw" yields four fields, so "pw" lands in
        // the user's place and no credentials are set.
        if (end > start)
            fields.emplace_back(line.substr(start, end - start));
        start = end + 1;
    }
    if (fields.size() < 3)
        return 0;
    pattern = fields[0];
    endpoint.Set(fields[1].c_str(), static_cast<int32_t>(std::atol(fields[2].c_str())), 0);
    if (fields.size() >= 5) {
        const std::string& user = fields[3];
        bool plain = fields.size() >= 6 && strcasecmp(fields[5].c_str(), "PLAIN") == 0;
        int mechanism = !user.empty() && !plain ? kAuthMechLogin : kAuthMechPlain;
        credentials.Set(mechanism, user.c_str(), fields[4].c_str(), 0, nullptr);
    } else {
        credentials.Set(0, nullptr, nullptr, 0, nullptr);
    }
    return 1;
}

int CSenderRoute::IsWildcard() const
{
    return pattern.find_first_of("*?") != std::string::npos;
}
