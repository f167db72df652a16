// Locating and cutting the header block of a MIME entity.
#include "message/mime_result.h"
#include "tests/support/message/parsed_entity.h"

#include <gtest/gtest.h>

namespace {

struct BlockCase {
    const char* name;
    // A std::string and not a char pointer, because one case holds a NUL. That case passes its
    // length of 20 explicitly; without it the text would end after "A: 1".
    std::string text;
    std::string lines;  // header lines joined with "|"
    std::string body;   // "<none>" without a body
};

// The first blank line ends the block, whichever line ending it uses. Without one the first line
// decides: "A: 1" makes the whole text header and leaves no body, while "just text" makes it all
// body, even with a field further down. An empty body and no body are different results.
TEST(MimeHeaderBlock, BlockEndsAndBodyStart)
{
    const BlockCase cases[] = {
        {"CRLF blank line", "A: 1\r\nB: 2\r\n\r\nbody\r\n", "A: 1|B: 2|", "body\r\n"},
        {"LF blank line", "A: 1\nB: 2\n\nbody\n", "A: 1|B: 2|", "body\n"},
        {"three line breaks", "A: 1\r\n\r\n\r\nbody", "A: 1|", "\r\nbody"},
        {"empty first line", "\r\nA: body", "", "A: body"},
        {"two empty lines first", "\r\n\r\nbody", "", "\r\nbody"},
        {"LF empty first line", "\n\nbody", "", "body"},
        {"no blank line, colon", "A: 1\r\nB: 2\r\n", "A: 1|B: 2|", "<none>"},
        {"no blank line, no colon first", "just text\r\nA: 1\r\n", "", "just text\r\nA: 1\r\n"},
        {"blank line at the very end", "A: 1\r\n\r\n", "A: 1|", ""},
        {"one-byte body", "A: 1\r\n\r\nX", "A: 1|", "X"},
        {"LF LF at the end", "A: 1\n\n", "A: 1|", ""},
        {"CR LF then LF", "A: 1\r\n\nbody", "A: 1|", "\nbody"},
        {"the first blank line wins", "A: 1\n\nbody\r\n\r\nmore", "A: 1|", "body\r\n\r\nmore"},
        {"CR LF blank line before LF LF", "A: 1\r\n\r\nbody\n\nmore", "A: 1|", "body\n\nmore"},
        {"folded fields",
         "Subject: one\r\n two\r\nX: a\r\n\tb\r\nQ: \"q\r\n\"r\"\r\n\r\nbody",
         "Subject: one\r\n two|X: a\r\n\tb|Q: \"q\r\n\"r\"|", "body"},
        {"lines without colon are dropped", "A: 1\r\nnot a field\r\nB: 2\r\n\r\nx", "A: 1|B: 2|", "x"},
        {"NUL ends a line", std::string("A: 1\0junk\r\nB: 2\r\n\r\nx", 20), "A: 1|B: 2|", "x"},
    };
    for (const BlockCase& c : cases) {
        ParsedEntity parsed(c.text);
        EXPECT_EQ(parsed.Lines(), c.lines) << c.name;
        EXPECT_EQ(parsed.Body(), c.body) << c.name;
        // Finding no header at all is not an error: texts that are nothing but body report kMimeOk
        // as well.
        EXPECT_EQ(parsed.entity.headerBlock.result, kMimeOk) << c.name;
    }
}

TEST(MimeHeaderBlock, HeaderSegmentRecordsTheBlock)
{
    ParsedEntity parsed("A: 1\r\nB: 2\r\n\r\nbody");
    // The segment is read as a plain field below, so the block has to be parsed first.
    parsed.entity.ParseHeaderBlock();
    EXPECT_EQ(parsed.entity.headerBlock.segment->position, 0);
    // The length runs to the end of the last field's text: 4 bytes of "A: 1", 2 of its line break
    // and 4 of "B: 2". The line break after "B: 2" and the blank line are not counted.
    EXPECT_EQ(parsed.entity.headerBlock.segment->length, 10);

    ParsedEntity leading("\r\nbody");
    leading.entity.ParseHeaderBlock();
    EXPECT_EQ(leading.entity.headerBlock.segment->length, 1);  // the first byte, no line

    ParsedEntity bodyOnly("no header here");
    bodyOnly.entity.ParseHeaderBlock();
    EXPECT_EQ(bodyOnly.entity.headerBlock.segment->length, 0);
    EXPECT_EQ(bodyOnly.entity.bodyPosition, 0);
}

// A sub-part's segment inside a larger source: the search never looks past
// the segment, and a header-only part has an empty body at its end.
TEST(MimeHeaderBlock, SubPartSegments)
{
    // The offsets used below come from this text: the first delimiter takes 5 bytes, the
    // Content-Type line bytes 5 to 30, the next delimiter 31 to 35, and "X: 1" with its line break
    // 36 to 41. Any change to the text moves them.
    const std::string source = "--b\r\nContent-Type: text/plain\r\n--b\r\nX: 1\r\n\r\nafter\r\n--b--\r\n";
    ParsedEntity headerOnly(source, 5, 26);  // "Content-Type: text/plain\r\n"
    EXPECT_EQ(headerOnly.Lines(), "Content-Type: text/plain|");
    // Positions count from the start of the source and not of the segment: 5 + 26 = 31.
    EXPECT_EQ(headerOnly.entity.bodyPosition, 31);
    EXPECT_EQ(headerOnly.Body(), "");

    // The blank line after "X: 1" lies beyond this segment: it is not seen.
    ParsedEntity cut(source, 36, 6);  // "X: 1\r\n"
    EXPECT_EQ(cut.Lines(), "X: 1|");
    EXPECT_EQ(cut.entity.bodyPosition, 42);

    ParsedEntity wholeTail(source, 36, static_cast<int32_t>(source.size()) - 36);
    EXPECT_EQ(wholeTail.Lines(), "X: 1|");
    EXPECT_EQ(wholeTail.Body(), "after\r\n--b--\r\n");

    // This segment ends at byte 12, which is also the end of the source, so unlike the parts above
    // it has no position to give for a body.
    ParsedEntity last("X: 1\r\nY: 2\r\n", 6, 6);
    EXPECT_EQ(last.Lines(), "Y: 2|");
    EXPECT_EQ(last.entity.bodyPosition, -1);  // nothing follows in the source
}

// Header blocks beyond the first read window are found, however the blank
// line falls against the window edges.
TEST(MimeHeaderBlock, LongHeaderBlocksAcrossWindows)
{
    for (int fields : {500, 819, 820, 821, 1700, 40000 / 20}) {
        std::string text;
        // Adding 100000 and dropping the first digit pads the number with zeros, 7 becoming
        // "00007", so the fields are equally long and the size of the block follows from their
        // count.
        for (int i = 0; i < fields; ++i)
            text += "X-Field-" + std::to_string(100000 + i).substr(1) + ": v\r\n";  // 20 bytes
        text += "Subject: last\r\n\r\nbody";
        ParsedEntity parsed(text);
        // Subject is the last field, so finding it shows that the block was read to its end. The
        // count below then shows that no field was lost or split on the way.
        EXPECT_EQ(TextOf(parsed.entity.GetHeaderValue(8, "Subject:")), " last") << fields;
        EXPECT_EQ(parsed.Body(), "body") << fields;
        EXPECT_EQ(parsed.entity.headerBlock.lines->count, fields + 1);
    }
}

TEST(MimeHeaderBlock, HostileBlocksEndWithAnErrorAndLoseNothing)
{
    // 50 MB of header text without a blank line: the search stops at its limit.
    std::string huge(50 * 1024 * 1024, 'a');
    // Turns the text into 64-byte lines of "X:", sixty letters and CR LF. Writing at i + 63 stays
    // in range because the size is a multiple of 64; the loop condition alone would not ensure it.
    for (size_t i = 0; i + 1 < huge.size(); i += 64) {
        huge[i] = 'X';
        huge[i + 1] = ':';
        huge[i + 62] = '\r';
        huge[i + 63] = '\n';
    }
    ParsedEntity large(huge);
    EXPECT_EQ(large.entity.ParseHeaderBlock(), kMimeHeaderTooLarge);
    EXPECT_EQ(large.entity.headerBlock.lines->count, 0);
    EXPECT_EQ(large.entity.bodyPosition, 0);  // all of it is body
    EXPECT_EQ(large.entity.contentType.Get(), nullptr);
    EXPECT_EQ(large.entity.contentType.IsTextPlain(), 1);

    std::string many;
    for (int i = 0; i < 10000; ++i)
        many += "X-A: " + std::to_string(i) + "\r\n";
    many += "Content-Type: text/html\r\n\r\nbody";
    ParsedEntity crowded(many);
    EXPECT_EQ(crowded.entity.ParseHeaderBlock(), kMimeTooManyFields);
    EXPECT_EQ(crowded.entity.headerBlock.lines->count, 0);
    // After an error no field survives, not even those before the limit, and the complete input
    // comes back as body. The text/html line is part of that body and sets no type.
    EXPECT_EQ(crowded.Body(), many);
    EXPECT_EQ(crowded.entity.contentType.Get(), nullptr);

    // Just under both limits the block is taken as it is.
    std::string full;
    // These fields and the Content-Type line make exactly kMaxHeaderFields, a count that must
    // still parse.
    for (int i = 0; i < kMaxHeaderFields - 1; ++i)
        full += "X-A: " + std::to_string(i) + "\r\n";
    full += "Content-Type: text/html\r\n\r\nbody";
    ParsedEntity fits(full);
    EXPECT_EQ(fits.entity.ParseHeaderBlock(), kMimeOk);
    EXPECT_EQ(fits.entity.contentType.IsHTML(), 1);
}

// A new segment is parsed afresh: nothing read from the old one stays.
TEST(MimeHeaderBlock, AnotherSourceDropsWhatTheOldOneGave)
{
    ParsedEntity parsed("Content-Type: multipart/mixed; boundary=old\r\n"
                        "Content-Transfer-Encoding: base64\r\nContent-Disposition: inline\r\n\r\nx");
    // Asking for each value first makes the entity read it from the old source; without these
    // calls a value left over after SetSource could not show.
    EXPECT_EQ(TextOf(parsed.entity.contentType.GetBoundary()), "old");
    EXPECT_EQ(parsed.entity.contentType.GetKind(), kMimeMultipart);
    EXPECT_EQ(parsed.entity.transferEncoding.IsBase64(), 1);
    EXPECT_EQ(TextOf(parsed.entity.disposition.Get()), "inline");
    CMemStream other;
    const std::string text = "Content-Type: text/html; charset=koi8-r\r\n\r\nbody";
    other.buffer.Set(static_cast<int32_t>(text.size()), text.data());
    parsed.entity.SetSource(&other, 0, other.GetSize());
    EXPECT_EQ(parsed.entity.contentType.GetBoundary(), nullptr);
    EXPECT_EQ(parsed.entity.contentType.GetKind(), kMimeHTML);
    EXPECT_EQ(TextOf(parsed.entity.contentType.GetCharset()), "koi8-r");
    EXPECT_EQ(parsed.entity.transferEncoding.GetKind(), kTransferOther);
    EXPECT_EQ(parsed.entity.disposition.Get(), nullptr);
    // The new Content-Type line is 39 bytes long, and its line break and the blank line add 4.
    EXPECT_EQ(parsed.entity.bodyPosition, 43);
}

TEST(MimeHeaderBlock, NoSourceOrEmptySegmentParsesNothing)
{
    // With no source set the getters must answer null and not fail, and the type still counts as
    // plain text.
    CMimeMessage bare;
    EXPECT_EQ(bare.contentType.Get(), nullptr);
    EXPECT_EQ(bare.FindHeader(8, "Subject:"), nullptr);
    EXPECT_EQ(bare.contentType.IsTextPlain(), 1);

    ParsedEntity empty("");
    EXPECT_EQ(empty.entity.contentType.Get(), nullptr);
    // lines stays null when there was nothing to parse, whereas a rejected block leaves a list
    // with a count of 0. Code that reads the count has to check the pointer first.
    EXPECT_EQ(empty.entity.headerBlock.lines, nullptr);
}

}  // namespace
