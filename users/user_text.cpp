#include "users/user_text.h"

#include "foundation/utf8_case.h"

#include <ctime>

std::string LowerAddress(const char* text)
{
    return text ? LowerUtf8(text) : std::string();
}

std::string RouteAddressText(const char* text)
{
    std::string value(text ? text : "");
    size_t start = value.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return {};
    value.erase(0, start);
    size_t end = value.find_first_of("\t\r\n\" ");
    if (end != std::string::npos)
        value.resize(end);
    return value;
}

int64_t NowSeconds()
{
    return static_cast<int64_t>(std::time(nullptr));
}
