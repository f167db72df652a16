/*
 * Turns raw address, number and settings text into the forms the user database stores and
 * compares. The functions share no state. SplitSettingLines makes the lines that FindSettingValue
 * searches, and the value found can go straight to ReadsTrue, ReadsNumber or SplitAtComma, which
 * take the null of a missing setting as false, 0 or an empty list.
 */
#include "users/user_text.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/utf8_case.h"

#include <cstdlib>
#include <cstring>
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
    // The leading blanks must go before the cut, or the search below would stop at position 0 and
    // leave nothing.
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

bool ReadsTrue(const char* text)
{
    if (!text || !*text)
        return false;
    // A leading digit or minus sign settles it as a number, so "0" is false and "-1" is true.
    if (AsciiIsDigit(*text) || *text == '-')
        return std::atoll(text) != 0;
    return AsciiEqualNoCase(text, "y", 1) || (std::strlen(text) >= 4 && AsciiEqualNoCase(text, "true", 4)) ||
           (std::strlen(text) >= 2 && AsciiEqualNoCase(text, "on", 2));
}

// A signed decimal with its commas ignored.
int64_t ReadsNumber(const char* text)
{
    std::string digits;
    for (const char* p = text ? text : ""; *p; p++) {
        if (*p != ',')
            digits += *p;
    }
    return std::strtoll(digits.c_str(), nullptr, 10);
}

std::vector<std::string> SplitAtComma(const char* text)
{
    std::vector<std::string> list;
    std::string item;
    for (const char* p = text ? text : ""; ; p++) {
        // The terminator ends an item just as a comma does, so the last item is kept: ",a,,b"
        // gives "a" and "b".
        if (*p == ',' || !*p) {
            if (!item.empty())
                list.push_back(item);
            item.clear();
            if (!*p)
                break;
            continue;
        }
        item += *p;
    }
    return list;
}

std::string JoinAtComma(const std::vector<std::string>& list)
{
    std::string joined;
    for (size_t i = 0; i < list.size(); ++i)
        joined += (i ? "," : "") + list[i];
    return joined;
}

std::vector<std::string> SplitSettingLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            lines.push_back(text.substr(start, end - start));
        // CR LF yields an empty stretch between its two characters, which the test above drops.
        start = end + 1;
    }
    return lines;
}

const char* FindSettingValue(const std::vector<std::string>& lines, const char* name)
{
    size_t length = std::strlen(name);
    for (const std::string& line : lines) {
        // The size test keeps line[length] inside the line, and the "=" test stops a name from
        // matching a longer one. The returned pointer is good only while lines stays unchanged.
        if (line.size() > length && line[length] == '=' && AsciiEqualNoCase(line.c_str(), name, length))
            return line.c_str() + length + 1;
    }
    return nullptr;
}
