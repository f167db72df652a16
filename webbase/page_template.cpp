/*
 * Loads a template on first use, refreshes it afterwards, and writes its literals with the
 * caller's text in place of each token.
 */
#include "webbase/page_template.h"

#include <cstring>
#include <sys/stat.h>
#include <utility>

CPageTemplate::CPageTemplate(std::string templatePath, bool custom) : path(std::move(templatePath)), page(custom) {}

bool CPageTemplate::Load()
{
    if (page.GetLiteralCount() > 0 && page.Path() == path)
        return page.Refresh() && page.GetLiteralCount() > 0;
    struct stat status {};
    const std::string& custom = page.CustomPath();
    // Either file is enough: a missing main file still loads when the custom copy exists. With
    // neither, the parser is not called at all.
    if (stat(path.c_str(), &status) != 0 && (custom.empty() || stat(custom.c_str(), &status) != 0))
        return false;
    return page.Load(path.c_str(), nullptr) == 1;
}

bool CPageTemplate::Render(CStr& out, const Expand& expand)
{
    if (!Load())
        return false;
    RenderParsed(page, out, expand);
    return true;
}

void CPageTemplate::RenderParsed(CTemplate& parsed, CStr& out, const Expand& expand)
{
    for (int32_t i = 0; i < parsed.GetLiteralCount(); ++i) {
        parsed.AppendPart(i, out);
        const char* token = parsed.GetToken(i);
        if (expand && i < parsed.GetTokenCount() && std::strcmp(token, " ") != 0)
            expand(token, out);
    }
}
