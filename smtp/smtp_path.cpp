#include "smtp/smtp_path.h"

namespace {

std::string TrimmedPath(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string PathAddress(const std::string& text)
{
    const size_t open = text.find('<');
    const size_t close = text.rfind('>');
    if (open != std::string::npos && close != std::string::npos && close > open)
        return TrimmedPath(text.substr(open + 1, close - open - 1));
    const std::string trimmed = TrimmedPath(text);
    return trimmed.substr(0, trimmed.find_first_of(" \t"));
}
