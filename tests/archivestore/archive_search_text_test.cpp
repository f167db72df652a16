// The pieces the full-text index reads with: the searchable text of a
// message, the user's words as FTS5 strings (checked against SQLite's own
// FTS5), the tolerant scanner of attachment records and the conditions of
// an attachment search.
#include "archivestore/arrival_envelope.h"
#include "archivestore/attachment_query.h"
#include "archivestore/attachment_record.h"
#include "archivestore/search_text.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>

namespace {

std::string MessageFile(const std::string& message)
{
    return JoinMessageFile(message, "<twkml><sender>s@x.org</sender><rcptto>r@y.org</rcptto></twkml>");
}

// Each part has a word of its own, so a failed check points at the part concerned. The outer
// multipart holds a Latin-1 text and an HTML body as alternatives, then two attachments, of which
// just the text one is expected to add words.
const char kMixedMessage[] =
    "From: Sam <sam@x.org>\r\nTo: ann@y.org\r\nCc: Cy <cy@z.org>\r\nBcc: hidden@w.org\r\n"
    "Subject: =?UTF-8?B?Q2Fmw6kgbWVudQ==?=\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
    "--b1\r\nContent-Type: multipart/alternative; boundary=\"b2\"\r\n\r\n"
    "--b2\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
    "caf=E9 plainword\r\n"
    "--b2\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
    "<html><head><style>p{color:red}</style></head><body><p>htmlword &amp; more</p>"
    "<script>scriptword</script></body></html>\r\n"
    "--b2--\r\n"
    "--b1\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\nContent-Disposition: attachment; "
    "filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n"
    "--b1\r\nContent-Type: text/plain; name=\"notes.txt\"\r\nContent-Disposition: attachment; "
    "filename=\"notes.txt\"\r\n\r\nattachedword\r\n"
    "--b1--\r\n";

}  // namespace

TEST(ArchiveMessageText, TakesBodiesAttachmentNamesAndTextsInUtf8)
{
    ArrivalEnvelope envelope;
    ASSERT_TRUE(ReadArrivalEnvelope(MessageFile(kMixedMessage), envelope, 1 << 20));
    const MessageText& text = envelope.text;
    EXPECT_EQ(envelope.subject, "Caf\xC3\xA9 menu");
    // The quoted-printable byte E9 must come out as the two bytes C3 A9, so the part is decoded
    // first and then converted from its own charset.
    EXPECT_NE(text.body.find("caf\xC3\xA9 plainword"), std::string::npos) << text.body;
    EXPECT_NE(text.body.find("htmlword & more"), std::string::npos) << text.body;
    EXPECT_NE(text.body.find("attachedword"), std::string::npos) << text.body;
    // Scripts, style rules, tags and undecoded base64 would otherwise match searches for words
    // that no reader of the message sees.
    for (const char* hidden : {"scriptword", "color", "<p>", "JVBERi0"})
        EXPECT_EQ(text.body.find(hidden), std::string::npos) << hidden << " in " << text.body;
    // The names are joined by a newline in the order of the parts. The text attachment is listed
    // and counted too, although its content also went into the body.
    EXPECT_EQ(text.attachments, "report.pdf\nnotes.txt");
    EXPECT_EQ(text.attachmentCount, 2);
    // To, Cc and Bcc follow in that order, without display names. The recipient of the trailer is
    // absent, so the list comes from the headers.
    EXPECT_EQ(text.recipients, (std::vector<std::string>{"ann@y.org", "cy@z.org", "hidden@w.org"}));

    // The cap holds, and what is cut stays valid UTF-8.
    std::string big = "Subject: big\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    // Each round adds six bytes, 12000 in all, so the cap of 1001 has to cut.
    for (int i = 0; i < 2000; ++i)
        big += "\xC3\xA9t\xC3\xA9 ";
    ASSERT_TRUE(ReadArrivalEnvelope(MessageFile(big), envelope, 1001));
    EXPECT_LE(envelope.text.body.size(), 1001u);
    // A cut may give up a few bytes to end on a whole character, but no more than ten. Without
    // this bound an empty body would pass the check above.
    EXPECT_GT(envelope.text.body.size(), 990u);
    // ValidUtf8 changes whatever is not well formed, so a text it returns unchanged holds no half
    // character.
    EXPECT_EQ(ValidUtf8(envelope.text.body), envelope.text.body);
}

// Every text/* attachment is searched, whatever its subtype; other types
// are not read for text.
TEST(ArchiveMessageText, TextAttachmentsOfEveryTextTypeAreSearched)
{
    // The type is pasted behind "Content-Type: ", so an entry may bring parameters of its own. The
    // upper-case entry shows that case is ignored, and application/json that a readable format
    // alone is not enough.
    const struct {
        const char* type;
        bool searched;
    } cases[] = {
        {"text/csv", true},           {"text/calendar; charset=utf-8", true}, {"TEXT/X-VCARD", true},
        {"text/markdown", true},      {"text/plain", true},                   {"application/octet-stream", false},
        {"application/json", false},
    };
    for (const auto& c : cases) {
        const std::string message =
            std::string("Subject: s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                        "--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
                        "--b\r\nContent-Type: ") +
            c.type + "; name=\"a\"\r\nContent-Disposition: attachment; filename=\"a\"\r\n\r\nname;quarterword;12\r\n--b--\r\n";
        ArrivalEnvelope envelope;
        ASSERT_TRUE(ReadArrivalEnvelope(MessageFile(message), envelope, 1 << 20)) << c.type;
        // The word stands in the attachment and not in the body part. Comparing two booleans makes
        // a type wrongly read fail just like one wrongly skipped.
        EXPECT_EQ(envelope.text.body.find("quarterword") != std::string::npos, c.searched)
            << c.type << ": " << envelope.text.body;
        // The type decides about the text, not about the count: an octet-stream attachment still
        // counts as one.
        EXPECT_EQ(envelope.text.attachmentCount, 1) << c.type;
    }
}

TEST(ArchiveMessageText, ValidUtf8KeepsWellFormedSequencesOnly)
{
    // Each byte outside a well-formed sequence becomes one space: the overlong pair C0 AF gives
    // two, the encoded surrogate ED A0 80 three. E9 would open a three-byte sequence, but the t
    // behind it is no continuation byte and is kept. A NUL becomes a space as well; it needs the
    // explicit length 3 to get into the string at all.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9", "\xC3\xA9"},
        {std::string("a\0b", 3), "a b"},
        {"\xC3", " "},
        {"\xE9t\xE9", " t "},
        {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
        {"\xC0\xAF", "  "},
        {"\xED\xA0\x80", "   "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ValidUtf8(c.in), c.out) << c.in;
}

// Typed FTS5 syntax in the user's words is searched as text: SQLite's
// FTS5 accepts every expression, and each finds the rows holding the words.
TEST(ArchiveSearchWords, TypedSyntaxIsSearchedAsText)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // This tokenizer folds case and accents, which is why "cafe" is to find row 5 and "NEAR(" the
    // lower-case word in row 3.
    ASSERT_EQ(sqlite3_exec(db, "CREATE VIRTUAL TABLE t USING fts5(subject, body, tokenize='unicode61 remove_diacritics 2')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Inserted in this order into an empty table, the rows get the rowids 1 to 5 that the cases
    // below expect.
    const char* rows[][2] = {
        {"NEAR( subject: OR ^", ""},         // 1
        {"budget report", "annual figures"}, // 2
        {"other", "near the subject"},       // 3
        {"x", "report* and \"quoted\""},     // 4
        {"Caf\xC3\xA9", "reporting"},        // 5
    };
    for (const auto& row : rows) {
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t(subject, body) VALUES(?1, ?2)", -1, &insert, nullptr);
        sqlite3_bind_text(insert, 1, row[0], -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, row[1], -1, SQLITE_STATIC);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_finalize(insert);
    }
    // Words must all be present: "subject: OR" finds row 1 but not row 3, which has no "or". The
    // pieces of one word form a phrase, so "{subject}:near" finds nothing, as no row has "near"
    // directly behind "subject". A trailing star still searches by prefix and adds "reporting" of
    // row 5, while the minus in "-report" excludes nothing.
    struct Case {
        const char* words;
        const char* columns;
        std::set<int64_t> rows;
    } cases[] = {
        {"NEAR(", "subject body", {1, 3}},
        {"NEAR(subject", "subject", {1}},
        {"subject: OR", "subject", {1}},
        {"subject: OR", "subject body", {1}},
        {"OR", "subject body", {1}},
        {"report", "subject body", {2, 4}},
        {"report*", "subject body", {2, 4, 5}},
        {"\"annual figures\"", "body", {2}},
        {"\"figures annual\"", "body", {}},
        {"\"quoted\"\"", "body", {4}},
        {"budget -report", "subject body", {2}},
        {"cafe", "subject", {5}},
        {"{subject}:near", "subject body", {}},
        {"a\"b c", "subject body", {}},
    };
    for (const Case& c : cases) {
        SearchWords words = ReadSearchWords(c.words);
        std::string expression = ColumnMatch(c.columns, words.phrases);
        ASSERT_FALSE(expression.empty()) << c.words;
        sqlite3_stmt* query = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE t MATCH ?1 ORDER BY rowid", -1, &query, nullptr),
                  SQLITE_OK);
        sqlite3_bind_text(query, 1, expression.c_str(), -1, SQLITE_TRANSIENT);
        std::set<int64_t> found;
        int rc;
        while ((rc = sqlite3_step(query)) == SQLITE_ROW)
            found.insert(sqlite3_column_int64(query, 0));
        // The expression is a bound value, so FTS5 parses it in the step and not in the prepare.
        // Without this check a refused expression would look like no match, and the cases that
        // expect no rows would pass.
        EXPECT_EQ(rc, SQLITE_DONE) << c.words << " -> " << expression << ": " << sqlite3_errmsg(db);
        EXPECT_EQ(found, c.rows) << c.words << " -> " << expression;
        sqlite3_finalize(query);
    }
    sqlite3_close(db);

    // Control bytes separate words, inside quotes too: a NUL would end the expression.
    EXPECT_EQ(ReadSearchWords(std::string("ab\0cd \"x\0y\"", 11)).phrases,
              (std::vector<std::string>{"\"ab\"", "\"cd\"", "\"x\"", "\"y\""}));

    // Words without a letter or digit are kept apart, for substring matching.
    SearchWords marks = ReadSearchWords("^ 100%_ % \"\"");
    // The digits make "100%_" a phrase with its signs kept, and the empty pair of quotes yields
    // neither a phrase nor a mark.
    EXPECT_EQ(marks.phrases, (std::vector<std::string>{"\"100%_\""}));
    EXPECT_EQ(marks.marks, (std::vector<std::string>{"^", "%"}));
}

TEST(ArchiveSearchWords, PartyTokensStandForAddressesAndDomains)
{
    std::string party = PartyText({"Ann@Y.org", "ann@y.org", "bob@y.org", "", "nodomain"});
    // Four tokens of 21 bytes and three separators make 87. Both spellings of ann give one token,
    // and the empty party gives none.
    EXPECT_EQ(party.size(), 4 * 21u + 3) << party;  // ann, bob, the bare name and one domain
    EXPECT_NE(party.find(AddressToken("ann@y.org")), std::string::npos);
    EXPECT_NE(party.find(DomainToken("Y.ORG")), std::string::npos);
    // Case is folded, but a trailing space is not trimmed and makes another address.
    EXPECT_NE(AddressToken("ann@y.org"), AddressToken("ann@y.org "));
    // An entry that begins with @ stands for its whole domain. The parentheses keep both
    // alternatives under the party column.
    EXPECT_EQ(RestrictMatch({"ann@y.org", "@y.org"}),
              "{party} : (" + AddressToken("ann@y.org") + " OR " + DomainToken("y.org") + ")");
}

TEST(ArchiveAttachmentRecords, ScannerReadsWhatTheWriterWrites)
{
    // A tag without attributes gives no record, and neither does a longer tag name such as filex.
    // A value cut off by the end of the input is kept. An unknown entity stays as typed, while a
    // reference to NUL or to a surrogate becomes a space, hence the five spaces in the expected
    // value. "\xC3\xA9" and "A" are separate literals because a hex escape would take the A as
    // another digit.
    struct Case {
        std::string file;
        std::vector<std::vector<std::pair<std::string, std::string>>> records;
    } cases[] = {
        {"<file sbj=\"a < b & 'c'\" name=\"x.pdf\" size=\"10\"></file>",
         {{{"sbj", "a < b & 'c'"}, {"name", "x.pdf"}, {"size", "10"}}}},
        {"<file sbj=\"A &amp; B &lt;&gt; &#233;&#x41;\"></file><file name='y.doc'></file>",
         {{{"sbj", "A & B <> \xC3\xA9" "A"}}, {{"name", "y.doc"}}}},
        {"junk <file\r\n  NAME = \"n\"  flags=3 ></file> <filex a=\"1\"></filex>", {{{"name", "n"}, {"flags", "3"}}}},
        {"<file sbj=\"unterminated", {{{"sbj", "unterminated"}}}},
        {"<file name=\"&bogus; &#0; &#xD800; &\"></file>", {{{"name", "&bogus;     &"}}}},
        {"<file></file> no records here", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        std::vector<AttachmentRecord> records = ScanAttachmentRecords(c.file);
        // This has to end the test on a mismatch, since the loop below indexes the expected
        // records by the position of the scanned ones.
        ASSERT_EQ(records.size(), c.records.size()) << c.file;
        for (size_t i = 0; i < records.size(); ++i)
            EXPECT_EQ(records[i].attributes, c.records[i]) << c.file;
    }

    // The key ignores the order of attributes, not their values.
    AttachmentRecord a = ScanAttachmentRecords("<file a=\"1\" b=\"2\"></file>")[0];
    AttachmentRecord b = ScanAttachmentRecords("<file b=\"2\" a=\"1\"></file>")[0];
    AttachmentRecord c = ScanAttachmentRecords("<file a=\"1\" b=\"3\"></file>")[0];
    EXPECT_EQ(AttachmentRecordKey(a), AttachmentRecordKey(b));
    EXPECT_NE(AttachmentRecordKey(a), AttachmentRecordKey(c));
}

TEST(ArchiveAttachmentQuery, ReadsEveryConditionAndRefusesTheRest)
{
    AttachmentQuery query;
    std::string error;
    // The range 200-100 is given backwards and is expected as 100 to 200. Type, extension and
    // address come out in lower case, and a sender without a domain is accepted.
    ASSERT_TRUE(ReadAttachmentQuery("[/file/@sbj ftcontains {annual,report} and /file/@name ftcontains "
                                    "{\"q3 figures\",draft} and /file/@ctype=Application/PDF and /file/@ext=PDF and "
                                    "/file/@mod=200-100 and /file/@size=10240-10752 and /file/@rcpt=Ann@Y.org and "
                                    "/file/@sndr=bob]",
                                    query, error))
        << error;
    EXPECT_EQ(query.subject.phrases, (std::vector<std::string>{"\"annual\"", "\"report\""}));
    EXPECT_EQ(query.name.phrases, (std::vector<std::string>{"\"q3 figures\"", "\"draft\""}));
    EXPECT_EQ(query.ctype, "application/pdf");
    EXPECT_EQ(query.ext, "pdf");
    EXPECT_EQ(query.mod, std::make_pair(int64_t{100}, int64_t{200}));
    EXPECT_EQ(query.size, std::make_pair(int64_t{10240}, int64_t{10752}));
    EXPECT_EQ(query.rcpt, "ann@y.org");
    EXPECT_EQ(query.sndr, "bob");

    // One condition that cannot be read refuses the whole query, even behind a good one, as with
    // @bogus. A range needs two numbers, a word list its braces, and "or" is no substitute for
    // "and".
    for (const char* bad : {"", "[]", "[/file/@sbj ftcontains {}]", "[/file/@sbj ftcontains annual]",
                            "[/file/@uid=5]", "[/file/@size=1-x]", "[/file/@mod=5]", "[/file/@ext=]",
                            "[/file/@ext=pdf or /file/@ext=doc]", "[/file/@ext=pdf and /file/@bogus=1]",
                            "/other/@ext=pdf", "[/file/@ext=pdf", "[/file/@ctype!=x]"})
        EXPECT_FALSE(ReadAttachmentQuery(bad, query, error)) << bad;
}
