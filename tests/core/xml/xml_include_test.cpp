/*
 * Checks how a CXMLDocument replaces an xmlinclude tag with content from another file while it
 * parses. The fixture fills a temporary folder with files to include; Include() then wraps one tag
 * in a small root, parses it with conf as base folder and returns the written tree for comparison.
 * The cases cover choosing a node, flattening, text replacement and scrambled files, and then
 * includes that are refused or fail, a document that is nothing but an include, and a file that
 * includes itself.
 */
#include "foundation/text/binstr.h"
#include "tests/support/temp_folder.h"
#include "core/crypto/encrypted_file.h"
#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "core/crypto/xor_cipher.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Follows the next links because a flattened include can leave several top-level elements, of
// which root is only the first. A null element gives an empty string, since the buffer then has no
// data.
std::string WrittenChain(const CXMLElement* element)
{
    CStr out;
    for (; element; element = element->next)
        element->Write(out, 1);
    return out.data ? std::string(out.data, out.length) : std::string();
}

// A descriptor-like document whose includes are read from a folder.
class XMLInclude : public ::testing::Test {
protected:
    // secret.xml lies one level above conf, the base folder, so an include could reach it only by
    // leaving that folder.
    XMLInclude()
    {
        folder.Write("conf/parts.xml",
                     "<parts><group name=\"a\"><item>1</item><item>2</item></group>"
                     "<group name=\"b\"><list><item>$HOST$</item></list></group></parts>");
        folder.Write("conf/self.xml", "<loop><xmlinclude file=\"self.xml\" type=\"xml\"/></loop>");
        folder.Write("secret.xml", "<secret>outside</secret>");
        CEncryptedFile encrypted(folder.Path("conf/hidden.xml").c_str(), new CXorCipher);
        CStr plain("<hidden><v>scrambled</v></hidden>");
        encrypted.Write(&plain, "wb");
    }

    // The tree parsed from a root holding the given include tag, written out.
    std::string Include(const std::string& tag, bool allow = true)
    {
        CXMLDocument document;
        // The base folder and the switch must be set before Parse, because includes are resolved
        // during the parse.
        document.baseFolder.Set(static_cast<int32_t>(folder.Path("conf").size()),
                                folder.Path("conf").c_str());
        document.allowIncludes = allow ? 1 : 0;
        // before and after frame the tag, so the output shows that the content lands in its place
        // and that parsing goes on under root. A failed include is still no parse error.
        const std::string text = "<root><before/>" + tag + "<after/></root>";
        EXPECT_EQ(document.Parse(static_cast<int32_t>(text.size()), text.data(), nullptr), kXMLParsed);
        EXPECT_EQ(document.current, nullptr);
        return WrittenChain(document.root);
    }

    TempFolder folder;
};

TEST_F(XMLInclude, TakesTheNamedNodeWithTheTagsAttributes)
{
    struct Case {
        // matchatt="name=b" skips the first group. In the replace list $HOST=mx turns the text
        // $HOST$ into mx, while bad has no equals sign and =x has no name, so neither changes
        // anything. An empty flatten still counts, as the tag only has to carry the attribute.
        const char* tag;
        // The included element keeps its own attributes first and the tag's follow, as in name="b"
        // and then file. Flattened children get none of them.
        const char* expected;
    } cases[] = {
        {"<xmlinclude file=\"parts.xml\" type=\"xml\" node=\"group\" matchatt=\"name=b\" id=\"7\"/>",
         "<root><before/>\n<group name=\"b\" file=\"parts.xml\" type=\"xml\" node=\"group\" "
         "matchatt=\"name=b\" id=\"7\"><list><item>$HOST$</item>\n</list>\n</group>\n"
         "<after/>\n</root>\n"},
        // Without "node", or naming the included root, the root is taken.
        {"<xmlinclude file=\"parts.xml\" type=\"xml\" node=\"parts\" replace=\"$HOST=mx,bad,=x\"/>",
         "<root><before/>\n<parts file=\"parts.xml\" type=\"xml\" node=\"parts\" "
         "replace=\"$HOST=mx,bad,=x\"><group name=\"a\"><item>1</item>\n<item>2</item>\n</group>\n"
         "<group name=\"b\"><list><item>mx</item>\n</list>\n</group>\n</parts>\n<after/>\n</root>\n"},
        // "/" steps down; the rest is searched below the step.
        {"<xmlinclude file=\"parts.xml\" type=\"xml\" node=\"list/item\"/>",
         "<root><before/>\n<item file=\"parts.xml\" type=\"xml\" node=\"list/item\">$HOST$</item>\n"
         "<after/>\n</root>\n"},
        // Flattening moves the children in place of the tag.
        {"<xmlinclude file=\"parts.xml\" type=\"xml\" node=\"group\" flatten=\"\"/>",
         "<root><before/>\n<item>1</item>\n<item>2</item>\n<after/>\n</root>\n"},
        // Without "type" the file is read as a scrambled file.
        {"<xmlinclude file=\"hidden.xml\" node=\"v\"/>",
         "<root><before/>\n<v file=\"hidden.xml\" node=\"v\">scrambled</v>\n<after/>\n</root>\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Include(c.tag), c.expected) << c.tag;
}

TEST_F(XMLInclude, FailuresLeaveAnOrdinaryElement)
{
    const char* tags[] = {
        "<xmlinclude file=\"parts.xml\" type=\"xml\" node=\"nothing\"/>",
        "<xmlinclude file=\"parts.xml\" type=\"xml\" node=\"nothing/item\"/>",
        "<xmlinclude file=\"missing.xml\" type=\"xml\"/>",
        // A plain file read as scrambled has no header and yields nothing.
        "<xmlinclude file=\"parts.xml\"/>",
        // Files outside the base folder are never read.
        "<xmlinclude file=\"../secret.xml\" type=\"xml\"/>",
        "<xmlinclude file=\"sub/../../secret.xml\" type=\"xml\"/>",
    };
    for (const char* tag : tags) {
        const std::string written = Include(tag);
        // The tag must survive under its own name in its own place, with the element after it
        // still a child of root.
        EXPECT_EQ(written.rfind("<root><before/>\n<xmlinclude ", 0), 0u) << written;
        EXPECT_EQ(written.find("outside"), std::string::npos) << written;
        EXPECT_NE(written.find("<after/>\n</root>"), std::string::npos) << written;
    }
    const std::string absolute = folder.Path("secret.xml");
    EXPECT_EQ(Include("<xmlinclude file=\"" + absolute + "\" type=\"xml\"/>").find("outside"),
              std::string::npos);
}

TEST_F(XMLInclude, OnlyDocumentsThatAllowIncludesReadFiles)
{
    EXPECT_EQ(Include("<xmlinclude file=\"parts.xml\" type=\"xml\" node=\"item\" a=\"1\"/>", false),
              "<root><before/>\n<xmlinclude file=\"parts.xml\" type=\"xml\" node=\"item\" a=\"1\"/>\n"
              "<after/>\n</root>\n");
}

TEST_F(XMLInclude, FlatteningNothingKeepsTheCurrentElement)
{
    folder.Write("conf/empty.xml", "<empty/>");
    // The included root has no children, so nothing takes the tag's place. after must still be
    // added to root, which fails if the parse position is lost with the removed element.
    EXPECT_EQ(Include("<xmlinclude file=\"empty.xml\" type=\"xml\" flatten=\"1\"/>"),
              "<root><before/>\n<after/>\n</root>\n");
}

TEST_F(XMLInclude, AnIncludeAsTheWholeDocument)
{
    CXMLDocument document;
    document.baseFolder.Set(static_cast<int32_t>(folder.Path("conf").size()),
                            folder.Path("conf").c_str());
    document.allowIncludes = 1;
    // The tag has no parent that could take the two items, so the first becomes the document's
    // root and the second its next sibling.
    const std::string text = "<xmlinclude file=\"parts.xml\" type=\"xml\" node=\"group\" flatten=\"\"/>";
    ASSERT_EQ(document.Parse(static_cast<int32_t>(text.size()), text.data(), nullptr), kXMLParsed);
    // The children become top-level elements, linked after the root.
    EXPECT_EQ(WrittenChain(document.root), "<item>1</item>\n<item>2</item>\n");
    EXPECT_EQ(document.root->parent, nullptr);
}

TEST_F(XMLInclude, CircularIncludesEnd)
{
    const std::string written = Include("<xmlinclude file=\"self.xml\" type=\"xml\"/>");
    size_t loops = 0;
    for (size_t at = written.find("<loop"); at != std::string::npos; at = written.find("<loop", at + 1))
        ++loops;
    // Each reading of self.xml adds one loop element, so their number is the depth reached. At the
    // limit the innermost tag is no longer resolved and stays in the output as an ordinary
    // element.
    EXPECT_EQ(loops, static_cast<size_t>(kXMLMaxIncludeDepth));
    EXPECT_NE(written.find("<xmlinclude file=\"self.xml\""), std::string::npos);
}

}  // namespace
