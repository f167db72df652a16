// Downloads of a stored message: the whole message or one attachment
// decoded, byte-exact across the 128 KB pieces it is copied in, zipped as
// one entry that python3's zipfile reads, and no temporary file left once
// the answer is done.
#include "webbase/file_data_source.h"

#include "tests/support/message/email_samples.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

#include "foundation/codecs/base64.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string DrainAll(CFileDataSource& source)
{
    std::string all;
    for (int round = 0; round < 1000; ++round) {
        CStr buffer;
        if (!source.Fill(buffer))
            return all;
        all.append(buffer.data ? buffer.data : "", static_cast<size_t>(buffer.length));
    }
    ADD_FAILURE() << "the source never ended";
    return all;
}

size_t FilesIn(const std::filesystem::path& folder)
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

// Bytes no text decoding leaves alone: every byte value, in a pattern that
// does not repeat at the piece size.
std::string BinaryBytes(size_t length)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return bytes;
}

// base64 of bytes in lines of lineLength characters.
std::string Base64Lines(const std::string& bytes, size_t lineLength)
{
    CStr encoded;
    Base64Encode(bytes, encoded, 0);
    const std::string flat(encoded.data, static_cast<size_t>(encoded.length));
    std::string lines;
    for (size_t at = 0; at < flat.size(); at += lineLength)
        lines += flat.substr(at, lineLength) + "\r\n";
    return lines;
}

std::string MessageWith(const std::string& attachmentPart)
{
    return "From: Ann <ann@example.com>\r\n"
           "To: bob@example.com\r\n"
           "Subject: Plan: Q3/Q4 \"final\"\r\n"
           "Message-ID: <m1@example.com>\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
           "\r\n"
           "--b1\r\n"
           "Content-Type: text/plain\r\n"
           "\r\n"
           "See attached.\r\n"
           "--b1\r\n" +
           attachmentPart + "--b1--\r\n";
}

TEST(EmailDownload, AttachmentsDecodeByteExactAcrossPieces)
{
    // 64-character lines put the 131072nd content byte inside a group of
    // four base64 characters, so the group is cut between two pieces.
    const std::string binary = BinaryBytes(200000);
    ASSERT_EQ((131072 % 66) % 4, 2u);
    struct Case {
        const char* encoding;
        std::string body;
        std::string decoded;
    } cases[] = {
        {"base64", Base64Lines(binary, 64), binary},
        {"quoted-printable", "caf=C3=A9 =3D soft=\r\nbreak\r\n", "caf\xC3\xA9 = softbreak"},
        // The line break before the boundary line belongs to that line.
        {"quoted-printable", "last line\r\n\r\n", "last line\r\n"},
        {"7bit", "plain text\r\n\r\n", "plain text\r\n"},
        {"7bit", "no line break\r\n", "no line break"},
    };
    for (const Case& test : cases) {
        TempFolder folder;
        CEmail email;
        AttachRaw(email, MessageWith(std::string("Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
                                                 "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
                                                 "Content-Transfer-Encoding: ") +
                                     test.encoding + "\r\n\r\n" + test.body));
        CMimeMessage* part = email.FindFirstAttachment(kAttachEmails | kAttachImages);
        ASSERT_NE(part, nullptr) << test.encoding;
        {
            CFileDataSource source;
            const int64_t size = source.WriteEmailDownload(email, part, false, folder.Path().c_str());
            EXPECT_EQ(size, static_cast<int64_t>(test.decoded.size())) << test.encoding;
            EXPECT_EQ(source.DownloadName(), "data.bin");
            EXPECT_TRUE(DrainAll(source) == test.decoded) << test.encoding;
        }
        EXPECT_EQ(FilesIn(folder.Path()), 0u) << test.encoding;
    }
}

TEST(EmailDownload, WholeMessagePlainAndZipped)
{
    const std::string raw = MessageWith("Content-Type: text/plain; name=\"a.txt\"\r\n\r\nA\r\n");
    TempFolder folder;
    const std::string& tempFolder = folder.Path();
    CEmail email;
    AttachRaw(email, raw);
    const std::string serialised = Serialised(email);
    // In memory, no file is made in the folder even while the source streams.
    for (const bool inMemory : {false, true}) {
        {
            CFileDataSource source;
            EXPECT_EQ(source.WriteEmailDownload(email, nullptr, false, tempFolder.c_str(), inMemory),
                      static_cast<int64_t>(serialised.size()));
            EXPECT_EQ(FilesIn(folder.Path()), inMemory ? 0u : 1u);
            EXPECT_EQ(source.Path().empty(), inMemory);
            EXPECT_EQ(source.DownloadName(), "Plan_ Q3_Q4 _final_.eml");
            EXPECT_EQ(DrainAll(source), serialised);
        }
        EXPECT_EQ(FilesIn(folder.Path()), 0u);
    }

    CFileDataSource zipped;
    const int64_t size = zipped.WriteEmailDownload(email, nullptr, true, tempFolder.c_str());
    EXPECT_EQ(zipped.DownloadName(), "Plan_ Q3_Q4 _final_.eml.zip");
    // Only the archive is left, and its length is the one reported.
    ASSERT_EQ(FilesIn(folder.Path()), 1u);
    EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(zipped.Path())), size);
    const ToolResult listed = RunTool(
        {"python3", "-c",
         "import sys, zipfile\n"
         "z = zipfile.ZipFile(sys.argv[1])\n"
         "[i] = z.infolist()\n"
         "sys.stdout.buffer.write(i.filename.encode() + b'|' + str(i.compress_type).encode() + b'|' + z.read(i))\n",
         zipped.Path()});
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_EQ(listed.output, "Plan_ Q3_Q4 _final_.eml|0|" + serialised);
    const std::string streamed = DrainAll(zipped);
    EXPECT_EQ(static_cast<int64_t>(streamed.size()), size);
    EXPECT_EQ(streamed.compare(0, 4, "PK\x03\x04"), 0);
}

TEST(EmailDownload, NoFolderStreamsNothing)
{
    CEmail email;
    AttachRaw(email, MessageWith("Content-Type: text/plain\r\n\r\nA\r\n"));
    CFileDataSource source;
    EXPECT_EQ(source.WriteEmailDownload(email, nullptr, true, "/nonexistent/quarn-no-folder/"), 0);
    EXPECT_TRUE(DrainAll(source).empty());
}

}  // namespace

TEST(EmailDownload, StretchesSentFromTheFileAndFillsMakeTheFileOnce)
{
    TempFolder folder;
    const std::string bytes = BinaryBytes(3 * CFileDataSource::kPiece + 17);
    const std::string path = folder.Path("data.bin");
    std::ofstream(path, std::ios::binary) << bytes;
    // How many bytes of each stretch go out from the file before the rest
    // is asked of Fill.
    for (const int64_t taken : {int64_t{0}, int64_t{1000}, int64_t{2 * CFileDataSource::kPiece + 17}})
        for (const std::string& head : {std::string(), std::string("data.bin\r\n")}) {
            CFileDataSource source(path, head);
            std::string sent;
            SendFileStretch stretch;
            if (!head.empty()) {
                EXPECT_FALSE(source.NextFileStretch(stretch)) << "the head goes first";
                CStr first;
                ASSERT_TRUE(source.Fill(first));
                sent.append(first.data, static_cast<size_t>(first.length));
            }
            if (taken > 0) {
                ASSERT_TRUE(source.NextFileStretch(stretch));
                EXPECT_EQ(stretch.offset + stretch.length, static_cast<int64_t>(bytes.size()));
                sent += bytes.substr(static_cast<size_t>(stretch.offset), static_cast<size_t>(taken));
                source.FileSent(taken);
            }
            sent += DrainAll(source);
            EXPECT_FALSE(source.NextFileStretch(stretch));
            EXPECT_TRUE(sent == head + bytes) << "taken " << taken << ", head " << head.size();
        }
}
