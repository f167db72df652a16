// HTMLToText beside the html2text program on a few pages of the kinds mail
// carries (a newsletter, an order receipt, an Outlook message, a forum
// notification). Both outputs are compared as sequences of words; the words
// only one side has are the recorded, deliberate differences.
#include "foundation/codecs/charset_table.h"
#include "foundation/codecs/code_tables.h"
#include "foundation/text/string_replace.h"
#include "message/html_to_text.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

bool IsWordByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80;
}

Words SplitWords(const std::string& text)
{
    Words words;
    std::string word;
    for (unsigned char c : text) {
        if (IsWordByte(c)) {
            word.push_back(static_cast<char>(c));
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

// The words of a and of b outside their longest common subsequence.
void DiffWords(const Words& a, const Words& b, Words* onlyA, Words* onlyB)
{
    std::vector<std::vector<int>> lcs(a.size() + 1, std::vector<int>(b.size() + 1, 0));
    for (size_t i = a.size(); i-- > 0;)
        for (size_t j = b.size(); j-- > 0;)
            lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i] == b[j]) {
            ++i;
            ++j;
        } else if (lcs[i + 1][j] >= lcs[i][j + 1]) {
            onlyA->push_back(a[i++]);
        } else {
            onlyB->push_back(b[j++]);
        }
    }
    onlyA->insert(onlyA->end(), a.begin() + i, a.end());
    onlyB->insert(onlyB->end(), b.begin() + j, b.end());
}

std::string ReadFixture(const std::string& name)
{
    std::ifstream in(std::string(SourcePath("/tests/message/data/html/")) + name, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string Joined(const Words& words)
{
    std::string text;
    for (const std::string& w : words)
        text += (text.empty() ? "" : " ") + w;
    return text;
}

TEST(HtmlToTextBesideHtml2text, RealWorldPagesDifferOnlyAsRecorded)
{
    if (RunTool({"html2text", "-version"}, 10000).exitCode < 0)
        GTEST_SKIP() << "html2text is not installed";
    struct Case {
        const char* page;
        const char* onlyHtml2text;  // words html2text writes and we do not
        const char* onlyOurs;       // words we write and html2text does not
    } cases[] = {
        // html2text shows an image's alt text and writes the euro entity; we
        // write no images, and "&euro;" gives a blank.
        {"newsletter.html", "Garden Club", ""},
        // Our form controls (select, button) are hidden; "&#8364;" is written
        // as its look-alike 'e'; html2text cuts "14.50" to its column.
        {"receipt.html", "€ € 5 One of 1 5 Rate us", "e 50"},
        // html2text numbers ordered list items and keeps U+2019 in its word;
        // "&#8217;" gives us the look-alike apostrophe.
        {"outlook.html", "Tuesday\xE2\x80\x99s 1 2", "Tuesday s"},
        // object content is hidden.
        {"notification.html", "Flash fallback text", ""},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        const std::string html = ReadFixture(c.page);
        ASSERT_FALSE(html.empty()) << c.page;
        const std::string input = folder.Write(c.page, html);
        const std::string output = folder.Path(std::string(c.page) + ".txt");
        const ToolResult run = RunTool(
            {"html2text", "-nobs", "-utf8", "-nometa", "-width", "1000", "-rcfile", "/dev/null", "-o", output, input},
            20000);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        std::ifstream theirsFile(output, std::ios::binary);
        std::stringstream theirs;
        theirs << theirsFile.rdbuf();

        // Our text is in the system's 8-bit code page, windows-1252.
        CStr ours(static_cast<int32_t>(html.size()), html.data());
        HTMLToText(ours);
        ASSERT_EQ(WebCodeTables().Convert(kCharsetWindows1252, kCharsetUtf8, ours), kCharsetOk);
        // html2text writes no-break spaces as U+00A0.
        const std::string theirsText = ReplaceAll(theirs.str(), "\xC2\xA0", " ");

        Words onlyTheirs;
        Words onlyOurs;
        DiffWords(SplitWords(theirsText), SplitWords(std::string(ours.data, ours.length)), &onlyTheirs, &onlyOurs);
        EXPECT_EQ(Joined(onlyTheirs), c.onlyHtml2text) << c.page;
        EXPECT_EQ(Joined(onlyOurs), c.onlyOurs) << c.page;
    }
}

}  // namespace
