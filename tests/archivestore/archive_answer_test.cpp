// The query port's answers as both sides read them: references, the emlget
// framing (written by the store, read by the client) and query results.
#include "archivestore/archive_query.h"
#include "net/archiveproto/archive_fetch.h"
#include "net/archiveproto/archive_proto.h"
#include "net/archiveproto/archive_results.h"

#include <gtest/gtest.h>

// A reference is accepted only when the whole text is decimal digits and fits a signed 64-bit
// integer. 9223372036854775807 is the largest that passes; one more is refused, as are a sign, a
// leading blank, a hex prefix, trailing text and the empty string.
TEST(ArchiveRef, TakesOneToNineteenDigitsWithinSixtyThreeBits)
{
    struct Case {
        const char* text;
        bool valid;
        int64_t value;
    } cases[] = {
        {"1", true, 1},
        {"0", true, 0},
        {"9223372036854775807", true, INT64_MAX},
        {"9223372036854775808", false, 0},
        {"12345678901234567890", false, 0},
        {"", false, 0},
        {"12&restrict=", false, 0},
        {"../../etc/passwd", false, 0},
        {" 12", false, 0},
        {"-1", false, 0},
        {"0x1f", false, 0},
    };
    for (const Case& c : cases) {
        // Starts at -1, which no valid row expects, so a parse that returned true without storing
        // a number would fail even on "0".
        int64_t value = -1;
        EXPECT_EQ(ParseArchiveRef(c.text, value), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

// The messages themselves contain "]]>" and closing tags, so the reader can't find the end by
// searching for a marker; the byte count in the head has to decide it.
TEST(ArchiveFetchAnswer, GivesBackWhatTheStoreFramedByteForByte)
{
    // Kept as an array because its size counts the inner zero: sizeof is 4, less the terminator
    // leaves 3 bytes. A string built from the bare pointer would stop after "a".
    static const char kNul[] = "a\0b";
    const std::vector<std::string> messages = {
        "Subject: plain\r\n\r\nbody\r\n",
        "Subject: html\r\n\r\n<script>//]]></script>\r\n",
        "Subject: cut\r\n\r\n</result></response>\r\n]]>",
        std::string(kNul, sizeof kNul - 1),
        "",
    };
    for (const std::string& message : messages) {
        ArchiveFetchHead head;
        head.ref = 42;
        head.from = "s&<@x.org";
        head.recipients = "a@x.org, B@y.org, b@Y.org,, ";
        // The size passed is that of the message alone, without head or tail.
        const std::string body = FormatArchiveFetchHead(head, message.size()) + message + std::string(kArchiveFetchTail);
        ArchiveFetchAnswer answer;
        ASSERT_TRUE(ParseArchiveFetch(body, answer)) << body;
        EXPECT_EQ(std::string(answer.message), message);
        EXPECT_EQ(answer.bytes, static_cast<int64_t>(message.size()));
        EXPECT_EQ(answer.from, "s&<@x.org");
        EXPECT_EQ(answer.recipients, (std::vector<std::string>{"a@x.org", "B@y.org"}));
    }
}

// Rows that announce no count expect bytes to be -1, the initializer's value. Recipients come from
// to, cc, bcc or rcpt; from adds none.
TEST(ArchiveFetchAnswer, ReadsAnswersWithoutACountAsTheOldFramingSays)
{
    struct Case {
        const char* body;
        bool parses;
        const char* message;
        std::vector<std::string> recipients;
        int64_t bytes = -1;
    } cases[] = {
        // No count: the section ends at the last "]]>".
        {"<response><result from=\"f@x\" to=\"t@x\" cc=\"c@x\"><![CDATA[x]]>y]]></result></response>", true, "x]]>y",
         {"t@x", "c@x"}},
        // A count that does not end at a "]]>" is not believed, but kept: a
        // client sees that the message is not as long as announced.
        {"<response><result bytes=\"1\" rcpt=\"r@x\"><![CDATA[xy]]></result></response>", true, "xy", {"r@x"}, 1},
        // Never closed: the text runs up to "</result", nothing cut from it.
        {"<response><result bcc=\"b@x\"><![CDATA[abc\r\n</result></response>", true, "abc\r\n", {"b@x"}},
        // Without a section the whole body is both.
        {"<result from=\"f@x\"/>", true, "<result from=\"f@x\"/>", {}},
        // Neither closed nor cut: the XML part is unfinished.
        {"<response><result><![CDATA[abc", false, "", {}},
        {"<response><other/></response>", false, "", {}},
        {"not xml", false, "", {}},
    };
    for (const Case& c : cases) {
        ArchiveFetchAnswer answer;
        // Must stop the test on a mismatch, as the checks below read fields that mean something
        // only after a successful parse.
        ASSERT_EQ(ParseArchiveFetch(c.body, answer), c.parses) << c.body;
        if (c.parses) {
            EXPECT_EQ(std::string(answer.message), c.message) << c.body;
            EXPECT_EQ(answer.recipients, c.recipients) << c.body;
            EXPECT_EQ(answer.bytes, c.bytes) << c.body;
        }
    }
}

TEST(ArchiveResults, CountsByTotalElseNumberAndKeepsEveryRowsAttributes)
{
    // One object is reused for each parse below, so values left from an earlier answer would show
    // up in the later checks.
    ArchiveResults results;
    ASSERT_TRUE(ParseArchiveResults("<?xml version=\"1.0\"?>\r\n<a><results total=\"7\" number=\"2\">"
                                    "<result ref=\"1\" subject=\"x &amp; y\"/><other/><result ref=\"2\" to=\"\"/>"
                                    "</results></a>",
                                    results));
    EXPECT_EQ(results.total, 7);
    ASSERT_EQ(results.rows.size(), 2u);
    ASSERT_NE(results.rows[0].Find("subject"), nullptr);
    EXPECT_EQ(*results.rows[0].Find("subject"), "x & y");
    EXPECT_EQ(*results.rows[1].Find("ref"), "2");
    // An attribute that is present but empty is found, while an absent one gives null.
    ASSERT_NE(results.rows[1].Find("to"), nullptr);
    EXPECT_EQ(results.rows[1].Find("from"), nullptr);

    // A total of 0 counts as none given, so number decides: 3, though there are no rows.
    ASSERT_TRUE(ParseArchiveResults("<results total=\"0\" number=\"3\"/>", results));
    EXPECT_EQ(results.total, 3);
    // An answer with no results element still parses, and the total goes from 3 back to 0.
    ASSERT_TRUE(ParseArchiveResults("<response/>", results));
    EXPECT_EQ(results.total, 0);
    EXPECT_TRUE(results.rows.empty());
    std::string error;
    EXPECT_FALSE(ParseArchiveResults("<results total=\"1\">", results, &error));
    EXPECT_FALSE(error.empty());
}

// The store's formatter writes from query and rows, the client's from the parsed results; equal
// text means attribute order, escaping and empty fields all survive the parse.
TEST(ArchiveResults, AnAnswerReadBackIsWrittenAgainByteForByte)
{
    // Pages joined by a client read as the store's own answer would.
    ArchiveQuery query;
    query.start = 40;
    query.sort = "-date";
    std::vector<ArchiveQueryRow> rows(2);
    // Mixes characters XML must escape with two-byte UTF-8 letters. The "t" also ends the hex
    // escape before it; a letter from a to f there would be read as part of it.
    rows[0] = {7, 1800000000, 2048, "a&b@x.org", "\"Ann\" <a@x.org>", "c@y.org, d@y.org", "1 < 2 > 0 'q' \xC3\xA9t\xC3\xA9", 2};
    // The other extreme: the largest reference, with every other field zero or empty.
    rows[1] = {9223372036854775807, 0, 0, "", "", "", "", 0};
    const std::string written = FormatArchiveResults(query, 1234, rows);
    ArchiveResults results;
    ASSERT_TRUE(ParseArchiveResults(written, results)) << written;
    EXPECT_EQ(results.start, 40);
    EXPECT_EQ(results.sort, "-date");
    EXPECT_EQ(FormatArchiveAnswer(results), written);
}
