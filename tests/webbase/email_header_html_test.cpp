// A stored message's headers as web output: attachment ids read back,
// address lists, header values and form fields escaped, and the icons.
#include "webbase/attachment_id.h"
#include "webbase/email_header_html.h"

#include "tests/support/message/email_samples.h"

#include "foundation/codecs/url_escape.h"
#include "foundation/containers/sz_list.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Copies by length, so a NUL inside the text survives. The null check is for a CStr that holds no
// buffer, as std::string must not be built from a null pointer.
std::string Text(const CStr& text)
{
    return std::string(text.data ? text.data : "", static_cast<size_t>(text.length));
}

// Takes an id through the full trip a link would: written with its escapes, URL-decoded, then
// split again by ParseNumberedText into check, index and name.
TEST(AttachmentId, ReadsBackWhatItWrites)
{
    // The two messages differ in their Message-ID alone, so the ASSERT_NE below proves that this
    // header feeds the check value.
    CEmail first;
    AttachRaw(first, "Message-ID: <one@example.com>\r\nSubject: a\r\n\r\nbody\r\n");
    CEmail second;
    AttachRaw(second, "Message-ID: <two@example.com>\r\nSubject: a\r\n\r\nbody\r\n");
    ASSERT_NE(AttachmentCheck(first), AttachmentCheck(second));
    for (int32_t index : {0, 1, 7}) {
        CStr id;
        // The name holds a colon, spaces, an ampersand and quotes: characters that would clash
        // with the id's own separators, the query string or an HTML attribute.
        WriteAttachmentId(first, index, "plan: v2 & \"final\".pdf", id);
        std::string written = Text(id);
        // Not even the colons between the numbers may show up raw, so the id as a whole is
        // escaped, not just the name.
        EXPECT_EQ(written.find_first_of(":&\" "), std::string::npos) << written;
        // URLDecode rewrites the string in place and returns the shorter length. Without the
        // resize, leftover escaped characters would trail the name.
        written.resize(static_cast<size_t>(URLDecode(written.data(), 0)));
        const NumberedText read = ParseNumberedText(written);
        EXPECT_EQ(read.first, AttachmentCheck(first));
        EXPECT_EQ(read.second, index);
        EXPECT_EQ(read.name, "plan: v2 & \"final\".pdf");
    }
}

// The text splits at its first two colons, and later colons stay in the name: "12:3:a:b.txt" gives
// 12, 3 and "a:b.txt". With fewer than two colons nothing is split and the whole text is the name,
// as in "12:report.pdf". A part that is no number reads as 0.
TEST(AttachmentId, ParsesNumberedTexts)
{
    const struct {
        const char* text;
        int32_t first, second;
        const char* name;
    } cases[] = {
        {"12:3:a:b.txt", 12, 3, "a:b.txt"},
        {"-4711:0:x", -4711, 0, "x"},
        {"report.pdf", 0, 0, "report.pdf"},
        {"12:report.pdf", 0, 0, "12:report.pdf"},
        {"x:y:z", 0, 0, "z"},
        {"::", 0, 0, ""},
        {"", 0, 0, ""},
    };
    for (const auto& test : cases) {
        const NumberedText read = ParseNumberedText(test.text);
        EXPECT_EQ(read.first, test.first) << test.text;
        EXPECT_EQ(read.second, test.second) << test.text;
        EXPECT_EQ(read.name, test.name) << test.text;
    }
}

TEST(EmailHeaderHTML, WritesAddressLists)
{
    // A bare address is shown in brackets, and a name that equals the address apart from case is
    // dropped. Semicolons separate like commas, empty entries vanish, and a comma inside quotes
    // does not split. Encoded words are decoded to UTF-8, and what is left is escaped.
    const struct {
        const char* value;
        const char* html;
    } cases[] = {
        {" bob@example.com", "&lt;bob@example.com&gt;"},
        {" Bob <bob@example.com>", "Bob &lt;bob@example.com&gt;"},
        {" \"BOB@example.com\" <bob@example.com>", "&lt;bob@example.com&gt;"},
        {" \"Smith, Ann\" <ann@example.com>; bob@example.com,, ",
         "Smith, Ann &lt;ann@example.com&gt;, &lt;bob@example.com&gt;"},
        {" ''Ann''  <ann@example.com>, Carl <carl@example.com>", "Ann &lt;ann@example.com&gt;, Carl &lt;carl@example.com&gt;"},
        {" \"<script>\" <x@example.com>", "&lt;script&gt; &lt;x@example.com&gt;"},
        {" =?UTF-8?B?SsO8cmdlbg==?= <j@example.com>", "J\xC3\xBCrgen &lt;j@example.com&gt;"},
        {" ", ""},
    };
    for (const auto& test : cases) {
        CStr out;
        WriteAddressListHTML(test.value, out, "UTF-8");
        EXPECT_EQ(Text(out), test.html) << test.value;
    }
    CStr none;
    // A null value, as for an absent header, has to leave the output empty.
    WriteAddressListHTML(nullptr, none, "UTF-8");
    EXPECT_EQ(none.length, 0);
}

TEST(EmailHeaderHTML, EscapesValuesAndFields)
{
    CStr header;
    // Decoding comes before escaping. The "&amp;" in the header is plain text and not markup, so
    // its ampersand is escaped again and becomes "&amp;amp;".
    WriteHeaderText(" =?UTF-8?Q?caf=C3=A9?= <b>&amp;\"", header);
    EXPECT_EQ(Text(header), "caf\xC3\xA9 &lt;b&gt;&amp;amp;&quot;");

    // An empty field name gives just the escaped text, one row an input, more rows a textarea. The
    // input keeps the double space and the tab, while the textarea turns each such run into one
    // space. The completion flag adds the wickEnabled class.
    const struct {
        const char* field;
        int32_t rows;
        bool completion;
        const char* html;
    } cases[] = {
        {"", 1, false, "a&amp;b  &quot;c&quot;\t&lt;d&gt;"},
        {"frmto", 1, true,
         "<input type=\"text\"  name=\"frmto\" value=\"a&amp;b  &quot;c&quot;\t&lt;d&gt;\" tabindex=3 "
         "class=\"wickEnabled\">"},
        {"frmsubj", 1, false, "<input type=\"text\"  name=\"frmsubj\" value=\"a&amp;b  &quot;c&quot;\t&lt;d&gt;\" tabindex=3>"},
        {"frmcc", 4, true,
         "<textarea class=\"wickEnabled\" name=\"frmcc\" rows=4 tabindex=3>a&amp;b &quot;c&quot; &lt;d&gt;</textarea>"},
    };
    for (const auto& test : cases) {
        CStr out;
        WriteFieldHTML("a&b  \"c\"\t<d>", out, test.field, test.rows, 3, test.completion);
        EXPECT_EQ(Text(out), test.html) << test.field;
    }
}

TEST(EmailHeaderHTML, WritesIconsWithTheirLabels)
{
    CSZList labels;
    for (const char* label : {"Confidential", "Private", "Personal \"x\""})
        labels.AddCopy(label);
    // Label positions do not follow the values: sensitivity 3 takes label 0 and 1 takes label 2,
    // while priority 1, -1 and 0 take labels 0, 1 and 2. Sensitivity 0 has no label. Without a
    // list, sensitivity still writes its icon with empty texts, but priority writes nothing.
    const struct {
        bool priority;
        int32_t value;
        const CSZList* labels;
        const char* html;
    } cases[] = {
        {false, 3, &labels, "Confidential<IMG BORDER=0 SRC=img/confidential.gif ALT=\"Confidential\" TITLE=\"Confidential\">"},
        {false, 1, &labels,
         "Personal &quot;x&quot;<IMG BORDER=0 SRC=img/personal.gif ALT=\"Personal &quot;x&quot;\" TITLE=\"Personal "
         "&quot;x&quot;\">"},
        {false, 0, &labels, "<IMG BORDER=0 SRC=img/spcr.gif ALT=\"\" TITLE=\"\">"},
        {false, 2, nullptr, "<IMG BORDER=0 SRC=img/private.gif ALT=\"\" TITLE=\"\">"},
        {true, 1, &labels, "Confidential<IMG BORDER=0 SRC=img/high.gif ALT=\"Confidential\" TITLE=\"Confidential\">"},
        {true, -1, &labels, "Private<IMG BORDER=0 SRC=img/low.gif ALT=\"Private\" TITLE=\"Private\">"},
        {true, 0, &labels, "Personal &quot;x&quot;<IMG BORDER=0 SRC=img/spcr.gif ALT=\"Personal &quot;x&quot;\" TITLE=\"Personal &quot;x&quot;\">"},
        {true, 1, nullptr, ""},
    };
    for (const auto& test : cases) {
        CStr out;
        if (test.priority)
            WritePriorityIcon(test.value, test.labels, out);
        else
            WriteSensitivityIcon(test.value, test.labels, out);
        EXPECT_EQ(Text(out), test.html) << test.priority << " " << test.value;
    }
}

}  // namespace
