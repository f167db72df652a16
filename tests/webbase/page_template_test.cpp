/*
 * Checks that one CPageTemplate renders its file with includes resolved, hands other tokens to a
 * callback, and follows the file as it is rewritten, removed and restored between renders.
 */
#include "webbase/page_template.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace {

std::string Rendered(CPageTemplate& page, bool* ok = nullptr)
{
    // Text already in the buffer shows that Render appends, and leaves it alone on failure.
    CStr out("before|");
    const bool rendered = page.Render(out, [](const std::string& token, CStr& text) {
        text.AppendSz("{");
        text.AppendSz(token.c_str());
        text.AppendSz("}");
    });
    if (ok)
        *ok = rendered;
    return std::string(out.data, static_cast<size_t>(out.length));
}

}  // namespace

TEST(PageTemplate, RendersTheTemplateParserWithIncludesResolved)
{
    TempFolder folder;
    folder.Write("webui/inc.tmpl", "[<?Y?>]");
    // The last token is unclosed yet still reaches the callback, as Z.
    const std::string path =
        folder.Write("webui/page.tmpl", "a<?TWK_TMPL_INCLUDE[inc.tmpl]?>b<?X[1,2]?>c<?TWK_TMPL_INCLUDE[none.tmpl]?>d<?Z");
    CPageTemplate page(path);
    bool ok = false;
    EXPECT_EQ(Rendered(page, &ok), "before|a[{Y}]b{X[1,2]}c<!-- Couldn't open file: " + folder.Path("webui/none.tmpl") +
                                       " -->d{Z}");
    EXPECT_TRUE(ok);

    // A changed file is read again; a missing one renders nothing.
    folder.Write("webui/page.tmpl", "new<?W?>");
    // Dated an hour before the include, so a check for newer times alone would miss the rewrite.
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(folder.Path("webui/inc.tmpl")) -
                                               std::chrono::hours(1));
    EXPECT_EQ(Rendered(page), "before|new{W}");
    std::filesystem::remove(path);
    EXPECT_EQ(Rendered(page, &ok), "before|");
    EXPECT_FALSE(ok);
    // The same object must recover after its failed render.
    folder.Write("webui/page.tmpl", "back<?V?>");
    EXPECT_EQ(Rendered(page, &ok), "before|back{V}");
    EXPECT_TRUE(ok);
}
