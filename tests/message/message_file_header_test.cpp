// The message file header: written, patched and recognised; the XML text
// element writer beside it.
#include "message/message_file_header.h"
#include "message/xml_text_element.h"

#include "foundation/files/mem_stream.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Bytes(const CMemStream& stream)
{
    // The buffer pointer can be null, and std::string must not be built from null. Passing the
    // length keeps zero bytes in the comparison.
    return std::string(stream.buffer.data ? stream.buffer.data : "", stream.buffer.length);
}

TEST(MessageFileHeader, WrittenInTwentySixBytes)
{
    // The 26 bytes are 8 of magic, 8 for the type tag padded with spaces on the right, and 10 for
    // the length padded on the left. 2147483647 fills the last field exactly. A length of -1
    // writes ten L characters, the placeholder for a length not yet known.
    const std::pair<int32_t, const char*> cases[] = {
        {0, "TWKML100EMAIL            0"},
        {1234, "TWKML100EMAIL         1234"},
        {2147483647, "TWKML100EMAIL   2147483647"},
        {-1, "TWKML100EMAIL   LLLLLLLLLL"},
    };
    for (const auto& [length, expected] : cases) {
        SCOPED_TRACE(length);
        CMemStream stream;
        EXPECT_EQ(WriteMessageFileHeader(stream, kEmailTypeTag, length), kStreamOk);
        EXPECT_EQ(Bytes(stream), expected);
        EXPECT_EQ(stream.buffer.length, kMessageFileHeaderSize);
    }
    // A three letter tag is padded to the full 8 columns, so the length field still starts at byte
    // 16.
    CMemStream shortTag;
    WriteMessageFileHeader(shortTag, "TXT", 5);
    EXPECT_EQ(Bytes(shortTag), "TWKML100TXT              5");
}

TEST(MessageFileHeader, PlaceholderPatchedAndReadBack)
{
    const std::string message = "Subject: hi\r\n\r\nbody\r\n";
    const std::string envelope = "<twkml></twkml>";
    CMemStream stream;
    // The length is unknown until the message has been written, so the placeholder goes in first.
    // Reading it back at this stage succeeds, with the placeholder flag set and a length of 0.
    WriteMessageFileHeader(stream, kEmailTypeTag, -1);
    stream.Write(static_cast<int32_t>(message.size()), message.data());
    MessageFileHeader header;
    std::string bytes = Bytes(stream);
    EXPECT_EQ(ReadMessageFileHeader(bytes, static_cast<int64_t>(bytes.size()), header), kMessageFileOk);
    EXPECT_TRUE(header.placeholder);
    EXPECT_EQ(header.contentLength, 0);

    // The patch has to come before the envelope is written, or the envelope would be counted too:
    // 47 bytes so far less the 26 of the header gives 21, the size of the message. The next Write
    // must still go to the end of the stream, which the last check proves.
    EXPECT_EQ(stream.WriteLengthField(kMessageFileLengthOffset, stream.GetSize() - kMessageFileHeaderSize),
              kStreamOk);
    stream.Write(static_cast<int32_t>(envelope.size()), envelope.data());
    bytes = Bytes(stream);
    ASSERT_EQ(ReadMessageFileHeader(bytes, static_cast<int64_t>(bytes.size()), header), kMessageFileOk);
    EXPECT_FALSE(header.placeholder);
    EXPECT_EQ(header.contentLength, static_cast<int32_t>(message.size()));
    EXPECT_EQ(bytes.substr(kMessageFileHeaderSize, header.contentLength), message);
    EXPECT_EQ(bytes.substr(header.envelopeOffset), envelope);
}

TEST(MessageFileHeader, RecognitionTable)
{
    struct Case {
        std::string bytes;
        int64_t fileSize;
        int result;
        int32_t length;
    };
    // With 10 bytes of content the file needs 36 bytes; 35 is a bad length. At 24 bytes the tag is
    // complete but the length field is cut, also a bad length, while 13 bytes do not even hold the
    // tag field. The tag must match in case and padding, and a length field without digits reads
    // as 0.
    const Case cases[] = {
        {"TWKML100EMAIL         12", 24, kMessageFileBadLength, 0},
        {"TWKML100EMAIL", 13, kMessageFileNotMessage, 0},
        {"TWKML100EMAIL  X        10", 36, kMessageFileNotMessage, 0},
        {"TWKML100EMAILXYZ        10", 36, kMessageFileNotMessage, 0},
        {"TWKML100email           10", 36, kMessageFileNotMessage, 0},
        {"XXXXXXXXEMAIL           10", 36, kMessageFileOk, 10},    // magic not examined
        {"TWKML100EMAIL   10        ", 36, kMessageFileOk, 10},    // digits up to the first non-digit
        {"TWKML100EMAIL            x", 26, kMessageFileOk, 0},
        {"TWKML100EMAIL           10", 35, kMessageFileBadLength, 0},
        {"TWKML100EMAIL   9999999999", 100, kMessageFileBadLength, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // A new header for each row keeps a length read by an earlier row from hiding a failure to
        // set it.
        MessageFileHeader header;
        EXPECT_EQ(ReadMessageFileHeader(c.bytes, c.fileSize, header), c.result);
        EXPECT_EQ(header.contentLength, c.length);
    }
}

TEST(XmlTextElement, WritesCountsAndEscapes)
{
    CMemStream stream;
    // The result counts tags and text: 4 + 3 + 5 = 12.
    EXPECT_EQ(WriteXMLTextElement(&stream, "to", "abc", 0), 12);
    EXPECT_EQ(Bytes(stream), "<to>abc</to>");

    CMemStream empty;
    // Empty or null text, or a given text length of 0, writes no tags at all.
    EXPECT_EQ(WriteXMLTextElement(&empty, "to", "", 0), 0);
    EXPECT_EQ(WriteXMLTextElement(&empty, "to", nullptr, 0), 0);
    EXPECT_EQ(WriteXMLTextElement(&empty, 2, "to", 0, "abc", 0), 0);
    // Counting touches no stream, so null is accepted: 6 + 3 + 7 = 16.
    EXPECT_EQ(WriteXMLTextElement(&empty, "from", "a@b", kXmlElementCountOnly), 16);
    EXPECT_EQ(WriteXMLTextElement(nullptr, "from", "a@b", kXmlElementCountOnly), 16);
    EXPECT_EQ(empty.buffer.length, 0);

    CMemStream escaped;
    // The result counts the text before escaping, 6 + 7 + 7 = 20, although 30 bytes reach the
    // stream. It cannot serve as the number of bytes written.
    EXPECT_EQ(WriteXMLTextElement(&escaped, "name", "A & <B>", kXmlElementEscape), 20);
    EXPECT_EQ(Bytes(escaped), "<name>A &amp; &lt;B&gt;</name>");
    CMemStream raw;
    // The given lengths cut the text to "a<b", and without the escape flag the "<" goes out as it
    // is.
    WriteXMLTextElement(&raw, 4, "name", 3, "a<b and more", 0);
    EXPECT_EQ(Bytes(raw), "<name>a<b</name>");
}

}  // namespace
