// The HTML, link and image checks: one table of cases, each run with the
// block action, giving its reason and data and the words it counts.
#include "foundation/codecs/base64.h"
#include "foundation/rules/regexp.h"
#include "message/email.h"
#include "message/mime_message.h"
#include "message/word_table.h"
#include "spam/checks/content_mismatch_check.h"
#include "spam/checks/font_checks.h"
#include "spam/checks/html_preparation.h"
#include "spam/checks/image_checks.h"
#include "spam/checks/image_part_check.h"
#include "spam/checks/markup_checks.h"
#include "spam/spam_context.h"
#include "spam/spam_verdict.h"
#include "tests/support/message/email_samples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using HtmlCheck = std::function<void(SpamHitRecord&, int32_t, CStr&, CSpamContext&)>;

// Bridges checks that take a plain const char* to the common HtmlCheck signature, so one table can
// hold them beside checks that take the CStr itself. The lambda captures the function pointer by
// value and depends on nothing local to this call.
HtmlCheck OnText(void (*check)(SpamHitRecord&, int32_t, const char*, CSpamContext&))
{
    return [check](SpamHitRecord& hit, int32_t action, CStr& text, CSpamContext& context) {
        check(hit, action, text.data, context);
    };
}

// The html flag is fixed when the row is built. The same columns hit as plain text, while as HTML
// they hit inside a pre block and pass outside one.
HtmlCheck AsciiArt(bool html)
{
    return [html](SpamHitRecord& hit, int32_t action, CStr& text, CSpamContext& context) {
        CheckASCIIArt(hit, action, text.data, html, context);
    };
}

// Fits HtmlCheck without an adapter, because CheckFonts receives the CStr itself; the font rows
// can therefore also compare the text it leaves behind.
const HtmlCheck kFonts = CheckFonts;

// Twelve lines of four columns, the blanks between them in runs of four.
std::string Columns()
{
    // Each line is 2+4+2+4+2+4+2 = 20 characters and a newline, so the block is 12 * 21 = 252
    // bytes.
    std::string lines;
    for (int i = 0; i < 12; ++i)
        lines += "ab    cd    ef    gh\n";
    return lines;
}

// The image tags of the text, web bugs and large images both with the action.
const HtmlCheck kImageTags = [](SpamHitRecord& hit, int32_t action, CStr& text, CSpamContext& context) {
    // The second hit record, the count and the area are outputs that no row looks at. The table
    // judges by what the check leaves in the context: verdict, reason, data and words.
    SpamHitRecord imageHit;
    int32_t count = 0;
    int64_t area = 0;
    CheckImageTags(hit, action, imageHit, action, text.data, count, area, context);
};

// The image area check after images of the given count and area sum, with
// linked images and a text of the given length.
HtmlCheck ImageArea(int32_t images, int64_t area, int32_t linked, int32_t textLength)
{
    // The text of the row is ignored and its length is passed as a plain number, which is why
    // these rows leave their text empty. Everything is captured by value, as the parameters are
    // gone by the time the row runs.
    return [=](SpamHitRecord& hit, int32_t action, CStr&, CSpamContext& context) {
        CheckImageArea(hit, action, images, area, linked, textLength, context);
    };
}

// One row of the table. A count of 0 in words is a real expectation, that the word was not
// counted, whereas a word left out of the list is not looked at. An empty edited skips the
// comparison, so such a row says nothing about whether the check changed its text.
struct HtmlCase {
    const char* name;
    HtmlCheck check;
    std::string text;
    const char* reason;  // "" when the verdict stays open
    const char* data;
    std::vector<std::pair<const char*, int32_t>> words;  // counts in the message word table (lower case)
    std::string edited{};  // the text after the check, when it edits it
};

// Holds both a head and a body, so that the bad-tag rows built on it count neither
// xtwgxbadhtmlhead nor xtwgxbadhtmlbody. The row without them expects one of each.
const char* const kPage = "<html><head></head><body>";
const char* const kPageEnd = "</body></html>";
// 21 span tags.
const char* const kSpans = "<span><span><span><span><span><span><span><span><span><span><span>"
                           "<span><span><span><span><span><span><span><span><span><span>";

// Wraps a body in a complete page; rows that depend on a missing html, head or body write their
// text out instead.
std::string Page(const std::string& body)
{
    return kPage + body + kPageEnd;
}

// Builds the rows anew and returns them by value. Hits and near misses stand next to each other,
// so a change that widens or narrows a check should fail on one of the pair.
std::vector<HtmlCase> Cases()
{
    // An object can hit through its data, its codebase or its type, but it has to stand inside
    // html: the tag with data="x.ocx" hits in a page and passes alone. A shockwave codebase passes
    // where another one hits.
    const HtmlCheck activeX = OnText(CheckActiveX);
    // A single unknown tag is let through and leaves xtwgxbadhtml at 0; two of them hit and count
    // 2. The spans are judged by density, not number: the same 21 tags, 126 characters, count once
    // in a bare page and not at all with 1000 more characters of text.
    const HtmlCheck badHtml = OnText(CheckBadHTML);
    // The reason quotes the matched part, so these rows also pin where a match begins and ends:
    // "US$ 25 million" is reported from the dollar sign. An amount written out in digits needs no
    // "million", and a "million" without a currency or number word is no hit.
    const HtmlCheck money = OnText(CheckMoneyExpression);
    // Hits when the comment splits a word, and the data then holds the whole word with the comment
    // in it. Blanks on both sides of the comment make it harmless to this check.
    const HtmlCheck comment = OnText(CheckSuspiciousComment);
    const HtmlCheck maps = OnText(CheckImageMaps);
    // A window opened from a script element hits, while one opened from an onclick attribute
    // passes.
    const HtmlCheck popup = OnText(CheckPopup);
    // The tag name must end after "iframe", in either case of letters; <iframes> is not taken for
    // it.
    const HtmlCheck iframe = OnText(CheckIFrame);
    const char* const kActiveX = "Embedded Active X control found";
    const char* const kBadHtml = "A bad HTML tag was found";
    // The two blanking rows keep the length of the text. For the 1px font, the 18 characters after
    // "font-size:" become 5 blanks, a > and 12 blanks; for white on white, the tag of 22, the text
    // of 10 and the closing tag of 7 become 39 blanks. In the area rows, 400000 spread over a
    // width of 600 gives 600 x 666, the fraction dropped. A lone image hits at a text length of
    // 799 and passes at 800. Two images with one linked hit, three with two linked pass, so the
    // number left unlinked does not decide alone.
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
        {"a 600 x 400 remote JPEG", kImageTags, "<img src=\"http://x/a.jpg\" width=600 height=400>",
         "remote screen image was found", "600 x 400", {{"badjpg10", 1}, {"jpg10", 1}}},
        {"a remote PNG sized by its style", kImageTags, "<img style=\"width: 600px; height:400px\" src=a.png>",
         "remote screen image was found", "600 x 400", {{"jpg10", 0}}},
        {"an embedded image is no remote one", kImageTags, "<img src=\"cid:a.jpg\" width=600 height=400>", "", "",
         {{"jpg10", 0}}},
        {"a narrow banner", kImageTags, "<img src=a.jpg width=800 height=100>", "", "", {{"jpg80", 0}}},
        {"a web bug", kImageTags, "<IMG src=\"http://t/x.gif?id=5\" width=1 height=1>",
         "a 'webbug' (1 x 1 or n x 0 pixel image tracking email viewing) was found", "", {}},
        {"a 1 x 1 image without a query", kImageTags, "<img src=\"http://t/x.gif\" width=1 height=1>", "", "", {}},
        {"a width of 0 makes a web bug", kImageTags, "<img src='http://t/x?u=1' width=3D\"0\" height=\"30\">",
         "a 'webbug' (1 x 1 or n x 0 pixel image tracking email viewing) was found", "", {}},
        {"a height alone is passed over", kImageTags, "<img src='http://t/x?u=1' height=1>", "", "", {}},
        {"two images of 500 x 400", ImageArea(2, 400000, 0, 5000), "", "multiple embedded images cover excess area",
         "600 x 666", {}},
        {"one image and a short text", ImageArea(1, 0, 0, 799), "", "suspicious image detected", "", {}},
        {"one image and a long text", ImageArea(1, 0, 0, 800), "", "", "", {}},
        {"two images, one linked", ImageArea(2, 0, 1, 5000), "", "suspicious image detected", "", {}},
        {"three linked images", ImageArea(3, 0, 2, 5000), "", "", "", {}},
        {"columns in a pre block", AsciiArt(true), "<pre>\n" + Columns() + "</pre>",
         "ASCII Art/Image was found in the email", "", {}},
        {"columns in a plain text", AsciiArt(false), Columns(), "ASCII Art/Image was found in the email", "", {}},
        {"columns in HTML without pre", AsciiArt(true), Columns(), "", "", {}},
        {"a paragraph", AsciiArt(false),
         "This is a normal paragraph\nof text written by a person\nwith ordinary words and\nsingle blanks between them.\n",
         "", "", {}},
    };
}

// Runs the whole table with the block action, so a row with a reason must end blocked and a row
// without one must stay open, even if the check counted words for it.
TEST(HtmlChecks, EachCaseGivesItsVerdictReasonAndWords)
{
    for (HtmlCase& row : Cases()) {
        SCOPED_TRACE(row.name);
        // A new context for each row keeps words and reasons of one case out of the next.
        CSpamContext context;
        SpamHitRecord hit;
        CStr text(row.text.c_str());
        row.check(hit, kSpamActionBlock, text, context);
        // An open verdict is written as an empty string, not a null pointer; the first character
        // is read here without a test.
        EXPECT_EQ(*row.reason != 0, context.IsBlocked());
        EXPECT_EQ(row.reason, std::string(context.GetReason().View()));
        EXPECT_EQ(row.data, std::string(context.GetReasonData().View()));
        // A count of 0 passes when the word was never added, which is how rows state that a weight
        // must not be given.
        for (const auto& [word, count] : row.words)
            EXPECT_EQ(count, context.GetWords().GetCount(word)) << word;
        if (!row.edited.empty())
            EXPECT_EQ(row.edited, std::string(text.View()));
    }
}

// The money check runs its expression only from the first place where a
// match can begin; on texts dense in the expression's characters it finds
// what the expression finds run over the whole text. Each "million" follows
// a full stop, so the amounts come from the expression alone.
TEST(HtmlChecks, MoneyFindsWhatThePlainExpressionFinds)
{
    // Serves as the reference: the expression is run directly over the full text, and the check
    // must report the same match. If it does not compile, the test stops here, since the
    // comparison would mean nothing.
    CRegExp money;
    ASSERT_NE(money.Compile(kMoneyExpression), nullptr);
    // The fixed seed gives the same 400 texts on each run. The raw generator output is reduced
    // with % because the standard fixes the numbers of mt19937 but not those of its distributions,
    // which differ between libraries.
    std::mt19937 random(95);
    // The escape \xA3 ends before the U, which is no hex digit, so it is a single byte.
    const std::string alphabet = "$\xA3USDsdeurE0150 ,.x";
    // Whole fragments of amounts raise the chance of a match; single characters from the alphabet
    // between them produce the near misses.
    const std::vector<std::string> pieces = {"USD", "usd", "US$", "euro", "Euro", "eur", "EUR", "US dollars",
                                             "US",  ".million", "000", " 25", "0,000", "5.million"};
    int found = 0;
    for (int round = 0; round < 400; ++round) {
        std::string text;
        // Stops at 40 characters or more. The longest piece has 10, so a text has 40 to 49.
        while (text.size() < 40)
            text += random() % 2 == 0 ? pieces[random() % pieces.size()]
                                      : std::string(1, alphabet[random() % alphabet.size()]);
        SCOPED_TRACE(text);
        // A negative offset means no match. The group ends are pointers into this text, so it must
        // not change before the reason is built from them.
        const int offset = money.Exec(text.c_str(), 0, static_cast<int32_t>(text.size()));
        // The length of the match is its end minus the start of the text minus the offset: a match
        // at offset 2 that ends at 8 gives 6 characters.
        const std::string reason =
            offset < 0 ? ""
                       : "the expression '" + text.substr(offset, money.groupEnd[0] - text.c_str() - offset) +
                             "' was found";
        // Adds 1 for a text with a match and 0 for one without.
        found += offset >= 0;
        CSpamContext context;
        SpamHitRecord hit;
        CheckMoneyExpression(hit, kSpamActionBlock, text.c_str(), context);
        EXPECT_EQ(reason, std::string(context.GetReason().View()));
    }
    // Guards the test itself: if nearly all texts had a match, or nearly none, the equal reasons
    // above would prove little. Both kinds must make up about a tenth of the 400 at least.
    EXPECT_GT(found, 40) << "the texts hold amounts";
    EXPECT_LT(found, 360) << "and texts without one";
}

// The words follow from the numbers passed in. For 600 x 400, the sides divided by 5 give 120x80,
// ten times 600 / 400 gives 15, and 240000 / 2500 gives 96. 1000 over the area of 240000 truncates
// to 0, and 2400000 over it gives 10.
TEST(HtmlChecks, ImageSizesGiveTheirWords)
{
    CSpamContext context;
    // Put in beforehand so that its absence afterwards shows that adding the image words clears
    // the content words.
    context.GetContentWords().Increment("viagra", 1);
    AddImageTokens(1000, 600, 400, context);
    for (const char* word : {"img120x80", "imgr15", "imga96", "imgd0", "imga96d0", "xtwgximgsparse"})
        EXPECT_EQ(1, context.GetWords().GetCount(word)) << word;
    EXPECT_EQ(0, context.GetContentWords().GetCount("viagra"));
    // A second context, so that the sparse word counted above cannot hide whether the dense image
    // adds it too.
    CSpamContext dense;
    AddImageTokens(2400000, 600, 400, dense);
    EXPECT_EQ(1, dense.GetWords().GetCount("imgd10"));
    EXPECT_EQ(0, dense.GetWords().GetCount("xtwgximgsparse"));
}

// A PDF of three objects, the first padded, the second an image.
std::string ImagePdf(size_t streamLength, size_t padding)
{
    // The padding goes in front of the image object and the stream fills the object itself, so the
    // two sizes shift the image's share of the document independently. There is no cross-reference
    // table or trailer; a probe has to work from the objects alone.
    return "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>" + std::string(padding, ' ') + "\nendobj\n"
           "2 0 obj\n<< /Type /XObject /Subtype /Image /Width 600 /Height 800 >>\nstream\n" +
           std::string(streamLength, 'x') + "\nendstream\nendobj\n3 0 obj\n<< /Type /Page >>\nendobj\n";
}

// Finding an image and calling it dominant are separate answers. A stream of 1000 bytes behind
// 60000 of padding is found but does not dominate, one of 64000 does both, and one of 70000 is not
// found at all.
TEST(HtmlChecks, PdfImagesAreFoundAndAFullOneDominates)
{
    struct Row {
        const char* name;
        std::string pdf;
        bool found;
        bool dominant;
    } rows[] = {
        {"an image filling the read", ImagePdf(64000, 0), true, true},
        {"an image in a large document", ImagePdf(1000, 60000), true, false},
        {"an image cut by the read", ImagePdf(70000, 0), false, false},
        {"no image", "%PDF-1.4\n1 0 obj\n<< /Type /Page >>\nendobj\n", false, false},
        {"no PDF", "GIF89a", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int32_t width = 0, height = 0, length = 0;
        // Starts as true, the opposite of what the failing rows expect, so the probe must set it
        // to false even when it finds no image or no PDF.
        bool dominant = true;
        EXPECT_EQ(row.found, ProbePdfImageBytes(row.pdf.data(), static_cast<int32_t>(row.pdf.size()), &width, &height,
                                                &length, &dominant));
        EXPECT_EQ(row.dominant, dominant);
        // Without an image both sides must be 0, so callers never see a size from a failed probe.
        EXPECT_EQ(row.found ? 600 : 0, width);
        EXPECT_EQ(row.found ? 800 : 0, height);
    }
}

// The first bytes of a PNG of 600 x 400 pixels, to its image header and
// that header's CRC.
std::string PngHeader()
{
    // The bytes are unsigned because values such as 0x89 do not fit a signed char, and a braced
    // list rejects the narrowing.
    static const unsigned char kBytes[] = {0x89, 'P',  'N',  'G',  '\r', '\n', 0x1A, '\n', 0, 0,    0,    13,
                                           'I',  'H',  'D',  'R',  0,    0,    2,    0x58, 0, 0,    1,    0x90,
                                           8,    2,    0,    0,    0,    0xFD, 0x57, 0x89, 0xCF};
    // The length is given explicitly since the bytes contain zeros; a string built from the
    // pointer alone would end at the first one, after 8 of the 33 bytes.
    return std::string(reinterpret_cast<const char*>(kBytes), sizeof(kBytes));
}

// A message of a text and one base64 attachment.
std::string WithAttachment(const char* contentType, const char* fileName, const std::string& bytes)
{
    // The declared type and the file name are independent of the bytes, which lets a row label PNG
    // bytes as a GIF. Both are put into the header as they are, so they must not contain quotes or
    // line breaks.
    CStr encoded;
    Base64Encode(bytes, encoded, 1);
    return std::string("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                       "--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
                       "--b\r\nContent-Type: ") +
           contentType + "; name=\"" + fileName +
           "\"\r\nContent-Disposition: attachment\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           std::string(encoded.View()) + "\r\n--b--\r\n";
}

// The content decides over the declared type for images: PNG bytes sent as image/gif are still
// measured as 600 x 400, with one extra word for the wrong label. A PDF is probed under its own
// type, while the same bytes as application/octet-stream count nothing.
TEST(HtmlChecks, AttachedImagesAreTakenForWhatTheyAre)
{
    struct Row {
        const char* name;
        std::string raw;
        const char* reason;
        std::vector<const char*> words;  // each counted once
        int32_t images;
        int64_t area;
    } rows[] = {
        {"a GIF that is a PNG", WithAttachment("image/gif", "a.gif", PngHeader()), "attached screen image was found",
         {"img120x80", "imga96"}, 1, 240000},
        {"a PNG", WithAttachment("image/png", "a.png", PngHeader()), "attached screen image was found", {"imgr15"}, 1,
         240000},
        {"a PDF of one image", WithAttachment("application/pdf", "scan.pdf", ImagePdf(64000, 0)), "",
         {"pdfimg120x160", "pdfimgr7", "pdfimga192", "xtwgxpdfimg"}, 1, 0},
        {"a PDF under another name", WithAttachment("application/octet-stream", "scan.bin", ImagePdf(64000, 0)), "",
         {}, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CEmail email;
        AttachRaw(email, row.raw);
        // The pointer is tested with ASSERT because the check below dereferences it.
        CMimeMessage* part = email.FindFirstAttachment(0);
        ASSERT_NE(nullptr, part);
        CSpamContext context;
        context.GetContentWords().Increment("viagra", 1);
        SpamHitRecord hit;
        int32_t images = 0;
        int64_t area = 0;
        // Three different actions are passed so that the verdict tells them apart: the rows with a
        // reason must end marked.
        CheckImagePart(hit, *part, kSpamActionBlock, kSpamActionMark, kSpamActionWeight, images, area, context);
        // The expectation hangs on the row's name; renaming that row without this string would
        // turn the expected count into 0.
        const bool fake = std::string(row.name) == "a GIF that is a PNG";
        EXPECT_EQ(fake ? 1 : 0, context.GetWords().GetCount("xtwgxfakeimgtype"));
        EXPECT_EQ(row.reason, std::string(context.GetReason().View()));
        EXPECT_EQ(*row.reason != 0, context.IsMarked());
        for (const char* word : row.words)
            EXPECT_EQ(1, context.GetWords().GetCount(word)) << word;
        // A PDF image raises the image count but adds no area, while a PNG adds 600 * 400 =
        // 240000.
        EXPECT_EQ(row.images, images);
        EXPECT_EQ(row.area, area);
    }
}

// Text of about length bytes made of the word repeated.
std::string Repeated(const std::string& word, size_t length)
{
    // The result has exactly the given length. "garden" and its blank take 7 bytes, so 2000 gives
    // 285 words, 1995 bytes, and 5 filling x. The loop stops before the text can exceed the
    // length, so the subtraction of unsigned sizes below cannot wrap.
    std::string text;
    while (text.size() + word.size() + 1 <= length)
        text += word + " ";
    return text.append(length - text.size(), 'x');
}

// Two things can cause a mismatch, differing lengths and differing words. 2000 against 600 of the
// same word hits, 300 against 250 passes. With 300 of HTML against 600 of plain text the words
// decide: "lottery" hits, "garden" passes.
TEST(HtmlChecks, ContentMismatchComparesThePlainTextWithTheHtml)
{
    struct Row {
        const char* name;
        std::string html;
        std::string plain;
        bool mismatch;
    } rows[] = {
        {"2000 against 600", "<p>" + Repeated("garden", 2000) + "</p>", Repeated("garden", 600), true},
        {"a style block does not count", "<style>" + std::string(1500, 'p') + "</style><p>" + Repeated("garden", 300),
         Repeated("garden", 250), false},
        {"300 against 250", "<p>" + Repeated("garden", 300) + "</p>", Repeated("garden", 250), false},
        {"the plain text alone", "", "hello", true},
        {"neither", "", "", false},
        {"a short HTML with other words", "<p>" + Repeated("garden", 300) + "</p>", Repeated("lottery", 600), true},
        {"a short HTML with the same words", "<p>" + Repeated("garden", 300) + "</p>", Repeated("garden", 600),
         false},
    };
    // One working table serves all rows, so a verdict must not depend on words an earlier row left
    // in it.
    CWordTable scratch(10000);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CSpamContext context;
        SpamHitRecord hit;
        CheckContentMismatch(hit, kSpamActionBlock, CStr(row.html.c_str()), CStr(row.plain.c_str()), scratch, nullptr,
                             context);
        EXPECT_EQ(row.mismatch, context.IsBlocked());
        EXPECT_EQ(row.mismatch ? "content mismatch" : "", std::string(context.GetReason().View()));
    }
}

// A plain text of which about half the words are in the HTML is judged on
// a sample of its words: the same message must be judged the same way
// every time, or learning and checking it would disagree.
TEST(HtmlChecks, ContentMismatchJudgesOneMessageAlwaysTheSameWay)
{
    std::string plain, html;
    for (int i = 0; i < 200; ++i) {
        // Gives 200 distinct words, from "xaa" to "xhr", so no word counts twice by accident.
        const std::string word = std::string("x") + static_cast<char>('a' + i / 26) + static_cast<char>('a' + i % 26);
        plain += word + " ";
        // Takes 11 of each 20 words, 110 of the 200, which keeps the share close to the half where
        // a varying sample could tip the verdict.
        if (i % 20 < 11)
            html += word + " ";
    }
    // Shared by the 20 runs on purpose: what one run leaves behind must not change the next.
    CWordTable scratch(10000);
    std::vector<bool> verdicts;
    for (int run = 0; run < 20; ++run) {
        CSpamContext context;
        SpamHitRecord hit;
        CheckContentMismatch(hit, kSpamActionBlock, CStr(("<p>" + html + "</p>").c_str()), CStr(plain.c_str()),
                             scratch, nullptr, context);
        verdicts.push_back(context.IsBlocked());
    }
    // Which verdict is reached does not matter here; all 20 must equal the first.
    EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), verdicts.front()), 20);
}

// One row of the in-place edits; a text that must stay as it is repeats itself in edited.
struct EditCase {
    const char* name;
    std::function<bool(CStr&)> edit;  // true when it reports a removal
    const char* text;
    const char* edited;
    bool removed;
};

TEST(HtmlChecks, PreparationEditsTheTextInPlace)
{
    // FlattenHTMLBreaks is wrapped to fit the bool signature. The false is a constant, so removed
    // tells nothing about the function in these rows.
    const auto flatten = [](CStr& text) {
        FlattenHTMLBreaks(text);
        return false;
    };
    const auto empty = [](CStr& text) {
        RemoveEmptyMarkers(text);
        return false;
    };
    // A removed span takes the blanks after its closing tag along, so two blanks before the b
    // vanish and "ab" remains. Style names match in either case of letters, a visible span is
    // kept, and a hidden span without a closing tag leaves the text untouched and reports no
    // removal.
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
        // Must run before the next comparison, as this call makes the edit.
        EXPECT_EQ(row.removed, row.edit(text));
        EXPECT_EQ(row.edited, std::string(text.View()));
    }
}

}  // namespace
