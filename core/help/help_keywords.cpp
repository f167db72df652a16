// The keyword index of the compiled help and the "hide" rule of descriptor
// elements.
#include "core/help/help_generator.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/string_replace.h"
#include "core/xml/xml_element.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace {

// Splits page text into lower-case keywords and decides from the hide attribute whether an element
// appears for the current product. The page writers feed AddKeywords, and Generate later writes
// out what it gathered. Digits and the listed characters separate words, as does a zero byte,
// which strchr finds as the terminator; a hyphen does not, so read-only stays one word.
bool SeparatesWords(unsigned char c)
{
    return std::isdigit(c) || std::strchr(" \r\t\n!\"$%^*()_+={}[]:~;'#?><,./@`|\\", c) || c == 0xA3 || c == 0xAC;
}

}  // namespace

void CHelpGenerator::AddKeywords(const std::string& title, const std::string& file, const std::string& text)
{
    if (!collectKeywords_ || title.empty() || file.empty() || text.empty())
        return;
    // The placeholders go first, since splitting at the percent sign would leave d and ld as
    // words.
    const std::string words = ReplaceAll(ReplaceAll(text, "%ld", " "), "%d", " ");
    size_t start = 0;
    while (start < words.size()) {
        while (start < words.size() && SeparatesWords(static_cast<unsigned char>(words[start])))
            ++start;
        size_t end = start;
        while (end < words.size() && !SeparatesWords(static_cast<unsigned char>(words[end])))
            ++end;
        if (end > start) {
            const std::string word = AsciiLowerCopy(std::string_view(words).substr(start, end - start));
            if (!stopWords_.Contains(word.c_str())) {
                // The size taken before the push is the position the new entry will get, so both
                // containers must grow together.
                auto [it, added] = keywordIndex_.emplace(word, keywords_.size());
                if (added)
                    keywords_.push_back({word, {}});
                keywords_[it->second].second.emplace_back(title, file);
            }
        }
        start = end;
    }
}

// For the product id abc, "puid==abc" hides the element and "puid!=abc" shows it. No attribute, or
// one without the puid prefix, means visible; any other operator hides.
bool CHelpGenerator::IsVisible(CXMLElement* element) const
{
    const char* hide = element ? element->GetAttribute("hide") : nullptr;
    if (!hide || strncasecmp(hide, "puid", 4) != 0)
        return true;
    const bool matches = std::strlen(hide) >= 6 && strcasecmp(hide + 6, product_.productId.c_str()) == 0;
    switch (hide[4]) {
    case '=':
        return !matches;
    case '!':
        return matches;
    default:
        return false;
    }
}
