// Writing a template whose sections (the part between a start and an end
// token) are kept or left out as a page's state says.
#pragma once

#include "core/service/template.h"
#include "foundation/text/binstr.h"

#include <cstdint>
#include <span>
#include <string_view>

// A token's name: the text before its first '[' (what follows are arguments).
inline std::string_view TemplateTokenName(const char* token)
{
    const std::string_view text(token);
    return text.substr(0, text.find('['));
}

// Writes page into out: each literal, and for every other token
// expand(token index, token) — never for " " or the sections' own tokens.
// Section is a table row with the token names `start` and `end`; a section
// for which keep(row) is false is left out with everything up to its end
// token (a section left open leaves out the rest of the page).
template <typename Section, typename Keep, typename Expand>
void WriteTemplateSections(CTemplate& page, std::span<const Section> sections, Keep&& keep, Expand&& expand, CStr& out)
{
    // The end token that closes the section being left out; null while writing.
    const char* skipTo = nullptr;
    for (int32_t i = 0; i < page.GetLiteralCount(); ++i) {
        if (!skipTo)
            page.AppendPart(i, out);
        if (i >= page.GetTokenCount())
            break;
        const char* token = page.GetToken(i);
        if (std::string_view(token) == " ")
            continue;
        const std::string_view name = TemplateTokenName(token);
        if (skipTo) {
            if (name == skipTo)
                skipTo = nullptr;
            continue;
        }
        bool sectionToken = false;
        for (const Section& section : sections) {
            if (name == section.start) {
                if (!keep(section))
                    skipTo = section.end;
            } else if (name != section.end) {
                continue;
            }
            sectionToken = true;
            break;
        }
        if (!sectionToken)
            expand(i, token);
    }
}
