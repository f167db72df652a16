/*
 * Checks case-insensitive tag search and attribute lookup by walking small HTML pages. A helper
 * alternates the two calls, resuming each search at the previous tag's end, and collects one
 * string per tag found. The tests compare that list or its size.
 */
#include "foundation/text/tag_scan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Every image tag's source, walked as the help generator walks a page.
std::vector<std::string> ImageSources(const std::string& page)
{
    std::vector<std::string> sources;
    const char* at = page.data();
    const char* end = page.data() + page.size();
    const char* start;
    const char* tagEnd;
    while (FindTagAndText(at, static_cast<int32_t>(end - at), 4, "<IMG", 1, ">", &start, &tagEnd)) {
        char* source = GetTagAttribute(start, static_cast<int32_t>(tagEnd - start), "SRC", "\"'",
                                       "\r\t\n >");
        sources.push_back(source ? source : "(none)");
        // The string was copied above, so the buffer can go; free accepts the null of a tag
        // without SRC.
        std::free(source);
        at = tagEnd;
    }
    // A failed search must null both pointers, which start uninitialised.
    EXPECT_EQ(start, nullptr);
    EXPECT_EQ(tagEnd, nullptr);
    return sources;
}

TEST(TagScan, WalksImageTagsAndReadsTheirSources)
{
    // Six candidates give four entries: imgx is another tag, and the last lacks its ">".
    const std::string page =
        "<p><img src=\"a.png\"><IMG\talt='x' SRC = 'b c.gif'>"
        "<imgx src=\"no.png\"><img data-src=\"no\" src=plain.jpg width=3>"
        "<img alt=\"none\"><img src=\"last.png\"";
    EXPECT_EQ(ImageSources(page),
              (std::vector<std::string>{"a.png", "b c.gif", "plain.jpg", "(none)"}));
}

TEST(TagScan, TheEndTextMustFollowWithin512Bytes)
{
    // The ">" sits at offset 510 here and 530 below, either side of 512.
    const std::string near = "<img src=x" + std::string(500, ' ') + ">";
    const std::string far = "<img src=x" + std::string(520, ' ') + ">";
    EXPECT_EQ(ImageSources(near).size(), 1u);
    EXPECT_TRUE(ImageSources(far).empty());
    EXPECT_TRUE(ImageSources("<img").empty());
}

}  // namespace
