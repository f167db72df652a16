// The HTML, link and image checks: one table of cases, each run with the
// block action, giving its reason and data and the words it counts.
#include "message/word_table.h"
#include "spam/checks/markup_checks.h"
#include "spam/spam_context.h"
#include "spam/spam_verdict.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using HtmlCheck = std::function<void(SpamHitRecord&, int32_t, CStr&, CSpamContext&)>;

HtmlCheck OnText(void (*check)(SpamHitRecord&, int32_t, const char*, CSpamContext&))
{
    return [check](SpamHitRecord& hit, int32_t action, CStr& text, CSpamContext& context) {
        check(hit, action, text.data, context);
    };
}

struct HtmlCase {
    const char* name;
    HtmlCheck check;
    std::string text;
    const char* reason;  // "" when the verdict stays open
    const char* data;
    std::vector<std::pair<const char*, int32_t>> words;  // counts in the message word table (lower case)
    const char* edited = nullptr;                       // the text after the check, when it edits it
};

const char* const kPage = "<html><head></head><body>";
const char* const kPageEnd = "</body></html>";
// 21 span tags.
const char* const kSpans = "<span><span><span><span><span><span><span><span><span><span><span>"
                           "<span><span><span><span><span><span><span><span><span><span>";

std::string Page(const std::string& body)
{
    return kPage + body + kPageEnd;
}

std::vector<HtmlCase> Cases()
{
    const HtmlCheck activeX = OnText(CheckActiveX);
    const HtmlCheck badHtml = OnText(CheckBadHTML);
    const HtmlCheck money = OnText(CheckMoneyExpression);
    const HtmlCheck comment = OnText(CheckSuspiciousComment);
    const HtmlCheck maps = OnText(CheckImageMaps);
    const HtmlCheck popup = OnText(CheckPopup);
    const HtmlCheck iframe = OnText(CheckIFrame);
    const char* const kActiveX = "Embedded Active X control found";
    const char* const kBadHtml = "A bad HTML tag was found";
    return {
        {"object with data", activeX, Page("<object data=\"x.ocx\" width=1>"), kActiveX, "", {}},
        {"object data written =3D", activeX, Page("<OBJECT DATA=3D'x.ocx'>"), kActiveX, "", {}},
        {"object with a shockwave codebase", activeX,
         Page("<object codebase=\"http://x/Shockwave/swflash.cab\">"), "", "", {}},
        {"object with another codebase", activeX, Page("<object codebase=\"http://x/a.cab\">"), kActiveX, "", {}},
        {"ole object type", activeX, Page("<object type=\"Application/X-OleObject\">"), kActiveX, "", {}},
        {"object outside html", activeX, "<object data=\"x.ocx\">", "", "", {}},
        {"object whose tag runs to the end", activeX, "<html><object class=x", "", "", {}},
        {"two unknown tags", badHtml, Page("<zorp>a<p>b</blarg>"), kBadHtml, "",
         {{"xtwgxbadhtml", 2}, {"xtwgxbadhtmlhead", 0}, {"xtwgxbadhtmlbody", 0}}},
        {"one unknown tag without head and body", badHtml, "<html><zorp>a</html>", "", "",
         {{"xtwgxbadhtml", 0}, {"xtwgxbadhtmlhead", 1}, {"xtwgxbadhtmlbody", 1}}},
        {"addresses, URLs, comments and what follows xml pass", badHtml,
         Page("<a@b.c> <http://x> <!-- <zorp> <qux> --> x<?xml <zorp><qux>"), "", "",
         {{"xtwgxbadhtml", 0}}},
        {"a tag name cut by the end of the text", badHtml, "<html><zorp><qux", kBadHtml, "",
         {{"xtwgxbadhtml", 2}}},
        {"dense spans", badHtml, Page(kSpans), "", "", {{"xtwgxbadhtmlspans", 1}}},
        {"spans in a long text", badHtml, Page(kSpans + std::string(1000, 'x')), "", "", {{"xtwgxbadhtmlspans", 0}}},
        {"US$ 25 million from the dollar", money, "You get US$ 25 million now", "the expression '$ 25 million' was found",
         "", {}},
        {"USD 3 million from USD", money, "Get USD 3 million", "the expression 'USD 3 million' was found", "", {}},
        {"twenty million through the tens word", money, "we hold twenty million for you",
         "the expression 'twenty million' was found", "", {}},
        {"an amount without million", money, "a fee of USD 25,000,000 only", "the expression 'USD 25,000,000' was found", "",
         {}},
        {"a million without marker", money, "a million thanks", "", "", {}},
        {"a comment inside a word", comment, "buy via<!--x1-->gra now", "suspicious comment was found",
         "via<!--x1-->gra", {}},
        {"a comment between words", comment, "buy <!-- note --> now", "", "", {}},
        {"an image map", maps, Page("<map name=m>"), "image map found", "", {}},
        {"a pop-up window", popup, "<script>window.open('http://x')</script>", "popup window was found", "", {}},
        {"a pop-up on click", popup, "<a onclick=\"window.createPopup()\">", "", "", {}},
        {"an inline frame", iframe, Page("<IFRAME src=x>"), "<IFRAME>, inline frame, tag found", "", {}},
        {"an iframe word without a blank", iframe, Page("<iframes>"), "", "", {}},
    };
}

TEST(HtmlChecks, EachCaseGivesItsVerdictReasonAndWords)
{
    for (HtmlCase& row : Cases()) {
        SCOPED_TRACE(row.name);
        CSpamContext context;
        SpamHitRecord hit;
        CStr text(row.text.c_str());
        row.check(hit, kSpamActionBlock, text, context);
        EXPECT_EQ(*row.reason != 0, context.IsBlocked());
        EXPECT_EQ(row.reason, std::string(context.GetReason().View()));
        EXPECT_EQ(row.data, std::string(context.GetReasonData().View()));
        for (const auto& [word, count] : row.words)
            EXPECT_EQ(count, context.GetWords().GetCount(word)) << word;
        if (row.edited)
            EXPECT_EQ(row.edited, std::string(text.View()));
    }
}

}  // namespace
