/*
 * Builds TNEF streams with TnefBuilder, parses them and checks the subject, body, location,
 * attendees and attachments that CTNEFMessage answers with. Parsed turns bytes into a message, and
 * Text and Attachments turn its answers into values that compare easily. Damaged input is expected
 * to give a message with nothing in it rather than an error. The last test compares the extracted
 * attachments with those of the external ytnef program and is skipped where that is not installed.
 */
#include "message/tnef_message.h"

#include "tests/support/message/compressed_rtf_samples.h"
#include "tests/support/message/tnef_builder.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace {

// ParseTNEF is expected to return 0 for damaged bytes too, so callers check the pointer and the
// contents instead. The message is read after the local CStr is gone and must not depend on it.
std::unique_ptr<CTNEFMessage> Parsed(const std::string& bytes)
{
    CStr data(static_cast<int32_t>(bytes.size()), bytes.data());
    std::unique_ptr<CTNEFMessage> message;
    EXPECT_EQ(ParseTNEF(&data, &message), 0);
    return message;
}

// A null text shows as "<null>", which keeps a property that is absent apart from one that is
// present but empty.
std::string Text(const CStr& text)
{
    return text.data ? std::string(text.data, static_cast<size_t>(text.length)) : "<null>";
}

// Collects the attachments by title; two with the same title would leave one map entry. Data is
// copied by its size, not up to a NUL, so binary contents compare in full.
std::map<std::string, std::string> Attachments(CTNEFMessage& message)
{
    std::map<std::string, std::string> files;
    for (int32_t i = 0; i < message.GetAttachmentCount(); ++i) {
        CStr title;
        EXPECT_EQ(message.GetAttachmentTitle(i, title), kTnefOk);
        files[Text(title)] = std::string(message.GetAttachmentData(i),
                                         static_cast<size_t>(message.GetAttachmentSize(i)));
    }
    return files;
}

TEST(TnefMessageTest, AnswersFromTheMessageProperties)
{
    // Both 0x0037 and 0x0070 are present here, and GetSubject answers with the latter. The final
    // true marks a property as custom, which the location needs, as the next test shows.
    const std::string tnef = TnefBuilder()
                                 .Text(0x0037, "Subject line")
                                 .Text(0x0070, "Conversation topic")
                                 .Text(0x1000, "Plain body")
                                 .Property(TnefBuilder::kBinary, 0x1009, kCompressedRtfSimple)
                                 .Text(0x8208, "Room 4", true)
                                 .Text(0x8238, "ann@example.com; bob@example.com", true)
                                 .Build();
    auto message = Parsed(tnef);
    ASSERT_TRUE(message);
    EXPECT_EQ(Text(message->GetSubject()), "Conversation topic");
    EXPECT_EQ(Text(message->GetBody()), "Plain body");
    EXPECT_EQ(Text(message->GetRTFBody()), kCompressedRtfSimpleText);
    EXPECT_EQ(Text(message->GetLocation()), "Room 4");
    EXPECT_EQ(Text(message->GetAttendees()), "ann@example.com; bob@example.com");
    EXPECT_EQ(message->GetAttachmentCount(), 0);
}

TEST(TnefMessageTest, TextPropertiesByTypeAndPlace)
{
    struct Case {
        std::string tnef;
        std::string subject;
        std::string location;
    };
    // Either subject property is enough when the other is absent. The length 12 in the 8-bit case
    // takes in the closing NUL, which must not show up in the subject. With two custom location
    // properties, the one under 0x0002, which also comes first in the stream, is the answer.
    const Case cases[] = {
        {TnefBuilder().Text(0x0037, "Only subject").Build(), "Only subject", "<null>"},
        {TnefBuilder().Text(0x0070, "Only topic").Build(), "Only topic", "<null>"},
        // UTF-16 text comes back in the system code page; 8-bit text stored
        // under the Unicode type comes back unchanged.
        {TnefBuilder().Property(TnefBuilder::kUnicode, 0x0037, TnefBuilder::Utf16("Caf\xE9 menu")).Build(),
         "Caf\xE9 menu", "<null>"},
        {TnefBuilder().Property(TnefBuilder::kUnicode, 0x0037, std::string("Plain 8-bit\0", 12)).Build(),
         "Plain 8-bit", "<null>"},
        // Other types give no text; a subject that is not custom is not a location.
        {TnefBuilder().Property(0x0003, 0x0037, std::string("\x01\x00\x00\x00", 4)).Build(), "<null>",
         "<null>"},
        {TnefBuilder().Text(0x0002, "First place", true).Text(0x8208, "Second place", true).Build(),
         "<null>", "First place"},
        {TnefBuilder().Text(0x8208, "Not custom").Build(), "<null>", "<null>"},
    };
    for (const Case& c : cases) {
        auto message = Parsed(c.tnef);
        ASSERT_TRUE(message);
        EXPECT_EQ(Text(message->GetSubject()), c.subject);
        EXPECT_EQ(Text(message->GetLocation()), c.location);
        EXPECT_EQ(Text(message->GetRTFBody()), "<null>");
    }
}

TEST(TnefMessageTest, AttachmentsUpToTheFirstWithoutTitle)
{
    // The explicit length is needed because the data starts with a NUL, at which a plain C string
    // would already end.
    const std::string binary("\x00\x01\x02\xff\xfe", 5);
    auto message = Parsed(TnefBuilder()
                              .Text(0x0037, "With files")
                              .Attachment("report.txt", "hello report\r\n")
                              .Attachment("image.bin", binary)
                              .Build());
    ASSERT_TRUE(message);
    EXPECT_EQ(Attachments(*message), (std::map<std::string, std::string>{
                                         {"report.txt", "hello report\r\n"}, {"image.bin", binary}}));
    // Two attachments make 0 and 1 the valid indexes. An index outside them must leave the
    // caller's title as it was and give size 0 and null data.
    CStr title("untouched");
    EXPECT_EQ(message->GetAttachmentTitle(2, title), kTnefNoSuchAttachment);
    EXPECT_EQ(message->GetAttachmentTitle(-1, title), kTnefNoSuchAttachment);
    EXPECT_STREQ(title.data, "untouched");
    EXPECT_EQ(message->GetAttachmentSize(2), 0);
    EXPECT_EQ(message->GetAttachmentData(2), nullptr);

    // The attachment with an empty title ends the count at 1, so the third one is not reached
    // although it has a title.
    auto untitled = Parsed(TnefBuilder()
                               .Attachment("first.txt", "one")
                               .Attachment("", "second has no title")
                               .Attachment("third.txt", "three")
                               .Build());
    ASSERT_TRUE(untitled);
    EXPECT_EQ(untitled->GetAttachmentCount(), 1);
}

TEST(TnefMessageTest, DamagedStreamsGiveNothing)
{
    const std::string good = TnefBuilder().Text(0x0037, "Subject").Attachment("a.txt", "data").Build();
    const std::string cases[] = {
        "not a tnef stream at all",
        good.substr(0, 4),
        std::string(),
    };
    // Text that is not TNEF, a stream cut after four bytes and an empty one all give a message
    // object whose answers are empty.
    for (const std::string& bytes : cases) {
        auto message = Parsed(bytes);
        ASSERT_TRUE(message);
        EXPECT_EQ(Text(message->GetSubject()), "<null>");
        EXPECT_EQ(Text(message->GetBody()), "<null>");
        EXPECT_EQ(message->GetAttachmentCount(), 0);
    }
    // Every truncation of a good stream is read without fault.
    for (size_t length = 0; length < good.size(); ++length) {
        auto message = Parsed(good.substr(0, length));
        ASSERT_TRUE(message);
        // The answers are not compared, since they depend on where the cut falls; the calls just
        // have to get through.
        message->GetSubject();
        message->GetAttachmentCount();
    }
    // Null input is the one case here that yields no message, and the return value is still 0. A
    // caller therefore has to test the pointer as well.
    std::unique_ptr<CTNEFMessage> none;
    EXPECT_EQ(ParseTNEF(nullptr, &none), 0);
    EXPECT_FALSE(none);
}

TEST(TnefMessageTest, AttachmentAttributesBeforeAnyAttachmentAreFreed)
{
    // A title and data with no attachment begun before them: nothing is
    // counted, and the leak check of the sanitizer build sees nothing left.
    const std::string message = TnefBuilder().Text(0x0037, "s").Build();
    const std::string attachment = TnefBuilder().Attachment("a.txt", "hello").Build();
    // These are byte lengths in the builder's output. Cutting 6 + 15 + 25 = 46 bytes off the front
    // leaves the title and data attributes, which then follow straight after the first stream. If
    // the builder's layout changes, these numbers must change with it, or the cut falls inside an
    // attribute.
    const size_t signature = 6, version = 15, start = 25;
    auto parsed = Parsed(message + attachment.substr(signature + version + start));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(Text(parsed->GetSubject()), "s");
    EXPECT_EQ(parsed->GetAttachmentCount(), 0);
}

TEST(TnefMessageTest, AttachmentsAgreeWithTheTnefTool)
{
    if (RunTool({"ytnef", "-h"}, 10000).exitCode == -1)
        GTEST_SKIP() << "ytnef (ytnef-tools) is not installed";
    // The loop makes 53,890 bytes, so one attachment is far larger than its neighbours.
    std::string large;
    for (int i = 0; i < 5000; ++i)
        large += "line " + std::to_string(i) + "\r\n";
    const std::string tnef = TnefBuilder()
                                 .Text(0x0037, "For the tool")
                                 .Attachment("notes.txt", "some notes\n")
                                 .Attachment("large.log", large)
                                 .Attachment("bytes.dat", std::string("\0\x01\x80\xff", 4))
                                 .Build();
    TempFolder folder;
    const std::string file = folder.Write("winmail.dat", tnef);
    // The output goes to a folder of its own, so that the listing below finds the extracted files
    // and not winmail.dat.
    std::filesystem::create_directories(folder.Path("out"));
    const ToolResult run = RunTool({"ytnef", "-f", folder.Path("out"), file}, 20000);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::map<std::string, std::string> extracted;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path("out")))
        extracted[entry.path().filename().string()] = TempFolder::ReadPath(entry.path().string());

    auto message = Parsed(tnef);
    ASSERT_TRUE(message);
    EXPECT_EQ(Attachments(*message), extracted);
    // Without this check two empty maps would also count as agreement.
    EXPECT_EQ(extracted.size(), 3u);
}

}  // namespace
