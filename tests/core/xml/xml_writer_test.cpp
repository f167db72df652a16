/*
 * Checks the functions that append XML to a buffer, first byte for byte and then with xmllint as
 * an independent reader. The second test builds one reply from those functions and from two parsed
 * trees, saves it to a temporary file and has xmllint check that it is well-formed. It then
 * queries single values to show that they survive the escaping. Without xmllint that test is
 * skipped.
 */
#include "tests/support/temp_folder.h"
#include "platform/spawn.h"
#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "core/xml/xml_writer.h"
#include "tests/support/foundation/binstr_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

TEST(XMLWriter, WritersAppendExactBytes)
{
    CXMLText out;
    XMLWriteHeader(out, 5, "UTF-8");
    EXPECT_EQ(Text(out), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n");

    struct Case {
        // A length of -1 means up to the terminating NUL, while a shorter length cuts the text: 4
        // of propstat gives prop. An element without a name writes nothing, one without text
        // becomes a self-closed tag, and only one with text ends in a line break. The last
        // argument of XMLWriteOpenTag is 1 when the tag stays open for attributes. Double quotes
        // become apostrophes in attributes.
        void (*write)(CStr&);
        const char* bytes;
    } cases[] = {
        {[](CStr& o) { XMLWriteNamespace(o, 1, "D", 4, "DAV:"); }, " xmlns:D=\"DAV:\""},
        {[](CStr& o) { XMLWriteNamespace(o, 0, "", 6, "urn:x&"); }, " xmlns=\"urn:x&\""},
        {[](CStr& o) { XMLWriteNamespace(o, -1, nullptr, -1, "u"); }, " xmlns=\"u\""},
        {[](CStr& o) { XMLWriteOpenTag(o, "D:", 4, "prop", 0); }, "<D:prop>"},
        {[](CStr& o) { XMLWriteOpenTag(o, nullptr, 4, "prop", 1); }, "<prop"},
        {[](CStr& o) { XMLWriteCloseTag(o, "D:", 4, "propstat"); }, "</D:prop>"},
        {[](CStr& o) { XMLWriteCloseTag(o, nullptr, -1, "prop"); }, "</prop>"},
        {[](CStr& o) { XMLWriteAttribute(o, 1, "a", 7, "x\"y\"&<z"); }, " a=\"x'y'&amp;&lt;z\""},
        {[](CStr& o) { XMLWriteAttribute(o, 1, "a", 0, nullptr); }, " a=\"\""},
        {[](CStr& o) { XMLWriteElement(o, 4, "name", 0, nullptr); }, "<name/>"},
        {[](CStr& o) { XMLWriteElement(o, 4, "name", 0, "text"); }, "<name/>"},
        {[](CStr& o) { XMLWriteElement(o, 0, nullptr, 4, "text"); }, ""},
        {[](CStr& o) { XMLWriteElement(o, 1, "n", 9, "a&amp;\xC3\xA9<"); }, "<n>a&amp;amp;&#233;&lt;</n>\r\n"},
        {[](CStr& o) { XMLWriteElement(o, -1, "n", -1, "1 > 0\t"); }, "<n>1 &gt; 0&#9;</n>\r\n"},
        {[](CStr& o) { XMLAppendEscaped(o, 0, "ignored"); }, ""},
        {[](CStr& o) { XMLAppendEscaped(o, 4, nullptr); }, ""},
        {[](CStr& o) { XMLAppendAttributeValue(o, 6, "\"q\"\xE2\x82\xAC"); }, "'q'&#8364;"},
    };
    for (const Case& c : cases) {
        CXMLText piece;
        c.write(piece);
        EXPECT_EQ(Text(piece), c.bytes);
    }
}

// Runs xmllint (at most 10 seconds) on a file; false with its complaint in
// *output when it refuses the file. Skips the test when xmllint is absent.
class Xmllint {
public:
    bool Run(const std::vector<const char*>& arguments, std::string* output)
    {
        std::vector<const char*> argv{"xmllint"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // The argument list must end with a null pointer, which tells the started program where it
        // stops.
        argv.push_back(nullptr);
        SpawnOptions options;
        options.output = ChildStream::Pipe;
        options.error = ChildStream::Pipe;
        CChildProcess child;
        const int started = child.Start("xmllint", argv.data(), options);
        // ENOENT means that the program was not found, which must not count as a refusal of the
        // file. Run returns false either way, so callers look at absent first.
        if (started == ENOENT) {
            absent = true;
            return false;
        }
        Collect sink(output);
        // The order matters: Wait is called only for a child that started, and the exit code is
        // read only once it has ended. A timeout therefore gives false.
        return started == 0 && child.Wait(10000, &sink) == CChildProcess::kEnded &&
               child.ExitCode() == 0;
    }
    bool absent = false;

private:
    struct Collect : CChildOutputSink {
        explicit Collect(std::string* text) : text(text) {}
        void Output(int, const char* bytes, size_t length) override { text->append(bytes, length); }
        std::string* text;
    };
};

TEST(XMLWriter, XmllintAcceptsWhatTheWritersAndTheTreeProduce)
{
    // A reply in the administration protocol's style, with awkward values.
    CXMLText reply;
    XMLWriteHeader(reply, 5, "UTF-8");
    // The final 1 leaves the tag without its closing bracket, so the namespace and the attribute
    // can follow inside it. The bracket is then appended by hand and has to come before the first
    // child.
    XMLWriteOpenTag(reply, "D:", 9, "multistat", 1);
    XMLWriteNamespace(reply, 1, "D", 4, "DAV:");
    XMLWriteAttribute(reply, 4, "note", 15, "say \"hi\" & <go>");
    reply.AppendSz(">\r\n");
    // Holds what XML text cannot carry as it is: two control bytes, the sequence ]]>, a bare
    // ampersand and the non-character U+FFFE in its three UTF-8 bytes.
    const std::string awkward = "tab\there\x01\x1F ctl, \xE2\x82\xAC euro, ]]> end, &amp; \xEF\xBF\xBE";
    XMLWriteElement(reply, 4, "text", static_cast<int32_t>(awkward.size()), awkward.c_str());
    XMLWriteElement(reply, 5, "empty", 0, nullptr);

    // A parsed tree written back, in both text modes and with CDATA kept.
    const std::string source =
        "<tree a=\"&lt;&amp;&quot;\xC3\xA9\"><c>x &lt; y</c><u>\xC3\xA9</u><![CDATA[raw <b> & ]]> text</tree>";
    // Mode 0 is written first, so tree[1] in the queries below is the tree with single-byte text
    // and tree[2] the one with UTF-8 text. Both must yield the same characters.
    for (int textMode : {0, 1}) {
        CXMLDocument document(textMode, 1);
        ASSERT_EQ(document.Parse(static_cast<int32_t>(source.size()), source.data(), nullptr),
                  kXMLParsed);
        document.root->Write(reply, 1);
    }
    reply.AppendSz("</D:multistat>\r\n");

    TempFolder folder;
    const std::string path = folder.Write("reply.xml", Text(reply));
    Xmllint xmllint;
    std::string output;
    const bool accepted = xmllint.Run({"--noout", path.c_str()}, &output);
    if (xmllint.absent)
        GTEST_SKIP() << "xmllint is not installed";
    EXPECT_TRUE(accepted) << output << "\n" << Text(reply);

    // libxml2 reads the values back as written (double quotes become apostrophes).
    struct Query {
        const char* xpath;
        const char* value;
    } queries[] = {
        {"string(/*/@note)", "say 'hi' & <go>"},
        {"string(/*/*[local-name()='empty'])", ""},
        {"string(/*/*[local-name()='tree'][2]/@a)", "<&\"\xC3\xA9"},
        {"string(/*/*[local-name()='tree'][1]/c)", "x < y"},
        {"string(/*/*[local-name()='tree'][1]/u)", "\xC3\xA9"},
        {"string(/*/*[local-name()='tree'][2]/u)", "\xC3\xA9"},
        // Control bytes become blanks, a non-character a blank reference.
        {"string(/*/*[local-name()='text'])",
         "tab\there   ctl, \xE2\x82\xAC euro, ]]> end, &amp;  "},
    };
    for (const Query& query : queries) {
        // The sink appends, so the text of the previous run has to go first. xmllint ends its
        // answer with a line feed, which the comparison adds to the expected value.
        output.clear();
        EXPECT_TRUE(xmllint.Run({"--xpath", query.xpath, path.c_str()}, &output)) << output;
        EXPECT_EQ(output, std::string(query.value) + "\n") << query.xpath;
    }
}

}  // namespace
