#include "smtp/smtp_path.h"

#include "foundation/text/string_trim.h"

std::string PathAddress(const std::string& text)
{
    const size_t open = text.find('<');
    const size_t close = text.rfind('>');
    if (open != std::string::npos && close != std::string::npos && close > open)
        return std::string(TrimmedView(std::string_view(text).substr(open + 1, close - open - 1), kTrimSpaceTab));
    const std::string_view trimmed = TrimmedView(text, kTrimSpaceTab);
    return std::string(trimmed.substr(0, trimmed.find_first_of(" \t")));
}
