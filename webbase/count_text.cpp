/*
 * Picks the singular or plural wording for a count and puts the number into it, for messages on
 * pages.
 */
#include "webbase/count_text.h"

#include "foundation/text/string_replace.h"

std::string CountText(std::string_view forms, int64_t count)
{
    const size_t bar = forms.find('|');
    std::string_view form = forms;
    if (bar != std::string_view::npos)
        form = count == 1 ? forms.substr(0, bar) : forms.substr(bar + 1);
    return ReplaceAll(std::string(form), "%ld", std::to_string(count));
}
