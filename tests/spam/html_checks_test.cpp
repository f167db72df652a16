// The HTML, link and image checks: one table of cases, each run with the
// block action, giving its reason and data and the words it counts.
#include "message/word_table.h"
#include "spam/checks/font_checks.h"
#include "spam/checks/html_preparation.h"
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

// Adapts a check that reads plain characters to the signature of the table. Such a check gets a
// const pointer, so its rows have no edited text to compare.
HtmlCheck OnText(void (*check)(SpamHitRecord&, int32_t, const char*, CSpamContext&))
{
    return [check](SpamHitRecord& hit, int32_t action, CStr& text, CSpamContext& context) {
        check(hit, action, text.data, context);
    };
}

// Binds whether the text counts as HTML. The same columns are art in plain text, but in HTML they
// must stand inside a pre block.
HtmlCheck AsciiArt(bool html)
{
    return [html](SpamHitRecord& hit, int32_t action, CStr& text, CSpamContext& context) {
        CheckASCIIArt(hit, action, text.data, html, context);
    };
}

// Needs no adapter: the signature is already that of the table, and the check must receive the
// CStr itself because it blanks suspicious text in it.
const HtmlCheck kFonts = CheckFonts;

// Twelve lines of four columns, the blanks between them in runs of four.
std::string Columns()
{
    // Each line has eight letters and twelve blanks, so the blanks outweigh the letters, as the
    // ASCII art rows need; the paragraph row has single blanks between its words and passes.
    std::string lines;
    for (int i = 0; i < 12; ++i)
        lines += "ab    cd    ef    gh\n";
    return lines;
}

// One case gives the text, the verdict expected under the block action and side effects. A word
// listed with a count of 0 has to be absent, so the rows can also state what must not be counted.
struct HtmlCase {
    const char* name;
    HtmlCheck check;
    std::string text;
    const char* reason;  // "" when the verdict stays open
    const char* data;
    std::vector<std::pair<const char*, int32_t>> words;  // counts in the message word table (lower case)
    // Compared when it isn't empty, so a row whose text is edited but that leaves this out doesn't
    // have the edit tested.
    std::string edited;                                 // the text after the check, when it edits it
};

const char* const kPage = "<html><head></head><body>";
const char* const kPageEnd = "</body></html>";
// 21 span tags.
const char* const kSpans = "<span><span><span><span><span><span><span><span><span><span><span>"
                           "<span><span><span><span><span><span><span><span><span><span>";

// Wraps a body in a page that has both head and body tags, since the bad HTML check counts a
// missing one as a word of its own, and the ActiveX rows need their object inside an html tag.
std::string Page(const std::string& body)
{
    return kPage + body + kPageEnd;
}

// Built by a function rather than kept as a global, so the shared check wrappers and reasons can
// be short local names.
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
    // One unknown tag is tolerated and two block, with their number as the count. Spans are judged
    // by density: 21 tags, 126 characters, count in a short page but not once 1000 characters of
    // text are added. White on white is blanked in place: the tag's 22 characters, "free pills"
    // with 10 and "</font>" with 7 become 39 blanks, so the text keeps its length. Colour words
    // are looked up in lower case, as in "fcred" for "Red".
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
        {"font size 1px blanked through its </font>", kFonts, "<font style=\"font-size:1px\">hidden</font> shown",
         "a suspicious font size was found", "", {},
         "<font style=\"font-size:     >" + std::string(12, ' ') + " shown"},
        {"a font size without a number", kFonts, "<p style='font-size: x'>", "a suspicious font size was found", "", {}},
        {"font-size-adjust and size 12 pass", kFonts, "<p style='font-size-adjust:1;font-size:12pt'>", "", "", {}},
        {"white on a white body blanked", kFonts, "<body><font color=\"#fefefe\">free pills</font> hi</body>",
         "a suspicious font colouring was found", "", {{"fcfefefe", 1}},
         "<body>" + std::string(39, ' ') + " hi</body>"},
        {"near black on a black body bgcolor", kFonts, "<body bgcolor=\"#000000\"><font color=#010101>x</font>",
         "a suspicious font colouring was found", "", {{"bgc000000", 2}, {"fc010101", 1}}},
        {"red on white is a weight", kFonts, "<body><font color=\"Red\">x</font>", "", "",
         {{"xtwgxcoloredfonts", 1}, {"fcred", 1}}},
        {"black text adds nothing", kFonts, "<font color=black>x</font>", "", "", {{"fcblack", 0}}},
        {"columns in a pre block", AsciiArt(true), "<pre>\n" + Columns() + "</pre>",
         "ASCII Art/Image was found in the email", "", {}},
        {"columns in a plain text", AsciiArt(false), Columns(), "ASCII Art/Image was found in the email", "", {}},
        {"columns in HTML without pre", AsciiArt(true), Columns(), "", "", {}},
        {"a paragraph", AsciiArt(false),
         "This is a normal paragraph\nof text written by a person\nwith ordinary words and\nsingle blanks between them.\n",
         "", "", {}},
    };
}

TEST(HtmlChecks, EachCaseGivesItsVerdictReasonAndWords)
{
    // The loop keeps the vector that Cases returns alive until it ends, so the references to its
    // rows stay valid throughout.
    for (HtmlCase& row : Cases()) {
        SCOPED_TRACE(row.name);
        CSpamContext context;
        SpamHitRecord hit;
        // The check works on a copy, which is compared with the expected edit afterwards.
        CStr text(row.text.c_str());
        row.check(hit, kSpamActionBlock, text, context);
        // An empty reason stands for an open verdict, so the block state follows from the reason's
        // first character. Red on white, for example, adds words but must not block, even under
        // the block action.
        EXPECT_EQ(*row.reason != 0, context.IsBlocked());
        EXPECT_EQ(row.reason, std::string(context.GetReason().View()));
        EXPECT_EQ(row.data, std::string(context.GetReasonData().View()));
        // GetCount gives 0 for a word that isn't in the table, which is what lets a row ask for an
        // absence.
        for (const auto& [word, count] : row.words)
            EXPECT_EQ(count, context.GetWords().GetCount(word)) << word;
        if (!row.edited.empty())
            EXPECT_EQ(row.edited, std::string(text.View()));
    }
}

// The preparation steps take no action and give no verdict, so they have a table of their own: a
// text goes in, is edited in place, and both the result and the reported removal are compared.
struct EditCase {
    const char* name;
    std::function<bool(CStr&)> edit;  // true when it reports a removal
    const char* text;
    const char* edited;
    bool removed;
};

TEST(HtmlChecks, PreparationEditsTheTextInPlace)
{
    // Flattening reports nothing, so the wrapper returns a fixed false to fit the table; the
    // removed column has no meaning for these rows beyond matching it.
    const auto flatten = [](CStr& text) {
        FlattenHTMLBreaks(text);
        return false;
    };
    const auto empty = [](CStr& text) {
        RemoveEmptyMarkers(text);
        return false;
    };
    // Breaks and the end of a table row turn into line breaks, and tag names go to lower case. The
    // marker step drops a stray closing tag as well as an empty pair. Removing a hidden span takes
    // the blanks after it too, so "a", the span, two blanks and "b" join to "ab". A span that is
    // never closed is left whole and reported as no removal, since there is no end to cut to.
    const EditCase rows[] = {
        {"breaks", flatten, "a&NBSP;b<br>c</tr><P x>", "a b\r\nc \r\n <p x>", false},
        {"empty markers", empty, "x<B></b>y</N>z", "xyz", false},
        {"display none", RemoveHiddenSpans, "a<span style=\"display: none\">hidden</span>  b", "ab", true},
        {"float right and a visible span", RemoveHiddenSpans, "<SPAN style='FLOAT:right'>x</SPAN>y<span>z</span>",
         "y<span>z</span>", true},
        {"a hidden span never closed", RemoveHiddenSpans, "a<span style=\"display:none\">b", "a<span style=\"display:none\">b",
         false},
    };
    for (const EditCase& row : rows) {
        SCOPED_TRACE(row.name);
        CStr text(row.text);
        EXPECT_EQ(row.removed, row.edit(text));
        EXPECT_EQ(row.edited, std::string(text.View()));
    }
}

}  // namespace
