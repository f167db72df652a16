// The two summaries of a message: its XML list entry with the plain
// companion (python3's XML parser reads it back), and the header and text
// words counted for the statistical matcher.
#include "message/email.h"

#include "foundation/text/word_set.h"
#include "message/word_table.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Builds a parsed message from header lines, which must each end in CRLF, and a body; the empty
// line between them is added here.
std::unique_ptr<CEmail> MessageOf(const std::string& headers, const std::string& body = "Text\r\n")
{
    auto email = std::make_unique<CEmail>();
    AttachRaw(*email, headers + "\r\n" + body);
    return email;
}

// Writes the entry and hands it back as a copy that outlives the local strings. Without a
// companion a null pointer is passed on, so the tests also cover the call that wants the XML
// alone.
std::string EntryOf(CEmail& email, std::string* companion = nullptr)
{
    CStr out(""), text("");
    EXPECT_EQ(email.WriteListEntry(out, companion ? &text : nullptr), 1);
    if (companion)
        *companion = text.data;
    return out.data;
}

TEST(EmailListEntry, EveryFieldInOrderWithItsCompanion)
{
    std::unique_ptr<CEmail> email = MessageOf("From: \"Ann O'Neil\" <ann@example.org>\r\n"
                                              "Subject: Say \"hi\" \\ now\r\n");
    email->SetUID("5f00a1b2c3");
    // The date attribute is expected to show this number as it is, in seconds and not as a
    // formatted date.
    email->time = 1700000000;
    email->clientIP.Set(9, "192.0.2.7");
    for (const char* rcpt : {"bob@example.test", "carl@example.test", "dora@example.test"})
        email->envelope.AddRecipient(rcpt);
    email->SetSender("bounce@example.org");
    // The values set here take different ways: ipcode becomes an attribute of the entry, systype
    // and error become elements, and processed, spf and urls are left out of both outputs. The
    // empty value leaves no element either, and the line break and tab inside the error text
    // vanish, giving "550no such user".
    email->SetMeta("ipcode", "US");
    email->SetMeta("processed", "rules");
    email->SetMeta("spf", "pass");
    email->SetMeta("urls", "http://x");
    email->SetMeta("systype", "deliveryndr");
    email->SetMeta("error", "550\r\n\tno such user");
    email->SetMeta("empty", "");
    std::string companion;
    // The size is asked of the message instead of being written as a number, so a change to the
    // sample text does not break the test.
    const std::string size = std::to_string(email->GetSize());
    // In the subject both quotes and the backslash become blanks. Between "hi" and "now" that
    // makes four: the closing quote, a blank, the backslash and another blank. This call also
    // fills the companion, so it has to come before the comparison below.
    EXPECT_EQ(EntryOf(*email, &companion),
              "<eml uid=\"5f00a1b2c3\" date=\"1700000000\" size=\"" + size +
                  "\" ip=\"192.0.2.7\" rcpt=\"bob@example.test,carl@example.test,dora@example.test\" ipcode=\"US\">"
                  "<from value=\"ann@example.org\">Ann O&apos;Neil</from>"
                  "<sndr value=\"bounce@example.org\">bounce@example.org</sndr>"
                  "<subj>Say  hi    now</subj>"
                  "<systype>deliveryndr</systype><error>550no such user</error></eml>\n");
    // The companion is plain text: the apostrophe is not escaped, and a comma ends every value
    // including the last. The uid, date, size and ipcode do not appear in it. The sender is there
    // twice, once for its value attribute and once for its text.
    EXPECT_EQ(companion,
              "192.0.2.7,bob@example.test,carl@example.test,dora@example.test,ann@example.org,Ann O'Neil,"
              "bounce@example.org,bounce@example.org,Say  hi    now,deliveryndr,550no such user,");
}

// No raw text is attached, so date, size, sender and subject are missing and are left out
// altogether. The rcpt attribute is the exception: it is written even when empty.
TEST(EmailListEntry, BareMessageHasAnEmptyRecipientList)
{
    auto email = std::make_unique<CEmail>();
    email->SetUID("u1");
    EXPECT_EQ(EntryOf(*email), "<eml uid=\"u1\" rcpt=\"\"></eml>\n");
}

// Hostile values stay inside their element: python3 reads the entry back
// value for value.
TEST(EmailListEntry, PythonReadsHostileValuesBack)
{
    constexpr char kPython[] = "/usr/bin/python3";
    if (access(kPython, X_OK) != 0)
        GTEST_SKIP() << "python3 is not installed";
    std::unique_ptr<CEmail> email = MessageOf("From: \"<b>&amp;\" <a&b@example.org>\r\n"
                                              "Subject: ]]> <x/> & </subj>\r\n");
    // A quote matters most in an attribute, where it would end the value; "<", ">" and "&" are
    // added to test their escaping as well.
    email->SetUID("id\"<&>");
    email->envelope.AddRecipient("r\"@x.test");
    email->SetMeta("note", "</note><evil/>");
    // These two names cannot be XML element names. Text can be escaped but a name cannot, so the
    // whole pair has to disappear from the entry.
    email->SetMeta("bad name", "dropped");
    email->SetMeta("x><y", "dropped");
    TempFolder folder;
    const std::string path = folder.Path("entry.xml");
    // The stream is a temporary that is closed at the end of this statement, so the file is
    // complete before python opens it.
    std::ofstream(path, std::ios::binary) << EntryOf(*email);
    const char* script = R"(
import sys, xml.etree.ElementTree as ET
e = ET.parse(sys.argv[1]).getroot()
print(e.get('uid'), e.get('rcpt'), sep='|')
for child in e:
    print(child.tag, child.get('value'), child.text, sep='|')
)";
    ToolResult run = RunTool({kPython, "-c", script, path}, 20000);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // "None" is how python prints the missing value attribute of subj and note. Since the whole
    // output is compared, a dropped name that slipped through, or an additional element made from
    // one of the values, would show up as another line.
    EXPECT_EQ(run.output, "id\"<&>|r\"@x.test\n"
                          "from|a&b@example.org|<b>&amp;\n"
                          "subj|None|]]> <x/> & </subj>\n"
                          "note|None|</note><evil/>\n");
}

// Googletest makes a new fixture object for each test, so both tables start empty and counts do
// not carry over.
class EmailWords : public ::testing::Test {
protected:
    CWordTable text{97};
    CWordTable header{97};
};

TEST_F(EmailWords, SubjectWordsNormalisedWithEdgeTokens)
{
    // The digits are read as the letters they resemble, 3 as "e" and 0 as "o", so "Fr33 M0ney" is
    // counted as "free" and "money". The first and last word also give tokens with the prefixes
    // twss_ and twse_.
    std::unique_ptr<CEmail> email = MessageOf("Subject: Fr33 M0ney\r\n");
    email->AddHeaderWords(&text, nullptr, nullptr, nullptr);
    EXPECT_EQ(text.Find("free"), 1);
    // Find gives the count of a word, or -1 when the table does not have it. The word still
    // appears as the edge token checked below.
    EXPECT_EQ(text.Find("money"), -1) << "the last word of a text is not counted";
    EXPECT_EQ(text.Find("fr33"), -1) << "letters and digits mixed are dropped";
    EXPECT_EQ(text.Find("twse_money"), 1);
    EXPECT_EQ(text.Find("twss_free"), 1);
    EXPECT_EQ(header.entryCount, 0);

    // The expected words are in normalised spelling, where "l" becomes "i": "Hello" is "heiio" and
    // "world" is "worid". Punctuation and blanks at the ends do not count, a single word is both
    // first and last, and a subject without words gives no edge token.
    struct Case {
        const char* subject;
        const char* first;
        const char* last;
    } cases[] = {
        {"  ...Hello world!!  ", "twss_heiio", "twse_worid"},
        {"one", "twss_one", "twse_one"},
        {"a.b c", "twss_a", "twse_c"},
        {"?!", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        CWordTable table(31);
        MessageOf(std::string("Subject: ") + c.subject + "\r\n")->AddHeaderWords(&table, nullptr, nullptr, nullptr);
        int edges = 0;
        // The table is walked by index until GetEntry returns null, because an unexpected edge
        // token could not be found by asking for it by name.
        for (int32_t i = 0; const CWordEntry* entry = table.GetEntry(i); ++i) {
            const std::string word = table.WordOf(*entry);
            if (word.rfind("twss_", 0) == 0) {
                // If no token is expected, the comparison with the empty string fails and prints
                // the token found, without passing a null pointer to the comparison.
                EXPECT_EQ(word, c.first ? c.first : "");
                ++edges;
            } else if (word.rfind("twse_", 0) == 0) {
                EXPECT_EQ(word, c.last ? c.last : "");
                ++edges;
            }
        }
        // Each subject with words must have exactly two edge tokens. For "one" these are twss_one
        // and twse_one, two entries made from the same word.
        EXPECT_EQ(edges, c.first ? 2 : 0);
    }
}

TEST_F(EmailWords, HeaderFeaturesAndTheHourSent)
{
    std::unique_ptr<CEmail> email = MessageOf("From: \"Cheap Pills Shop\" <deals@name.com.example>\r\n"
                                              "Date: Tue, 01 Jun 2021 13:30:00 +0000\r\n"
                                              "Content-Type: text/html; charset=utf-8\r\n"
                                              "Content-Transfer-Encoding: quoted-printable\r\n");
    // The stop list is given in lower case although the sender's name says "Pills".
    CWordSet stop(7);
    stop.Add("pills");
    email->AddHeaderWords(&text, &header, &stop, nullptr);
    EXPECT_EQ(header.Find("text"), 1);
    EXPECT_EQ(header.Find("html"), 1);
    EXPECT_EQ(header.Find("utf"), -1) << "the last piece is not counted";
    EXPECT_EQ(header.Find("quoted-printable"), -1) << "one piece that no delimiter ends";
    EXPECT_EQ(header.Find("cheap"), 2) << "the display name counts twice";
    EXPECT_EQ(header.Find("pills"), -1) << "a stop word";
    EXPECT_EQ(header.Find("name"), 1) << "the domain before its .com";
    EXPECT_EQ(header.Find("example"), -1);
    // 1622554200 is 13:30 UTC on 1 June 2021, the Date header above. The hour token uses local
    // time, so the expected letter is worked out with localtime_r and the test holds in any time
    // zone. On a machine running in UTC the hour is 13, and 'a' + 13 gives "hourxn".
    const std::time_t sent = 1622554200;
    std::tm local{};
    localtime_r(&sent, &local);
    const std::string hour = std::string("hourx") + static_cast<char>('a' + local.tm_hour);
    EXPECT_EQ(header.Find(hour.c_str()), 1);
    EXPECT_EQ(text.entryCount, 0) << "no subject, no text words";
}

TEST_F(EmailWords, AllWordsTakeTheTextPartsOnly)
{
    std::unique_ptr<CEmail> email = MessageOf(
        "Subject: hi\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n",
        "--b\r\nContent-Type: text/plain\r\n\r\nalpha bravo charlie\r\n"
        "--b\r\nContent-Type: text/html\r\n\r\n<p>delta echo</p>\r\n"
        "--b\r\nContent-Type: application/octet-stream\r\n\r\nfoxtrot golf hotel\r\n"
        "--b\r\nContent-Type: message/rfc822\r\n\r\nSubject: x\r\n\r\nindia juliet kilo\r\n"
        "--b--\r\n");
    // The last argument limits the word length: "alpha" with five letters still counts, "charlie"
    // with seven does not.
    EXPECT_EQ(email->AddAllWords(&text, &header, nullptr, nullptr, 5), 0);
    for (const char* word : {"alpha", "bravo", "delta", "echo"})
        EXPECT_EQ(text.Find(word), 1) << word;
    EXPECT_EQ(text.Find("charlie"), -1) << "longer than the limit";
    // "golf", "hotel" and "india" are within the limit of five, so their absence shows that the
    // attachment and the enclosed message were skipped as parts, not that their words were too
    // long.
    for (const char* word : {"foxtrot", "golf", "hotel", "india", "juliet", "kilo"})
        EXPECT_EQ(text.Find(word), -1) << word;

    CWordTable plain(31);
    // With -1 there is no limit, so "november" with its eight letters is counted. The header table
    // may be null.
    MessageOf("Subject: hi\r\n", "lima mike november\r\n")->AddAllWords(&plain, nullptr, nullptr, nullptr, -1);
    EXPECT_EQ(plain.Find("november"), 1);
}

}  // namespace
