/*
 * Parses short XML strings with CXMLDocument and checks the resulting CXMLElement tree, the error
 * messages and the bytes that Write makes of it. Parse takes a length and a pointer and fills
 * document.root; searches, namespace lookups and attribute calls then work on the elements alone.
 * Text mode, CDATA marking and encoding are set on the document before parsing, since they shape
 * what is stored. A new parse replaces the tree, so root is fetched again after it. The last tests
 * build elements by hand to check the editing calls.
 */
#include "foundation/text/binstr.h"
#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "tests/support/foundation/binstr_text.h"

#include <gtest/gtest.h>

#include <string>
#include <strings.h>

namespace {

std::string Written(const CXMLElement* element, int escapeMode = 1)
{
    CStr out;
    element->Write(out, escapeMode);
    return Text(out);
}

// The explicit length lets a source hold NUL bytes, which the UTF-16 case needs.
int32_t Parse(CXMLDocument& document, const std::string& text, CStr* error = nullptr)
{
    return document.Parse(static_cast<int32_t>(text.size()), text.data(), error);
}

TEST(XMLDocument, BuildsTheTreeWithTextAndAttributes)
{
    CXMLDocument document;
    CStr error;
    ASSERT_EQ(Parse(document, "<?xml version=\"1.0\"?>\n"
                              "<config version=\"3\" empty=\"\"><section uid=\"a\">one</section>"
                              "<section uid=\"b\">two<param/></section></config>",
                    &error),
              kXMLParsed)
        << Text(error);
    CXMLElement* root = document.root;
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->name, "config");
    EXPECT_EQ(root->GetAttributeInt("version"), 3);
    // An attribute with an empty value is not stored.
    EXPECT_EQ(root->AttributeCount(), 1);
    EXPECT_EQ(root->GetAttribute("empty"), nullptr);
    CXMLElement* first = root->FindChild("section");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Text(*first), "one");
    CXMLElement* second = first->Next("section");
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->GetAttribute("uid"), "b");
    EXPECT_EQ(second->parent, root);
    EXPECT_EQ(second->child->GetRoot(), root);
    // param exists but has no text, which gives an empty string. The default search covers direct
    // children only, misses param and returns null, so a caller can tell an empty element from a
    // missing one.
    EXPECT_STREQ(root->GetChildText("param", kXMLFirstChild, kXMLSubtree), "");
    EXPECT_EQ(root->GetChildText("param"), nullptr);
    EXPECT_EQ(document.current, nullptr);
}

TEST(XMLDocument, EmptyTextKeepsTheTreeAndAByteOrderMarkIsSkipped)
{
    CXMLDocument document;
    ASSERT_EQ(Parse(document, "<a>x</a>"), kXMLParsed);
    CXMLElement* before = document.root;
    // A zero length or a null pointer counts as no text, whatever the other argument says. The old
    // tree is not dropped in that case, so root keeps its address.
    EXPECT_EQ(document.Parse(0, "", nullptr), kXMLNoText);
    EXPECT_EQ(document.Parse(5, nullptr, nullptr), kXMLNoText);
    EXPECT_EQ(document.root, before);

    ASSERT_EQ(Parse(document, "\xEF\xBB\xBF<b>y</b>"), kXMLParsed);
    EXPECT_STREQ(document.root->name, "b");
    EXPECT_EQ(Text(*document.root), "y");
}

TEST(XMLDocument, TextModesDecodeOrKeepTheDeliveredText)
{
    struct Case {
        int textMode;
        // &amp;lt; is decoded once to &lt; and not a second time to a bare <. The bytes C3 A9 are
        // character 233, which mode 0 stores as the single byte E9 and mode 1 leaves as two bytes.
        const char* source;
        const char* text;
        const char* attribute;
    } cases[] = {
        // Mode 0: expat's entity decoding once, then UTF-8 below 255 to bytes.
        {0, "<a v=\"&amp;lt;\xC3\xA9\">&amp;lt;b&#233;</a>", "&lt;b\xE9", "&lt;\xE9"},
        // Mode 1: UTF-8 exactly as expat delivers it.
        {1, "<a v=\"&amp;lt;\xC3\xA9\">&amp;lt;b&#233;</a>", "&lt;b\xC3\xA9", "&lt;\xC3\xA9"},
    };
    for (const Case& c : cases) {
        CXMLDocument document(c.textMode, 0);
        ASSERT_EQ(Parse(document, c.source), kXMLParsed);
        EXPECT_EQ(Text(*document.root), c.text) << c.textMode;
        EXPECT_STREQ(document.root->GetAttribute("v"), c.attribute) << c.textMode;
        // Write is given only an element, so the mode has to be kept in the element itself.
        EXPECT_EQ(document.root->textMode, c.textMode);
    }
}

// Text that looks like markup is data: what the tree writes reads back as the
// same bytes, so a subject holding "&lt;" is not turned into "<" on reload.
TEST(XMLDocument, WrittenTextAndAttributesReadBackUnchanged)
{
    for (const char* value : {"&lt;", "a &amp; b", "&#233; \xE9", "<>&\"'", "&amp;lt;"}) {
        // The value is tried in both places because quotes matter in an attribute: Write turns a
        // double quote there into a reference, so it comes back as a quote.
        CXMLElement element("r", value, 0, 0);
        element.SetAttribute("v", value);
        CXMLDocument document;
        // The value &lt; is written as &amp;lt;, which one round of decoding turns back into &lt;.
        // The default document stores single bytes, so E9 returns as E9.
        ASSERT_EQ(Parse(document, Written(&element)), kXMLParsed) << value;
        EXPECT_EQ(Text(*document.root), value);
        EXPECT_STREQ(document.root->GetAttribute("v"), value);
    }
}

TEST(XMLDocument, ParseErrorNamesLineByteAndExcerpt)
{
    struct Case {
        const char* source;
        // The byte index counts from 0: in the first source the a of the closing tag is at 8. The
        // number after 0x is printed in decimal, so a gives 97 and y gives 121. In the third
        // source the error is at 29 and the excerpt starts 16 bytes earlier, at 13, which holds
        // the digit 6.
        const char* message;
    } cases[] = {
        // Within the first 16 bytes the excerpt starts at the input's start.
        {"<a><b></a>", "error 'mismatched tag' at line 1, byte index 8 [a 0x97] in [<a><b></a>]"},
        // Past the end the byte is shown as a blank with the value 0.
        {"<root>", "error 'no element found' at line 1, byte index 6 [  0x0] in [<root>]"},
        {"<r>\n<x>0123456789abcdefghij</y></r>",
         "error 'mismatched tag' at line 2, byte index 29 [y 0x121] in "
         "[6789abcdefghij</y></r>]"},
        {"<r a='1' a='2'/>",
         "error 'duplicate attribute' at line 1, byte index 9 [a 0x97] in [<r a='1' a='2'/>]"},
    };
    for (const Case& c : cases) {
        CXMLDocument document;
        CStr error;
        EXPECT_EQ(Parse(document, c.source, &error), kXMLParseError) << c.source;
        EXPECT_EQ(Text(error), c.message);
    }
    // A byte above 0x7F is shown with its signed value.
    CXMLDocument document;
    CStr error;
    EXPECT_EQ(Parse(document, "<a>\xFF</a>", &error), kXMLParseError);
    EXPECT_NE(Text(error).find("0x-1]"), std::string::npos) << Text(error);
}

TEST(XMLDocument, ElementsBeforeAnErrorStay)
{
    CXMLDocument document;
    // The input ends with a and c still open, which is an error, yet c is found below: an element
    // joins the tree at its opening tag, not at its closing one.
    EXPECT_EQ(Parse(document, "<a><b x=\"1\">t</b><c>"), kXMLParseError);
    ASSERT_NE(document.root, nullptr);
    CXMLElement* b = document.root->FindChild("b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetAttributeInt("x"), 1);
    EXPECT_NE(document.root->FindChild("c"), nullptr);
    // A new parse replaces the partial tree.
    ASSERT_EQ(Parse(document, "<z/>"), kXMLParsed);
    EXPECT_STREQ(document.root->name, "z");
    EXPECT_EQ(document.root->child, nullptr);
}

TEST(XMLDocument, NestingIsBounded)
{
    auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "<e>";
        for (int i = 0; i < depth; ++i)
            text += "</e>";
        return text;
    };
    CXMLDocument document;
    ASSERT_EQ(Parse(document, nested(kXMLMaxDepth)), kXMLParsed);
    CStr error;
    // One level more than the accepted depth fails, which pins the limit to exactly kXMLMaxDepth.
    // The byte index in the message is not compared, as it moves with that limit.
    EXPECT_EQ(Parse(document, nested(kXMLMaxDepth + 1), &error), kXMLParseError);
    EXPECT_EQ(Text(error).rfind("error 'elements nested too deeply' at line 1", 0), 0u)
        << Text(error);
}

TEST(XMLDocument, EncodingsFromTheDeclarationAndTheSelector)
{
    struct Case {
        int selector;
        // The UTF-16 source has a NUL in every second byte, so it must be built with its length: 8
        // characters of 2 bytes make 16. A plain literal would end at the first NUL.
        std::string source;
        const char* text;  // in text mode 1, so UTF-8
    } cases[] = {
        {kXMLEncodingDetect, "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x80\xE9</a>",
         "\xE2\x82\xAC\xC3\xA9"},
        // Charset names are found without regard to case.
        {kXMLEncodingDetect, "<?xml version=\"1.0\" encoding=\"KOI8-r\"?><a>\xC1\xA4</a>",
         "\xD0\xB0\xD1\x94"},
        {kXMLEncodingDetect, "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><a>\xA1\x8A</a>",
         "\xC4\x84\xC5\xA0"},
        {kXMLEncodingLatin1, "<a>\xE9</a>", "\xC3\xA9"},
        {kXMLEncodingUtf16, std::string("<\0a\0>\0\xE9\0<\0/\0a\0>\0", 16), "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        CXMLDocument document(1, 0);
        // The selector must be set before Parse. Text mode 1 keeps characters above 255
        // comparable, such as windows-1252 byte 80, the euro sign, which arrives as E2 82 AC.
        document.encoding = c.selector;
        CStr error;
        ASSERT_EQ(Parse(document, c.source, &error), kXMLParsed) << Text(error);
        EXPECT_EQ(Text(*document.root), c.text) << c.source;
    }
}

TEST(XMLDocument, EncodingsWithoutASingleByteTableAreRefused)
{
    // The first name is unknown. UTF-7 and GB2312 are real charsets, but they can use several
    // bytes for one character, which a table with one entry per byte cannot describe.
    for (const char* name : {"x-no-such-charset", "UTF-7", "GB2312"}) {
        std::string source = std::string("<?xml version=\"1.0\" encoding=\"") + name + "\"?><a/>";
        CXMLDocument document;
        CStr error;
        EXPECT_EQ(Parse(document, source, &error), kXMLParseError) << name;
        EXPECT_EQ(Text(error).rfind("error 'unknown encoding'", 0), 0u) << Text(error);
    }
}

TEST(XMLDocument, CdataIsMarkedOnlyWhenAsked)
{
    const std::string source = "<a><![CDATA[x<y]]></a>";
    CXMLDocument plain;
    ASSERT_EQ(Parse(plain, source), kXMLParsed);
    EXPECT_EQ(plain.root->cdata, 0);
    EXPECT_EQ(Text(*plain.root), "x<y");
    EXPECT_EQ(plain.insideCdata, 0);

    CXMLDocument marking(0, 1);
    ASSERT_EQ(Parse(marking, source), kXMLParsed);
    EXPECT_EQ(marking.root->cdata, 1);
    // Text inside a CDATA section is escaped as well, and reads back the same.
    EXPECT_EQ(Written(marking.root), "<a><![CDATA[x&lt;y]]></a>\n");
    // In XML a reference inside a CDATA section is plain text, so getting x<y back means that the
    // document undoes the escaping Write added there. The reading document needs no CDATA marking
    // for this.
    CXMLDocument again;
    std::string written = Written(marking.root);
    ASSERT_EQ(Parse(again, written), kXMLParsed);
    EXPECT_EQ(Text(*again.root), "x<y");
}

TEST(XMLElementWrite, WhitespaceChildrenAndAttributes)
{
    CXMLDocument document;
    ASSERT_EQ(Parse(document, "<a> <b/> </a>"), kXMLParsed);
    // The blanks before and after b are joined into one text, and their place around b is lost.
    // Write puts the text ahead of the children and here drops its leading whitespace, so both
    // blanks vanish from the output.
    EXPECT_EQ(Text(*document.root), "  ");
    EXPECT_EQ(Written(document.root), "<a><b/>\n</a>\n");

    ASSERT_EQ(Parse(document, "<r k=\"a&amp;&quot;b\">\n  text &lt; \xC3\xA9  <c>1</c></r>"),
              kXMLParsed);
    // Leading whitespace of the text is dropped, trailing whitespace stays.
    EXPECT_EQ(Written(document.root), "<r k=\"a&amp;&quot;b\">text &lt; &#233;  <c>1</c>\n</r>\n");

    CXMLDocument utf8(1, 0);
    ASSERT_EQ(Parse(utf8, "<r k=\"\xC3\xA9&lt;\">\n \xC3\xA9 &amp;</r>"), kXMLParsed);
    // UTF-8 attributes and text become one reference per character; the
    // text keeps its leading whitespace.
    EXPECT_EQ(Written(utf8.root), "<r k=\"&#233;&lt;\">&#10; &#233; &amp;</r>\n");
}

TEST(XMLElement, FindChildModes)
{
    CXMLDocument document;
    ASSERT_EQ(Parse(document, "<top><x id=\"1\"><deep id=\"d\"/></x><y><deep id=\"e\"/></y>"
                              "<D:href xmlns:D=\"DAV:\">h1</D:href><href>h2</href></top>"),
              kXMLParsed);
    CXMLElement* top = document.root;
    CXMLElement* x = top->FindChild("x");
    CXMLElement* y = top->FindChild("y");
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);

    EXPECT_EQ(top->FindChild("deep"), nullptr);
    // The subtree search goes down into x before it moves on to y, so d is met before e.
    EXPECT_STREQ(top->FindChild("deep", kXMLFirstChild, kXMLSubtree)->GetAttribute("id"), "d");
    // Starting at y skips the subtree of x.
    EXPECT_STREQ(top->FindChild("deep", y, kXMLSubtree)->GetAttribute("id"), "e");
    // A null start finds nothing, so a loop over hits ends.
    EXPECT_EQ(top->FindChild("x", nullptr, kXMLSubtree), nullptr);
    // Mode 2 climbs: from x's child the sibling y of its parent is found.
    CXMLElement* deep = x->child;
    EXPECT_EQ(deep->FindChild("y", kXMLFirstChild, kXMLChildren), nullptr);
    EXPECT_EQ(deep->FindChild("y", kXMLFirstChild, kXMLAncestors), y);
    // Case-insensitive comparison where a caller asks for it.
    EXPECT_EQ(top->FindChild("X", kXMLFirstChild, kXMLChildren, strcasecmp), x);

    // "*:" matches the local name with or without a prefix.
    CXMLElement* prefixed = top->FindChild("*:href");
    ASSERT_NE(prefixed, nullptr);
    EXPECT_EQ(Text(*prefixed), "h1");
    // The start element is itself a candidate, so a loop continues with the next sibling of its
    // last hit; starting at the hit would return it again.
    EXPECT_EQ(Text(*top->FindChild("*:href", prefixed->next)), "h2");
    // top has no cached prefix, so the whole name must match and D:href is passed over.
    EXPECT_EQ(top->FindChild("href"), prefixed->next);
}

TEST(XMLElement, NamespacePrefixes)
{
    CXMLDocument document;
    ASSERT_EQ(Parse(document, "<D:multistatus xmlns:D=\"DAV:\" xmlns:Z=\"urn:z\"><D:response>"
                              "<D:href>/a</D:href><Z:x xmlns:Q=\"urn:q\"/></D:response>"
                              "</D:multistatus>"),
              kXMLParsed);
    CXMLElement* root = document.root;
    EXPECT_STREQ(root->GetPrefix(), "D:");
    // With the cached prefix, plain names find prefixed children and pass the prefix on.
    CXMLElement* response = root->FindChild("response");
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(Text(response->prefix), "D:");
    EXPECT_EQ(Text(*response->FindChild("href")), "/a");

    CXMLDocument other;
    ASSERT_EQ(Parse(other, "<a:r xmlns:a=\"DAV:\"><a:href>x</a:href></a:r>"), kXMLParsed);
    // The namespace is compared without regard to case, and the prefix bound to it becomes the
    // element's cached one. FindNamespaceDecl is stricter: urn:Q does not match urn:q below.
    EXPECT_EQ(other.root->LookupNamespace("dav:"), 1);
    EXPECT_EQ(Text(other.root->prefix), "a:");
    EXPECT_EQ(other.root->LookupNamespace("urn:none"), 0);
    // A name that holds its prefix is written with it once; a name without
    // one gets the cached prefix.
    EXPECT_EQ(Written(other.root), "<a:r xmlns:a=\"DAV:\"><a:href>x</a:href>\n</a:r>\n");
    CXMLElement built("prop", 0, 0);
    built.prefix.Set(2, "D:");
    built.AddChild(new CXMLElement("getetag", "1", 0, 0));
    built.child->prefix.Set(2, "D:");
    EXPECT_EQ(Written(&built), "<D:prop><D:getetag>1</D:getetag>\n</D:prop>\n");

    CStr found;
    // The declaration sits on Z:x, two levels below root, so the search covers the subtree. The
    // result tells whether it was found, and the prefix is returned with its colon.
    EXPECT_EQ(root->FindNamespaceDecl("urn:q", found), 1);
    EXPECT_EQ(Text(found), "Q:");
    EXPECT_EQ(root->FindNamespaceDecl("urn:Q", found), 0);
}

TEST(XMLElement, FindByAttributeSearchesEachCandidateBeforeItsSiblings)
{
    CXMLDocument document;
    ASSERT_EQ(Parse(document, "<r><s n=\"1\"><s n=\"2\"/></s><s n=\"3\"><s n=\"2\" w=\"late\"/>"
                              "</s><t><s n=\"4\"/></t></r>"),
              kXMLParsed);
    CXMLElement* r = document.root;
    EXPECT_EQ(r->FindByAttribute("s", "n", "1"), r->child);
    // The s with n=1 does not match, so the search enters it and finds 2 there before looking at
    // the next sibling. Only the other n=2 has a w, which tells the two apart.
    EXPECT_EQ(r->FindByAttribute("s", "n", "2")->GetAttribute("w"), nullptr);
    EXPECT_STREQ(r->FindByAttribute("s", "n", "2", r->child->next)->GetAttribute("w"), "late");
    // By default the search goes down only through elements with the searched name, so the s
    // inside t is out of reach. The subtree mode enters t as well.
    EXPECT_EQ(r->FindByAttribute("s", "n", "4"), nullptr);
    EXPECT_NE(r->FindByAttribute("s", "n", "4", kXMLFirstChild, kXMLSubtree), nullptr);
    EXPECT_EQ(r->FindByAttribute("s", "missing", "1"), nullptr);
}

TEST(XMLElement, AttributeReadingAndEditing)
{
    struct Case {
        const char* value;
        // Leading blanks are skipped, a sign is accepted and reading stops at the first other
        // character, so "  -42x" gives -42. Text without digits gives 0, and a number too large
        // for 32 bits is held at INT32_MAX.
        int32_t asInt;
        // A nonzero number is true, and so are yes, true and on without regard to case.
        int asBool;
    } cases[] = {
        {"  -42x", -42, 1}, {"+7", 7, 1},   {"0", 0, 0},     {"yes", 0, 1},    {"True", 0, 1},
        {"ON", 0, 1},       {"off", 0, 0},  {"no", 0, 0},    {"99999999999", INT32_MAX, 1},
    };
    for (const Case& c : cases) {
        CXMLElement element("e", 0, 0);
        element.SetAttribute("v", c.value);
        EXPECT_EQ(element.GetAttributeInt("v"), c.asInt) << c.value;
        EXPECT_EQ(element.GetAttributeBool("v"), c.asBool) << c.value;
    }
    CXMLElement element("e", 0, 0);
    EXPECT_EQ(element.GetAttributeInt("v"), 0);
    EXPECT_EQ(element.GetAttributeBool("v"), 0);
    element.SetAttribute("v", "");
    element.SetAttribute("v", nullptr);
    EXPECT_EQ(element.AttributeCount(), 0);

    // SetAttribute appends without looking for the name, so a is stored twice and reading it
    // returns the first value, 1.
    element.SetAttribute("a", "1");
    element.SetAttribute("A", "2");
    element.SetAttribute("a", "3");
    EXPECT_STREQ(element.GetAttribute("a"), "1");
    EXPECT_STREQ(element.GetAttribute("A"), "2");
    EXPECT_STREQ(element.GetAttribute("A", strcasecmp), "1");
    // Without regard to case, A first meets a, whose value changes while its stored name stays.
    // The name new is not found, so the next call appends it.
    element.ReplaceAttribute("A", "x", strcasecmp);
    element.ReplaceAttribute("new", "n");
    EXPECT_EQ(Written(&element), "<e a=\"x\" A=\"2\" a=\"3\" new=\"n\"/>\n");
}

TEST(XMLElement, ChildrenAndText)
{
    CXMLElement root("root", 0, 0);
    // Children come from new and the test does not delete them after AddChild; elements that are
    // not added, such as root and stranger, live on the stack.
    CXMLElement* a = new CXMLElement("a", "text", 0, 0);
    CXMLElement* b = new CXMLElement("b", 0, 0);
    root.AddChild(a);
    root.AddChild(b);
    b->SetTextInt(-12);
    a->SetTextLong(2147483647);
    EXPECT_EQ(Written(&root), "<root><a>2147483647</a>\n<b>-12</b>\n</root>\n");

    CXMLElement stranger("a", 0, 0);
    // stranger has the same name as a, which shows that a child is matched by address and not by
    // name.
    root.RemoveChild(&stranger);  // not a child: nothing happens
    root.RemoveChild(a);
    EXPECT_EQ(root.child, b);
    b->SetText(nullptr);
    EXPECT_EQ(Written(&root), "<root><b/>\n</root>\n");
}

}  // namespace
