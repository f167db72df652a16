/*
 * Checks how a MIME entity is split into child parts and how a part's content is read, edited and
 * replaced. Messages are put together as raw strings, parsed through ParsedEntity and walked with
 * GetFirstPart and GetNextPart, whose flags decide whether an attached e-mail is entered. The
 * children's contents then come back as strings to compare. The limits on depth and part count are
 * shared by the whole process, so a test that lowers one has to put it back. The later tests lay
 * edits over a content or replace it, and read the merged result through GetContent.
 */
#include "message/mime_boundary.h"
#include "message/mime_limits.h"
#include "message/mime_message.h"

#include "tests/support/message/parsed_entity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Gives a missing text a marker of its own, so that the tests can tell "no content" from an empty
// one. The length is used so that NUL bytes are kept.
std::string Str(const std::unique_ptr<CStr>& text)
{
    return text && text->data ? std::string(text->data, static_cast<size_t>(text->length)) : "<null>";
}

// The contents of the children, in order: each without the line break
// that belongs to the boundary line after it.
std::vector<std::string> ChildContents(CMimePart& part, int flags = 0)
{
    // The range from 0 with a count of -1 covers the whole content.
    std::vector<std::string> contents;
    for (CMimePart* child = part.GetFirstPart(flags); child; child = part.GetNextPart(child, flags))
        contents.push_back(Str(child->GetContent(0, -1)));
    return contents;
}

std::string Multipart(const std::string& boundary, const std::string& body)
{
    return "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n" + body;
}

struct BoundaryCase {
    const char* name;
    std::string message;
    std::vector<std::string> children;
    std::string preamble;
};

TEST(MimeStructureTest, BoundaryLinesInTheirEdgeCases)
{
    // Two rules decide most of these. A line break goes with the boundary line after it, so "last
    // part" keeps its break where no such line follows. And within a child, the boundary must be
    // followed directly by a line end or the closing dashes to end it: with blanks or ";x" behind
    // it, the line stays in the content. The NUL case passes its length, 32, because the string
    // would otherwise end at the first NUL.
    const BoundaryCase cases[] = {
        {"preamble and epilogue",
         Multipart("b1", "before\r\n--b1\r\n\r\none\r\n--b1\r\nContent-Type: text/html\r\n\r\n<p>two</p>\r\n"
                         "--b1--\r\nepilogue\r\n"),
         {"one", "<p>two</p>"},
         "before\r\n"},
        {"no closing delimiter: the last child runs to the end",
         Multipart("b1", "--b1\r\n\r\none\r\n--b1\r\n\r\nlast part\r\n"), {"one", "last part\r\n"}, ""},
        {"boundary beginning with dashes",
         Multipart("--dash", "----dash\r\n\r\nx\r\n----dash--\r\n"), {"x"}, ""},
        {"boundary text inside a line is no boundary line",
         Multipart("b1", "--b1\r\n\r\nsee --b1x and b1\r\n--b1--\r\n"), {"see --b1x and b1"}, ""},
        {"blanks after the boundary: not recognised",
         Multipart("b1", "--b1\r\n\r\none\r\n--b1  \r\nstill one\r\n--b1--\r\n"),
         {"one\r\n--b1  \r\nstill one"}, ""},
        {"a ';' after the boundary starts a child but does not end one",
         Multipart("b1", "--b1\r\n\r\none\r\n--b1;x\r\n\r\nmore\r\n--b1--\r\n"),
         {"one\r\n--b1;x\r\n\r\nmore"}, ""},
        {"LF-only lines", "Content-Type: multipart/mixed; boundary=b1\n\n--b1\nX-A: 1\n\nbody\n--b1--\n",
         {"body"}, ""},
        {"no boundary line at all", Multipart("b1", "just text\r\n"), {}, ""},
        {"only the closing line", Multipart("b1", "text\r\n--b1--\r\n"), {}, "text\r\n"},
        {"NUL bytes hide no boundary",
         Multipart("b1", std::string("--b1\r\n\r\na\0b\r\n--b1\r\n\r\nc\r\n--b1--\r\n", 32)),
         {std::string("a\0b", 3), "c"}, ""},
    };
    for (const BoundaryCase& c : cases) {
        ParsedEntity parsed(c.message);
        EXPECT_EQ(ChildContents(parsed.entity), c.children) << c.name;
        // The preamble's pointer may be null when there is none, and a std::string must not be
        // built from a null pointer.
        EXPECT_EQ(std::string(parsed.entity.children.preamble.data ? parsed.entity.children.preamble.data : ""), c.preamble)
            << c.name;
    }
}

// Runs with line breaks of two bytes and of one. If a boundary line were taken to end in two
// bytes, the LF message would lose the first letter of the child's Content-Type, and the kind
// would no longer be HTML.
TEST(MimeStructureTest, ChildHeaderStartsAfterTheBoundaryLineBreak)
{
    for (const std::string eol : {"\r\n", "\n"}) {
        ParsedEntity parsed("Content-Type: multipart/mixed; boundary=b" + eol + eol + "--b" + eol +
                            "Content-Type: text/html" + eol + eol + "<p>x</p>" + eol + "--b;tail" + eol +
                            "Content-Type: image/png" + eol + eol + "png" + eol + "--b--" + eol);
        CMimePart* first = parsed.entity.GetFirstPart(0);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->contentType.GetKind(), kMimeHTML) << eol.size();
        EXPECT_EQ(TextOf(first->contentType.Get()), "text/html");
    }
}

TEST(MimeStructureTest, LongPreambleIsNotKept)
{
    const std::string preamble(70000, 'p');
    ParsedEntity parsed(Multipart("b1", preamble + "\r\n--b1\r\n\r\nx\r\n--b1--\r\n"));
    EXPECT_EQ(ChildContents(parsed.entity), std::vector<std::string>{"x"});
    // A preamble of 70000 bytes is dropped as a whole, not cut short, while the child behind it is
    // still found.
    EXPECT_EQ(parsed.entity.children.preamble.length, 0);
}

TEST(MimeStructureTest, BoundaryAcrossTheSearchWindow)
{
    // The next boundary line is moved over the edge of the 128 KB window a
    // byte at a time; every placement is found.
    const std::string head = Multipart("edge-boundary", "--edge-boundary\r\n\r\n");
    for (int shift = -40; shift <= 40; ++shift) {
        // At shift 0 the body and the line break after it fill exactly one window, so the dashes
        // begin with the next byte. The line and its two breaks take 19 bytes, so 40 steps either
        // way carry the whole of it across that edge.
        const size_t fill = static_cast<size_t>(kBoundaryWindow - 2 + shift);
        const std::string body(fill, 'a');
        ParsedEntity parsed(head + body + "\r\n--edge-boundary\r\n\r\nnext\r\n--edge-boundary--\r\n");
        const auto contents = ChildContents(parsed.entity);
        ASSERT_EQ(contents.size(), 2u) << shift;
        EXPECT_EQ(contents[0].size(), fill) << shift;
        EXPECT_EQ(contents[1], "next") << shift;
    }
}

TEST(MimeStructureTest, AttachedEmailAndReportNeedTheEmbeddedFlag)
{
    const std::string inner = "Subject: inner\r\n\r\ninner body\r\n";
    ParsedEntity parsed("Content-Type: message/rfc822\r\n\r\n" + inner);
    // Without the flag an attached e-mail has no children, so a plain walk treats it as one part.
    EXPECT_EQ(parsed.entity.GetFirstPart(0), nullptr);
    CMimePart* child = parsed.entity.GetFirstPart(kPartsEmbedded);
    ASSERT_NE(child, nullptr);
    // 8 is the length of the name with its colon. The value begins right after the colon, so the
    // blank is still part of it.
    EXPECT_EQ(TextOf(child->GetHeaderValue(8, "Subject:")), " inner");
    EXPECT_EQ(Str(child->GetContent(0, -1)), "inner body\r\n");
    EXPECT_EQ(parsed.entity.GetNextPart(child, kPartsEmbedded), nullptr);
}

TEST(MimeStructureTest, NestingAndPartCountAreBounded)
{
    std::string message;
    // Must stay above maxDepth: otherwise the message would run out of levels first and the limit
    // would not be tested.
    const int levels = 150;
    for (int i = 0; i < levels; ++i)
        message += "Content-Type: multipart/mixed; boundary=\"l" + std::to_string(i) + "\"\r\n\r\n--l" +
                   std::to_string(i) + "\r\n";
    message += "\r\ndeepest\r\n";
    ParsedEntity parsed(message);
    int depth = 0;
    for (CMimePart* part = &parsed.entity; (part = part->GetFirstPart(0));)
        ++depth;
    EXPECT_EQ(depth, MimeStructureLimits().maxDepth);

    // The limits are changed in place, so a copy is kept and put back at the end. The check in
    // between is an EXPECT, because a failing ASSERT would leave the test early and the later
    // tests with a limit of 5.
    MimeLimits saved = MimeStructureLimits();
    MimeStructureLimits().maxParts = 5;
    std::string many;
    for (int i = 0; i < 20; ++i)
        many += "--m\r\n\r\npart " + std::to_string(i) + "\r\n";
    ParsedEntity wide(Multipart("m", many + "--m--\r\n"));
    EXPECT_EQ(ChildContents(wide.entity).size(), 5u);
    MimeStructureLimits() = saved;
}

TEST(MimeStructureTest, ContentEditsMergeIntoTheContent)
{
    ParsedEntity parsed("Subject: s\r\n\r\n0123456789");
    CMimePart& part = parsed.entity;
    std::vector<std::unique_ptr<CContentEdit>> edits;
    // Checks that AddContentEdit takes ownership, which leaves the caller's pointer null. Offsets
    // refer to the original content, not to the text after earlier edits, so the three can be
    // added out of order.
    auto add = [&](const char* text, int32_t offset, int32_t count) {
        auto edit = std::make_unique<CContentEdit>(text, -1, offset, count);
        part.AddContentEdit(edit);
        EXPECT_EQ(edit, nullptr);
    };
    add("<end>", 10, 0);
    add("<X>", 2, 3);  // replaces 234
    add("<start>", 0, 0);
    EXPECT_EQ(Str(part.GetContent(0, -1)), "<start>01<X>56789<end>");
    // The range starts at 3, behind the offset 2 of the replacing edit, so that edit is left out
    // and the original bytes 3456 come back. In the next call the edit at offset 10 is included,
    // as that range runs to the end.
    EXPECT_EQ(Str(part.GetContent(3, 4)), "3456");  // no edit inside the range
    EXPECT_EQ(Str(part.GetContent(5, -1)), "56789<end>");
    // A start at the very end of the ten bytes gives no content, although an edit sits at that
    // offset.
    EXPECT_EQ(Str(part.GetContent(10, 5)), "<null>");
    part.ClearContentEdits();
    EXPECT_EQ(Str(part.GetContent(0, -1)), "0123456789");

    // A line holding a single dot would end the message in an SMTP transfer, so a blank is added
    // behind it. Two such lines in a row are both changed.
    CContentEdit dotted("a\r\n.\r\nb\r\n.\r\n.\r\nc", -1, 0, 0);
    EXPECT_EQ(std::string(dotted.text.data), "a\r\n. \r\nb\r\n. \r\n. \r\nc");
    // A line of 1201 characters is broken behind its blank.
    CContentEdit wrapped((std::string(600, 'x') + " " + std::string(600, 'y')).c_str(), -1, 0, 0);
    EXPECT_NE(std::string(wrapped.text.data).find(" \r\n"), std::string::npos);
}

TEST(MimeStructureTest, ContentWithoutBodyAndReplacedContent)
{
    ParsedEntity headerOnly("Content-Type: text/plain");
    EXPECT_EQ(headerOnly.entity.GetBodySize(), 0);
    EXPECT_EQ(Str(headerOnly.entity.GetContent(0, -1)), "<null>");

    ParsedEntity parsed(Multipart("b", "pre\r\n--b\r\n\r\nx\r\n--b--\r\n"));
    EXPECT_EQ(parsed.entity.GetBodySize(), 0);  // a multipart with children has no content
    EXPECT_EQ(parsed.entity.GetBodyData(), nullptr);
    // The children are walked first. Afterwards GetContent returns the raw text from the end of
    // the last header field, which is why it begins with two line breaks, whereas the content of a
    // single part starts after the blank line.
    ChildContents(parsed.entity);
    EXPECT_EQ(Str(parsed.entity.GetContent(0, -1)), "\r\n\r\npre\r\n--b\r\n\r\nx\r\n--b--\r\n");

    ParsedEntity plain("Subject: s\r\n\r\nold body");
    EXPECT_EQ(plain.entity.GetBodySize(), 8);
    EXPECT_EQ(std::string(plain.entity.GetBodyData(), 8), "old body");
    CStr text("new body");
    plain.entity.SetBodyText(text);
    EXPECT_EQ(plain.entity.generated, 1);
    // Offsets now count in the new text: skipping the four characters of "new " leaves "body".
    EXPECT_EQ(Str(plain.entity.GetContent(4, -1)), "body");
    EXPECT_EQ(plain.entity.GetBodySize(), 8);
}

}  // namespace
