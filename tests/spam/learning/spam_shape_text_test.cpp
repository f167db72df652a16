// The spam-shape agents: shape words of the records' values, broken
// records, and the tool that counts the two data files into agent files and
// rebuilds the spam one against the non-spam one.
#include "spam/learning/spam_shape_text.h"

#include "message/word_table.h"
#include "spam/learning/shape_records.h"
#include "spam/learning/spam_agent.h"
#include "tests/support/temp_folder.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A record of the shape data files.
std::string ShapeRecord(const std::vector<uint32_t>& values)
{
    // The layout is the mark "EML", a 32-bit count, then that many 32-bit values, all low byte
    // first. Four values take 3 + 4 + 16 = 23 bytes, so cutting the last byte, as the
    // broken-record test does, ends inside the fourth value.
    std::string record = "EML";
    auto append = [&](uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            record.push_back(static_cast<char>((value >> shift) & 0xFF));
    };
    append(static_cast<uint32_t>(values.size()));
    for (uint32_t value : values)
        append(value);
    return record;
}

TEST(SpamShapeText, ShapeWordsOfTheRecords)
{
    // The rows fit bands of twelve: 0 gives '0', 1 to 11 give '1', 12 to 23 give '2', 95 gives
    // '8', 96 gives 'j', and 180 or more gives 'q'. Equal neighbours collapse and leading zeros
    // vanish, so 0, 30, 31, 200 ends as "st_3q", while the inner zero of 5, 0, 5 stays.
    struct Case {
        std::vector<uint32_t> values;
        const char* word;  // "": none
    } const cases[] = {
        {{0, 30, 31, 200}, "st_3q"},
        {{11, 12, 23, 24, 95, 96, 107, 108, 179, 180, 100000}, "st_1238jkpq"},  // 11 values: a word
        {{0, 0, 0}, "st_"},
        {{5, 0, 5}, "st_101"},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, ""},  // 12 values: none
    };
    for (const Case& c : cases) {
        CWordTable counts(101);
        int32_t documents = 0;
        // Two copies back to back show that reading goes on at the next mark. A record too long
        // for a word still counts as a document, so the total is 2 there as well.
        EXPECT_EQ(ReadShapeRecords(ShapeRecord(c.values) + ShapeRecord(c.values), counts, documents),
                  kShapeRecordsRead);
        EXPECT_EQ(documents, 2) << c.word;
        EXPECT_EQ(counts.entryCount, *c.word ? 1 : 0) << c.word;
        if (*c.word)
            EXPECT_EQ(counts.Find(c.word), 2) << c.word;
    }
}

TEST(SpamShapeText, ABrokenRecordEndsTheReadingAndTheRecordsBeforeItCount)
{
    const std::string whole = ShapeRecord({0, 30, 31, 200});
    // The second tail claims 0x7FFFFFFF values with eight bytes behind it, and is expected to be
    // refused like the cut ones.
    const std::string broken[] = {
        whole.substr(0, whole.size() - 1),          // ends inside the values
        "EML\xFF\xFF\xFF\x7F" + std::string(8, 'x'),  // a count past the end
        "XML" + whole.substr(3),                     // no mark
        "EM",
    };
    for (const std::string& tail : broken) {
        CWordTable counts(101);
        int32_t documents = 0;
        EXPECT_EQ(ReadShapeRecords(whole + tail, counts, documents), kShapeRecordsBroken);
        EXPECT_EQ(documents, 1);
        EXPECT_EQ(counts.Find("st_3q"), 1);
    }
}

TEST(SpamShapeText, TheToolWritesBothAgentsAndRebuildsTheSpamOne)
{
    TempFolder work;
    // The tool takes no paths, so its data files have to be in the working folder.
    WorkingFolderScope inFolder(work.Path());
    std::string spam;
    std::string nonSpam;
    for (int i = 0; i < 60; ++i) {
        spam += ShapeRecord({0, 30, 31, 200});
        nonSpam += ShapeRecord({40, 40});
    }
    // This brings the spam file to 61 documents. The twelve values below add a document without a
    // word, so the non-spam total is 61 too.
    spam += ShapeRecord({200, 0});  // once: left out of the file
    nonSpam += ShapeRecord(std::vector<uint32_t>(12, 1));
    work.Write("spamshapetext.dat", spam);
    work.Write("nonspamshapetext.dat", nonSpam);
    EXPECT_EQ(RunSpamShapeTextTool(), 0);

    const std::string text = work.Read("spamshapetext.dat.twml.txt");
    EXPECT_NE(text.find("<documents>61</documents>"), std::string::npos) << text;
    EXPECT_NE(text.find("st_3q:60\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("st_q0"), std::string::npos) << text;
    EXPECT_EQ(text.find(';'), std::string::npos);
    CSpamAgent nonSpamAgent("nonspamshapetext.dat.twml");
    ASSERT_EQ(nonSpamAgent.ReadAgent(true, false), 1);
    EXPECT_EQ(nonSpamAgent.documents, 61);
    EXPECT_EQ(nonSpamAgent.FindWordCount("st_4"), 60);
    CSpamAgent spamAgent("spamshapetext.dat.twml");
    ASSERT_EQ(spamAgent.ReadAgent(false, true), 1);
    ASSERT_TRUE(spamAgent.weights);
    EXPECT_EQ(spamAgent.weights->Find("st_3q"), 990);

    // A missing file is a failure.
    std::filesystem::remove("nonspamshapetext.dat");
    EXPECT_EQ(RunSpamShapeTextTool(), 1);
}

}  // namespace
