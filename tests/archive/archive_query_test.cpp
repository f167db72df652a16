// Archive queries and fetches: the request a query's criteria make (golden
// texts), and queries and fetches against the real store, through the
// Archiver and through its administration verbs.
#include "archive/archive_query.h"
#include "archiver_admin_fixture.h"
#include "scripted_query_port.h"
#include "foundation/files/mem_stream.h"
#include "message/message_file_header.h"
#include "net/archiveproto/archive_fetch.h"
#include "net/archiveproto/archive_results.h"
#include "users/user_record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

namespace {

// Every request of these cases is built as of this fixed moment, so a default range can be written
// out: 1800000000 less seven days of 86400 seconds is 1799395200.
constexpr time_t kNow = 1800000000;
// Past 16 MiB, where reads of archived messages were once cut.
constexpr size_t kBigMessageBytes = 16777216 + 1000;
// The beginning of a request whose query sets neither sort nor batch: sort stays in it with an
// empty value and batchstart as 0, while batchlength is left out. The sort and batch case writes
// its whole path out instead.
const std::string kPath = "/?action=query&flags=255&index=eml&sort=&batchstart=0";

std::string Request(const CArchiveQuery& query)
{
    // The builder fills the path and the criteria separately. They are compared joined, and a
    // query it refuses becomes a text of its own, so a refusal can be expected like any other
    // result.
    std::string path, criteria;
    if (!BuildArchiveQueryRequest(query, kNow, path, criteria))
        return "<no request>";
    return path + criteria;
}

}  // namespace

TEST(ArchiveQueryRequest, CriteriaBecomeTheRequestsGoldenText)
{
    // Each case changes a query made by default, so its request shows what the changed fields do
    // beside the defaults.
    struct Case {
        const char* what;
        std::function<void(CArchiveQuery&)> set;
        std::string request;
    } cases[] = {
        {"no criteria: the last seven days", [](CArchiveQuery&) {}, kPath + "&date=1799395200-1800000000"},
        {"sizes 10 and 5 KB: from 10 KB up",
         [](CArchiveQuery& q) {
             // Sizes are given in KB and sent in bytes: 10 * 1024 = 10240. The maximum of 5 KB
             // lies below the minimum, so it is dropped and the range ends at 1610612736, the end
             // sent for a size without an upper bound.
             q.sizeMin = "10";
             q.sizeMax = "5";
         },
         kPath + "&size=10240-1610612736"},
        {"an open date",
         [](CArchiveQuery& q) {
             // With dateMax left unset the range still needs an end, and 2000000000 is sent as
             // one.
             q.dateEnabled = 1;
             q.dateMin = 1000;
         },
         kPath + "&date=1000-2000000000"},
        {"a date range that is not enabled is not sent",
         [](CArchiveQuery& q) {
             // Both dates are set but dateEnabled is not, so they are ignored. The subject matters
             // here: with no criterion at all the seven-day range would be sent, and the case
             // could not show that no date is.
             q.dateMin = 1000;
             q.dateMax = 2000;
             q.subject = "x";
         },
         kPath + "&subject=x"},
        {"a blank and an ampersand are encoded inside the value", [](CArchiveQuery& q) { q.subject = "fish & chips"; },
         kPath + "&subject=fish%20%26%20chips"},
        {"every criterion, in order",
         [](CArchiveQuery& q) {
             // The fields are set in another order than they are sent in, which is content,
             // subject, date, size, recipient, sender. The upper size alone gives 0-2048, from 2 *
             // 1024, and the signs '+', '@' and '.' are all percent-encoded.
             q.sender = "s@x.org";
             q.recipient = "r@y";
             q.content = "a+b";
             q.subject = "sub";
             q.sizeMax = "2";
             q.dateEnabled = 1;
             q.dateMin = 5;
             q.dateMax = 9;
         },
         kPath + "&content=a%2Bb&subject=sub&date=5-9&size=0-2048&rcpt=r%40y&sndr=s%40x%2Eorg"},
        {"sort and batch",
         [](CArchiveQuery& q) {
             // The sort text is encoded too, so its "&x=1" stays part of the value and does not
             // become a parameter of the request. batchLength is sent because it is set here.
             q.sort = "-date&x=1";
             q.batchStart = 50;
             q.batchLength = 25;
             q.content = "w";
         },
         "/?action=query&flags=255&index=eml&sort=%2Ddate%26x%3D1&batchstart=50&batchlength=25&content=w"},
        {"zero sizes and empty texts are no criteria",
         [](CArchiveQuery& q) {
             // These values count as not given. The query is then one without criteria, and the
             // seven-day range comes back; a size of 0 taken as a criterion would have suppressed
             // it.
             q.sizeMin = "0";
             q.sizeMax = "";
             q.subject = "";
         },
         kPath + "&date=1799395200-1800000000"},
        {"a size given only as an upper bound",
         [](CArchiveQuery& q) {
             // An empty minimum becomes 0, and 7 KB become 7 * 1024 = 7168 bytes.
             q.sizeMin = "";
             q.sizeMax = "7";
         },
         kPath + "&size=0-7168"},
    };
    for (const Case& c : cases) {
        // A new query for each case keeps the fields of one from leaking into the next.
        CArchiveQuery query;
        c.set(query);
        EXPECT_EQ(Request(query), c.request) << c.what;
    }
}

TEST(ArchiveQueryRequest, AWebUsersQueryIsRestrictedToItsAddressesOrNotMadeAtAll)
{
    // The query refers to the user by pointer, so the setting changes below take effect on the
    // next request without the query being touched.
    CUserRecord user(nullptr);
    // The addresses go into the restriction in the order and letter case given here, ahead of
    // those of the "archivealias" setting.
    user.SetAliases({"me@x.org", "Me+list@x.org"});
    // The setting is a comma list: the blanks around it are trimmed and the empty item between the
    // two commas is dropped. "@team.org", a domain without a local part, is kept as an item.
    user.SetSetting("archivealias", " boss@y.org,,@team.org ");
    CArchiveQuery query;
    query.subject = "q";
    query.user = &user;
    // Without "archivereview" no request is made.
    EXPECT_EQ(Request(query), "<no request>");
    // A setting that is present but says "off" refuses the request just as a missing one does.
    user.SetSetting("archivereview", "off");
    EXPECT_EQ(Request(query), "<no request>");

    user.SetSetting("archivereview", "on");
    // Each address is encoded by itself and the commas between them are left plain, so a comma in
    // the value separates addresses.
    EXPECT_EQ(Request(query), kPath + "&subject=q&restrict=me%40x%2Eorg,Me%2Blist%40x%2Eorg,boss%40y%2Eorg,%40team%2Eorg");
    // A user without any address asks for nothing it may not see.
    CUserRecord bare(nullptr);
    // "1" switches the permission on as "on" does. This user has no aliases and no "archivealias"
    // setting.
    bare.SetSetting("archivereview", "1");
    query.user = &bare;
    // The empty restriction must be sent. Without it the text would be that of a query made for no
    // user, which is not restricted at all.
    EXPECT_EQ(Request(query), kPath + "&subject=q&restrict=");
}

namespace {

// The references and subjects of a query answer, by subject.
std::map<std::string, std::string> RefsBySubject(const std::string& answer)
{
    // A failed parse is reported with the answer's text but does not end the test here; the caller
    // gets a map of whatever rows were read.
    ArchiveResults results;
    EXPECT_TRUE(ParseArchiveResults(answer, results)) << answer;
    std::map<std::string, std::string> refs;
    // A row lacking its subject or its reference is passed over, and of two rows with one subject
    // the later reference stays. Tests that count the entries therefore rely on their subjects
    // being distinct.
    for (const ArchiveResultRow& row : results.rows)
        if (row.Find("subject") && row.Find("ref"))
            refs[*row.Find("subject")] = *row.Find("ref");
    return refs;
}

// The message a message file holds, by its length field.
std::string MessageOf(const std::string& file)
{
    // The header is 26 bytes: a tag of 16 and a length field of 10. A file that is too short or
    // tagged otherwise gives a marker text, which no test message equals.
    if (file.size() < 26 || file.compare(0, 16, "TWKML100EMAIL   ") != 0)
        return "<no header>";
    // The length field, not the end of the file, says where the message ends, because the envelope
    // follows it. A length reaching past the file gives "<short>" instead of a message cut off
    // without notice.
    const size_t length = std::stoul(file.substr(16, 10));
    return file.size() < 26 + length ? "<short>" : file.substr(26, length);
}

// The messages are archived once for the whole suite and the tests only read them. The nonce in
// each subject and envelope address tells them from whatever else the shared store holds.
class ArchiveStoreQueryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        nonce = new std::string(TestNonce());
        const std::string n = *nonce;
        // The bodies hold what could break an answer that wraps messages in markup: the end of a
        // CDATA section, the closing tags of the answer itself, and a NUL byte. The NUL is added
        // as a string of length 1 because a literal would end at it. Alpha and beta share the
        // recipient "one", and beta has no From: header, so its sender is known from the envelope
        // alone.
        messages = new std::vector<ArchivedMessage>{
            {"Subject: " + n + " alpha\r\nFrom: a@x.org\r\n\r\n<script>//]]></script>\r\n", "alpha" + n + "@x.org",
             {"one" + n + "@y.org"}},
            {"Subject: " + n + " beta\r\n\r\n</result></response>\r\n]]>" + std::string(1, '\0') + "after\r\n",
             "beta" + n + "@x.org", {"two" + n + "@y.org", "one" + n + "@y.org"}},
            {"Subject: " + n + " big\r\n\r\n" + std::string(kBigMessageBytes, 'b'), "big" + n + "@x.org",
             {"three" + n + "@y.org"}},
        };
        // The outcome is kept rather than asserted here, so that SetUp can fail every test with
        // its message.
        archived = ArchiveInSharedStore(*messages, n);
    }
    static void TearDownTestSuite()
    {
        delete nonce;
        delete messages;
    }
    // Without the archived messages the tests would report missing results; stopping here names
    // the cause instead.
    void SetUp() override { ASSERT_TRUE(archived); }

    // The references a query of the Archiver finds, by subject.
    static std::map<std::string, std::string> Find(TestArchiver& archiver, const std::function<void(CArchiveQuery&)>& set)
    {
        // Each search starts from a fresh query, so the criteria set by the caller are the whole
        // of it.
        CArchiveQuery query;
        set(query);
        // A query that fails gives an entry no message has. An empty map would look like a search
        // that found nothing, which the case of the date range long past expects.
        if (!archiver.Query(query))
            return {{"<no answer>", ""}};
        // The output is taken by its length, not as a terminated text.
        return RefsBySubject(std::string(query.output.data, static_cast<size_t>(query.output.length)));
    }
    static std::string Subject(const char* word) { return *nonce + " " + word; }

    static std::string* nonce;
    static std::vector<ArchivedMessage>* messages;
    // It begins as a failure, so the tests stop in SetUp unless ArchiveInSharedStore has reported
    // success.
    static ::testing::AssertionResult archived;
};

std::string* ArchiveStoreQueryTest::nonce = nullptr;
std::vector<ArchivedMessage>* ArchiveStoreQueryTest::messages = nullptr;
::testing::AssertionResult ArchiveStoreQueryTest::archived = ::testing::AssertionFailure();

}  // namespace

TEST_F(ArchiveStoreQueryTest, CriteriaFindTheExpectedMessages)
{
    std::unique_ptr<TestArchiver> archiver = QueryingArchiver();
    const std::string n = *nonce;
    // The nonce follows the word here but precedes it in the subjects, so this text occurs in the
    // envelope sender and not in the subject of the same message.
    const std::string sender = "beta" + n;
    const std::string recipient = "one" + n;
    struct Case {
        const char* what;
        // The functions capture the nonce and the two addresses by reference, so those must stay
        // alive until the loop below has run.
        std::function<void(CArchiveQuery&)> set;
        std::set<std::string> subjects;
    } cases[] = {
        {"subject", [&](CArchiveQuery& q) { q.subject = n.c_str(); }, {Subject("alpha"), Subject("beta"), Subject("big")}},
        {"sender", [&](CArchiveQuery& q) { q.sender = sender.c_str(); }, {Subject("beta")}},
        {"recipient",
         [&](CArchiveQuery& q) {
             // Both criteria must hold: the subject admits all three messages, and the recipient
             // "one" then leaves out big, which went to "three".
             q.subject = n.c_str();
             q.recipient = recipient.c_str();
         },
         {Subject("alpha"), Subject("beta")}},
        {"size from 10 MB",
         [&](CArchiveQuery& q) {
             q.subject = n.c_str();
             // 10000 KB are 10240000 bytes. Big has more than 16777216 and passes, while the two
             // others are far below.
             q.sizeMin = "10000";
         },
         {Subject("big")}},
        {"size up to 1 KB",
         [&](CArchiveQuery& q) {
             q.subject = n.c_str();
             q.sizeMax = "1";
         },
         {Subject("alpha"), Subject("beta")}},
        {"a date range long past",
         [&](CArchiveQuery& q) {
             q.subject = n.c_str();
             // The subject alone would find all three, so the empty result is due to the enabled
             // range.
             q.dateEnabled = 1;
             q.dateMin = 1000;
             q.dateMax = 2000;
         },
         {}},
        {"one result from the second on",
         [&](CArchiveQuery& q) {
             q.subject = n.c_str();
             // The sort makes the position mean something: the order is alpha, beta, big, and one
             // row from position 1, counted from 0, is beta.
             q.sort = "subject";
             q.batchStart = 1;
             q.batchLength = 1;
         },
         {Subject("beta")}},
    };
    for (const Case& c : cases) {
        // Subjects are compared as a set, so a case says which messages are found and not in which
        // order.
        std::set<std::string> found;
        for (const auto& [subject, ref] : Find(*archiver, c.set))
            found.insert(subject);
        EXPECT_EQ(found, c.subjects) << c.what;
    }
    // The log quotes the criteria without the fixed path before them. This line comes from the
    // first case, the one that sets the subject alone.
    EXPECT_TRUE(archiver->Logged("Performing query '&subject=" + n + "'"));
}

TEST_F(ArchiveStoreQueryTest, FetchedMessagesAreByteIdenticalAndWhole)
{
    std::unique_ptr<TestArchiver> archiver = QueryingArchiver();
    const std::map<std::string, std::string> refs = Find(*archiver, [](CArchiveQuery& q) { q.subject = nonce->c_str(); });
    // All three must be there, since refs.at below throws for a subject that was not found.
    ASSERT_EQ(refs.size(), 3u);
    // The words stand in the order of the archived messages, because the same index picks the word
    // and the message to compare with.
    const char* words[] = {"alpha", "beta", "big"};
    for (size_t i = 0; i < 3; ++i) {
        const ArchivedMessage& archivedMessage = (*messages)[i];
        CMemStream stream;
        // The last argument of 1 makes the fetch write the message file header itself, into a
        // stream that is still empty.
        ASSERT_EQ(archiver->FetchMessage(refs.at(Subject(words[i])).c_str(), &stream, 1), 1) << words[i];
        const std::string file(stream.buffer.data, static_cast<size_t>(stream.buffer.length));
        const std::string& expected = archivedMessage.message;
        const std::string message = MessageOf(file);
        // The size is compared first because it shows how much is missing when a message is cut.
        EXPECT_EQ(message.size(), expected.size()) << words[i];
        // The texts are compared inside EXPECT_TRUE, since EXPECT_EQ would print both on a
        // mismatch, and big is over 16 MiB.
        EXPECT_TRUE(message == expected) << words[i];
        // The envelope starts right behind the message, after 26 bytes of header and the length
        // that the header states.
        const std::string envelope = file.substr(26 + message.size());
        EXPECT_EQ(envelope.substr(0, 33), "<twkml><type>email</type><sender>") << words[i];
        EXPECT_NE(envelope.find("<sender>" + archivedMessage.sender + "</sender>"), std::string::npos) << envelope;
        for (const std::string& recipient : archivedMessage.recipients)
            EXPECT_NE(envelope.find("<rcptto>" + recipient + "</rcptto>"), std::string::npos) << envelope;
    }

    // Without the header flag the stream begins with one already.
    CMemStream headed;
    // The length is not known yet and is written as -1. MessageOf reads a true length from this
    // field afterwards, so the fetch must have filled it in.
    WriteMessageFileHeader(headed, kEmailTypeTag, -1);
    ASSERT_EQ(archiver->FetchMessage(refs.at(Subject("alpha")).c_str(), &headed, 0), 1);
    EXPECT_EQ(MessageOf(std::string(headed.buffer.data, static_cast<size_t>(headed.buffer.length))), (*messages)[0].message);

    // References that are no 1-19 digits go nowhere; an unknown one is no
    // message. Each failure is logged with its reason.
    struct Refused {
        // The bad references differ in kind: empty, digits followed by a further parameter, a
        // path, and 20 digits, one more than allowed. The last entry is well formed, so it fails
        // for another reason, that no such message exists.
        const char* ref;
        const char* reason;
    } refused[] = {
        {"", "the reference is not a message reference (1 to 19 digits)"},
        {"12&index=xml", "the reference is not a message reference (1 to 19 digits)"},
        {"../1", "the reference is not a message reference (1 to 19 digits)"},
        {"12345678901234567890", "the reference is not a message reference (1 to 19 digits)"},
        {"999999999999", "no archived message has that reference"},
    };
    for (const Refused& r : refused) {
        CMemStream stream;
        EXPECT_EQ(archiver->FetchMessage(r.ref, &stream, 1), 0) << r.ref;
        // Although the header was asked for, a failed fetch leaves none behind, so a caller finds
        // either a whole message file or nothing.
        EXPECT_EQ(stream.buffer.length, 0) << r.ref;
        EXPECT_TRUE(archiver->Logged("Fetching archived message '" + std::string(r.ref) + "' failed: " + r.reason))
            << r.ref;
    }
}

TEST_F(ArchiveStoreQueryTest, AStoreThatDoesNotAnswerGivesNoResultAndIsLogged)
{
    std::unique_ptr<TestArchiver> archiver = QueryingArchiver();
    // The port is replaced after the archiver is set up, by one taken as free, where no store is
    // expected to listen.
    archiver->location.queryPort = FreeLoopbackPort();
    CArchiveQuery query;
    query.subject = "x";
    EXPECT_EQ(archiver->Query(query), 0);
    // A failed query leaves its output empty, so there is no partial answer to mistake for a
    // result.
    EXPECT_EQ(query.output.length, 0);
    EXPECT_TRUE(archiver->Logged("Query '&subject=x' failed: no answer from the archive store"));
    CMemStream stream;
    EXPECT_EQ(archiver->FetchMessage("1", &stream, 1), 0);
    EXPECT_TRUE(archiver->Logged("Fetching archived message '1' failed: no answer from the archive store"));
}

TEST_F(ArchiveStoreQueryTest, AnAnswerCutShortIsNoMessageAndIsLogged)
{
    // The store announces 100 bytes and the connection ends after fewer:
    // what did come holds "]]></result></response>", so the answer would
    // still read as a shorter message.
    const int port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    // The script counts the announced length from a message of 100 bytes, but its message part
    // ends after 27: 16 for the subject line and the blank line, 11 for the text. The closing tags
    // are sent in full, so the answer is 73 bytes short and yet well formed; the Content-Length
    // alone gives it away. A connection that closes without sending a request gets no answer, and
    // the loop goes on to the next.
    const std::string script =
        "import socket, sys\n"
        "head = b'<?xml version=\"1.0\" ?>\\r\\n<response><result ref=\"7\" from=\"a@x.org\" bytes=\"100\"><![CDATA['\n"
        "sent = head + b'Subject: cut\\r\\n\\r\\nfirst part ]]></result></response>'\n"
        "length = len(head) + 100 + len(b']]></result></response>')\n"
        "server = socket.create_server(('127.0.0.1', int(sys.argv[1])))\n"
        "while True:\n"
        "    connection, _ = server.accept()\n"
        "    try:\n"
        "        if connection.recv(65536):\n"
        "            connection.sendall(b'HTTP/1.1 200 OK\\r\\nContent-Length: %d\\r\\n\\r\\n' % length + sent)\n"
        "    except OSError:\n"
        "        pass\n"
        "    connection.close()\n";
    ServerProcess store;
    std::string error;
    // The port is passed twice: as the script's argument, which it listens on, and to Start
    // itself.
    ASSERT_TRUE(store.Start({"python3", "-c", script, std::to_string(port)}, port, 15000, error)) << error;
    std::unique_ptr<TestArchiver> archiver = QueryingArchiver();
    archiver->location.queryPort = port;
    CMemStream stream;
    EXPECT_EQ(archiver->FetchMessage("7", &stream, 1), 0);
    // The part that did arrive is not written, not even the header asked for.
    EXPECT_EQ(stream.buffer.length, 0);
    EXPECT_TRUE(archiver->Logged("Fetching archived message '7' failed: the archive store's answer was cut short"));
}

using ArchiverQueryVerbTest = ArchiverAdminTest;

TEST_F(ArchiverQueryVerbTest, QueryListAndGetEmailAnswerFromTheStoreInAnyCase)
{
    const std::string n = TestNonce();
    // The body holds the end of a CDATA section and the beginning of a closing tag, both of which
    // must come back unchanged through the verb.
    const std::string message = "Subject: " + n + " verb\r\n\r\nhello ]]> </result \r\n";
    ASSERT_TRUE(ArchiveInSharedStore({{message, "v" + n + "@x.org", {"w" + n + "@y.org"}}}, n));
    Serve(QueryingArchiver());

    // The verb is given in lower case here and in upper and mixed case below, and all forms must
    // be understood.
    const AdminAnswer list = Ask("exportquerylist", {"subj=" + n, "datemin=1 Jan 2001", "count=5", "order=-date"});
    ASSERT_EQ(list.status, 200) << list.body;
    const std::map<std::string, std::string> refs = RefsBySubject(list.body);
    ASSERT_EQ(refs.size(), 1u) << list.body;
    // The start is midnight UTC of 1 January 2001, 978307200, and the open end becomes 2000000000.
    // Count and order are not criteria, so the logged text leaves them out.
    EXPECT_TRUE(archiver->Logged("Performing query '&subject=" + n + "&date=978307200-2000000000'"));
    const std::string ref = refs.begin()->second;

    for (const char* verb : {"EXPORTGETEMAIL", "ExportGetEmail"}) {
        const AdminAnswer got = Ask(verb, {"ref=" + ref});
        ASSERT_EQ(got.status, 200) << verb;
        EXPECT_EQ(MessageOf(got.body), message) << verb;
    }
    // "uid" is taken as another name for "ref".
    EXPECT_EQ(MessageOf(Ask("EXPORTGETEMAIL", {"uid=" + ref}).body), message);
    // A reference refused or unknown, or none at all: the error status with
    // its reason, never an empty success.
    struct Refused {
        // The status tells the failures apart: 400 when the reference is malformed, empty or not
        // given, 404 when it is well formed but unknown. The value "1&index=xml" comes back whole
        // in its reason, so it was read as one reference and not as two parameters.
        std::vector<std::string> parameters;
        int status;
        std::string body;
    } refused[] = {
        {{"ref=abc"}, 400,
         "Archived message 'abc' was not read: the reference is not a message reference (1 to 19 digits)"},
        {{"ref=1&index=xml"}, 400,
         "Archived message '1&index=xml' was not read: the reference is not a message reference (1 to 19 digits)"},
        {{"ref="}, 400, "No message reference was given"},
        {{}, 400, "No message reference was given"},
        {{"ref=999999999999"}, 404, "404 Not Found"},
    };
    for (const Refused& r : refused) {
        const AdminAnswer got = Ask("EXPORTGETEMAIL", r.parameters);
        EXPECT_EQ(got.status, r.status) << r.body;
        // The expected text need only occur in the body, so a body may hold more than the reason.
        EXPECT_NE(got.body.find(r.body), std::string::npos) << got.body;
    }
}

TEST_F(ArchiverQueryVerbTest, AQueryListTheStoreDoesNotAnswerIsAnErrorWithItsReason)
{
    std::unique_ptr<TestArchiver> component = QueryingArchiver();
    // The port must be set before Serve, which takes the component over; afterwards the pointer
    // here is empty and the test reaches the archiver through the fixture.
    component->location.queryPort = FreeLoopbackPort();
    Serve(std::move(component));
    const AdminAnswer list = Ask("EXPORTQUERYLIST", {"subj=x", "count=5"});
    EXPECT_EQ(list.status, 500);
    // The client is told the same reason that the log gives, without the criteria.
    EXPECT_EQ(list.body, "Query failed: no answer from the archive store");
    EXPECT_TRUE(archiver->Logged("Query '&subject=x' failed: no answer from the archive store"));
}

namespace {

// More messages than the store answers in one batch, their subjects in
// order: the nonce, then "row" and a number of four digits.
class ArchiverQueryPagingTest : public ArchiverAdminTest {
protected:
    static constexpr int kRows = 1200;

    static void SetUpTestSuite()
    {
        nonce = new std::string(TestNonce());
        std::vector<ArchivedMessage> messages;
        for (int i = 0; i < kRows; ++i)
            messages.push_back({"Subject: " + *nonce + " " + RowSubject(i) + "\r\n\r\nrow\r\n", "p" + *nonce + "@x.org",
                                {"q" + *nonce + "@y.org"}});
        // The list of messages is local and gone after this call; the tests compute the expected
        // subjects again from RowSubject.
        archived = ArchiveInSharedStore(messages, *nonce);
    }
    static void TearDownTestSuite() { delete nonce; }

    static std::string RowSubject(int i)
    {
        char text[16];
        // The number is padded so that sorting the subjects as text gives the numeric order:
        // row0999 comes before row1000, whereas an unpadded row10 would come before row2.
        snprintf(text, sizeof text, "row%04d", i);
        return text;
    }

    static std::string* nonce;
    static ::testing::AssertionResult archived;
};

std::string* ArchiverQueryPagingTest::nonce = nullptr;
::testing::AssertionResult ArchiverQueryPagingTest::archived = ::testing::AssertionFailure();

// The results element's attribute name of an answer, -1 without one.
int64_t ResultsAttribute(const std::string& answer, const std::string& name)
{
    // The name is searched for from the element's start, with a blank before it and an equals sign
    // and quote after it. Those three signs are the 3 added to reach the value, and stoll stops at
    // the closing quote.
    const size_t results = answer.find("<results");
    const size_t at = answer.find(" " + name + "=\"", results);
    return results == std::string::npos || at == std::string::npos ? -1
                                                                    : std::stoll(answer.substr(at + name.size() + 3));
}

}  // namespace

TEST_F(ArchiverQueryPagingTest, TheQueryListGivesEveryRowAskedForBesideTheTotal)
{
    ASSERT_TRUE(archived);
    Serve(QueryingArchiver());
    struct Case {
        std::vector<std::string> parameters;
        // A start past the end is still an answer: from 1500 there are no rows, but the start is
        // reported as 1500 and the total stays 1200. From 1190 only 1200 - 1190 = 10 rows remain
        // of the 500 asked for.
        int first;   // the first row answered
        int number;  // rows answered
    } cases[] = {
        {{"count=100000"}, 0, kRows},
        {{"startfrom=300", "count=700"}, 300, 700},
        {{"startfrom=1190", "count=500"}, 1190, 10},
        {{"startfrom=1500", "count=10"}, 1500, 0},
        // No count: the store's own batch.
        {{}, 0, 25},
    };
    for (const Case& c : cases) {
        // The order by subject is needed to compare row by row, since the archived number of a row
        // is then also its position.
        std::vector<std::string> parameters = {"subj=" + *nonce, "order=subject"};
        parameters.insert(parameters.end(), c.parameters.begin(), c.parameters.end());
        const AdminAnswer list = Ask("EXPORTQUERYLIST", parameters);
        const std::string what = ::testing::PrintToString(c.parameters);
        ASSERT_EQ(list.status, 200) << what << list.body.substr(0, 300);
        ArchiveResults results;
        ASSERT_TRUE(ParseArchiveResults(list.body, results)) << what;
        // The total of the rows matched beside the rows answered says
        // whether more exist.
        EXPECT_EQ(results.total, kRows) << what;
        EXPECT_EQ(ResultsAttribute(list.body, "number"), c.number) << what;
        EXPECT_EQ(ResultsAttribute(list.body, "start"), c.first) << what;
        // This must stop the test on a mismatch, because the loop below indexes the rows up to the
        // expected number.
        ASSERT_EQ(results.rows.size(), static_cast<size_t>(c.number)) << what;
        std::set<std::string> refs;
        for (int i = 0; i < c.number; ++i) {
            const ArchiveResultRow& row = results.rows[static_cast<size_t>(i)];
            ASSERT_TRUE(row.Find("subject") && row.Find("ref")) << what;
            // Row i of the answer must be row first + i of the archive, so a page joined at the
            // wrong place shows at the first wrong row.
            EXPECT_EQ(*row.Find("subject"), *nonce + " " + RowSubject(c.first + i)) << what;
            refs.insert(*row.Find("ref"));
        }
        // A row given twice would leave fewer distinct references than rows.
        EXPECT_EQ(refs.size(), static_cast<size_t>(c.number)) << what;
    }
}

// A date range includes its end day: "datemax" of the day the rows were
// archived finds them all, as does a range of that day alone; an end the
// day before finds none. A "datemax" with a time of day ends there.
TEST_F(ArchiverQueryPagingTest, ADateRangeTakesInItsWholeEndDay)
{
    ASSERT_TRUE(archived);
    Serve(QueryingArchiver());
    // The dates are read from the store's own answer and not from a clock here, so the ranges
    // below rest on what the store recorded.
    const AdminAnswer all = Ask("EXPORTQUERYLIST", {"subj=" + *nonce, "count=100000"});
    ArchiveResults rows;
    ASSERT_TRUE(ParseArchiveResults(all.body, rows)) << all.body.substr(0, 300);
    ASSERT_EQ(rows.rows.size(), static_cast<size_t>(kRows));
    // Archiving many rows can run past midnight, so the first and the last date are kept apart and
    // the ranges use the day of each.
    int64_t first = INT64_MAX, last = 0;
    for (const ArchiveResultRow& row : rows.rows) {
        ASSERT_TRUE(row.Find("date"));
        first = std::min<int64_t>(first, std::stoll(*row.Find("date")));
        last = std::max<int64_t>(last, std::stoll(*row.Find("date")));
    }
    // Days are taken in UTC, as the verb reads them: the list test above has 1 January 2001 as
    // 978307200, which is midnight UTC.
    const auto day = [](int64_t when) {
        const time_t at = static_cast<time_t>(when);
        struct tm utc {};
        gmtime_r(&at, &utc);
        char text[16];
        std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
        return std::string(text);
    };
    // An end at 00:00:00 of the last day still finds every row, so midnight is treated as a date
    // without a time and takes in the whole day. An end at 23:59:59 of the day before the first
    // row finds none, so a time other than midnight is kept as given. The step of 86400 is one day
    // in seconds.
    const struct {
        std::vector<std::string> range;
        int64_t total;
    } cases[] = {
        {{"datemax=" + day(last)}, kRows},
        {{"datemin=" + day(first), "datemax=" + day(last)}, kRows},
        {{"datemin=" + day(first), "datemax=" + day(last) + " 00:00:00"}, kRows},
        {{"datemax=" + day(first - 86400)}, 0},
        {{"datemin=" + day(last + 86400)}, 0},
        {{"datemax=" + day(last) + " 23:59:59"}, kRows},
        // An end with a time of day is that moment.
        {{"datemax=" + day(first - 86400) + " 23:59:59"}, 0},
    };
    for (const auto& c : cases) {
        // One row is enough, because the total counts the matches whatever the number of rows
        // answered.
        std::vector<std::string> parameters = {"subj=" + *nonce, "count=1"};
        parameters.insert(parameters.end(), c.range.begin(), c.range.end());
        const AdminAnswer list = Ask("EXPORTQUERYLIST", parameters);
        ASSERT_EQ(list.status, 200) << ::testing::PrintToString(c.range);
        ArchiveResults results;
        ASSERT_TRUE(ParseArchiveResults(list.body, results)) << list.body.substr(0, 300);
        EXPECT_EQ(results.total, c.total) << ::testing::PrintToString(c.range);
    }
}

TEST_F(ArchiverQueryVerbTest, AQueryListOutsideTheRowsTheStorePagesToIsRefusedWithItsReason)
{
    Serve(QueryingArchiver());
    struct Case {
        // The limit itself is allowed: 100000 is answered below and 100001 is refused. A count
        // must be digits throughout, so a sign, a word or the trailing letter of "5x" refuses it,
        // and 99999999999 is refused although it is all digits.
        std::vector<std::string> parameters;
        std::string reason;
    } cases[] = {
        {{"startfrom=100001", "count=5"},
         "Query refused: the first row asked for lies past row 100000, the furthest the archive store pages to"},
        {{"count=-1"}, "Query refused: count is no count of rows"},
        {{"startfrom=ten"}, "Query refused: startfrom is no count of rows"},
        {{"count=5x"}, "Query refused: count is no count of rows"},
        {{"count=99999999999"}, "Query refused: count is no count of rows"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> parameters = {"subj=x"};
        parameters.insert(parameters.end(), c.parameters.begin(), c.parameters.end());
        const AdminAnswer list = Ask("EXPORTQUERYLIST", parameters);
        // A refused request gives 400, whereas a store that fails gives 500, so a client can tell
        // its own mistake from the store's.
        EXPECT_EQ(list.status, 400) << c.reason;
        EXPECT_EQ(list.body, c.reason);
    }
    // The furthest start is still answered.
    EXPECT_EQ(Ask("EXPORTQUERYLIST", {"subj=x", "startfrom=100000", "count=5"}).status, 200);
}

TEST_F(ArchiverQueryVerbTest, PagesAreJoinedUntilTheStoreEndsThemAndAPageFailingFailsTheList)
{
    // A store of five rows answering two at a time; the subject asked for
    // says how it behaves: "pages" as it should, "capped" starting every
    // later page at 0, "fail" answering 503 from the second page on, "error"
    // 503 always, "empty" 200 without a body.
    const std::string answer =
        "        q = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query)\n"
        "        mode = q['subject'][0]\n"
        "        start = int(q['batchstart'][0])\n"
        "        length = min(int(q.get('batchlength', ['25'])[0]), 2)\n"
        "        status, body = 200, ''\n"
        "        if mode == 'error' or (mode == 'fail' and start > 0):\n"
        "            status = 503\n"
        "        elif mode != 'empty':\n"
        "            rows = ''.join('<result ref=\"%d\" subject=\"s&amp;%d\"/>' % (i + 1, i)\n"
        "                           for i in range(start, min(start + length, 5)))\n"
        "            body = ('<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\\r\\n<results total=\"5\" number=\"%d\"'\n"
        "                    ' start=\"%d\" sort=\"\">%s</results>') % (rows.count('<result'),\n"
        "                    0 if mode == 'capped' else start, rows)\n";
    ServerProcess store;
    std::string error;
    const int port = StartScriptedQueryPort(store, answer, error);
    ASSERT_NE(port, 0) << error;
    std::unique_ptr<TestArchiver> component = QueryingArchiver();
    // Set before Serve, as the component is handed over there.
    component->location.queryPort = port;
    Serve(std::move(component));

    struct Case {
        std::vector<std::string> parameters;
        int status;
        // In "capped" the second page says it starts at 0 where 2 was asked for, so it is not
        // joined and the list ends after two rows. In "fail" the first page arrives whole, and
        // still no partial list is given.
        std::vector<std::string> subjects;  // of a list answered
        std::string reason;                 // of one refused
    } cases[] = {
        {{"subj=pages", "count=5"}, 200, {"s&0", "s&1", "s&2", "s&3", "s&4"}, ""},
        {{"subj=pages", "count=100", "startfrom=1"}, 200, {"s&1", "s&2", "s&3", "s&4"}, ""},
        {{"subj=pages", "count=3", "startfrom=1"}, 200, {"s&1", "s&2", "s&3"}, ""},
        {{"subj=pages", "count=2"}, 200, {"s&0", "s&1"}, ""},
        {{"subj=capped", "count=5"}, 200, {"s&0", "s&1"}, ""},
        {{"subj=fail", "count=5"}, 500, {}, "Query failed: the archive store answered 503 Service Unavailable"},
        {{"subj=error", "count=5"}, 500, {}, "Query failed: the archive store answered 503 Service Unavailable"},
        {{"subj=empty"}, 500, {}, "Query failed: the archive store answered nothing"},
    };
    for (const Case& c : cases) {
        const std::string what = ::testing::PrintToString(c.parameters);
        const AdminAnswer list = Ask("EXPORTQUERYLIST", c.parameters);
        ASSERT_EQ(list.status, c.status) << what << list.body;
        // The body of a failed list is its reason in plain text, which would not parse as results.
        if (c.status != 200) {
            EXPECT_EQ(list.body, c.reason) << what;
            continue;
        }
        ArchiveResults results;
        ASSERT_TRUE(ParseArchiveResults(list.body, results)) << what << list.body;
        std::vector<std::string> subjects;
        for (const ArchiveResultRow& row : results.rows)
            subjects.push_back(row.Find("subject") ? *row.Find("subject") : "<none>");
        // Subjects are compared in order, so pages joined in the wrong order or overlapping fail
        // here.
        EXPECT_EQ(subjects, c.subjects) << what;
        // The total is the store's count of matches, so it stays 5 even where the list holds fewer
        // rows.
        EXPECT_EQ(results.total, 5) << what;
        // The joined list must count its own rows; the number of a single page is at most 2.
        EXPECT_EQ(ResultsAttribute(list.body, "number"), static_cast<int64_t>(c.subjects.size())) << what;
    }
}

TEST_F(ArchiverQueryVerbTest, StoreStatisticsAreRelayedUnlessAURLIsGiven)
{
    Serve(QueryingArchiver());
    const AdminAnswer statistics = Ask("GETARCHIVESTORESTATISTICS", {});
    EXPECT_EQ(statistics.status, 200);
    EXPECT_NE(statistics.body.find("<store"), std::string::npos) << statistics.body;
    // With a URL the verb succeeds with an empty body, and the store's statistics are not passed
    // on.
    const AdminAnswer withURL = Ask("getarchivestorestatistics", {"url=http://elsewhere/"});
    EXPECT_EQ(withURL.status, 200);
    EXPECT_EQ(withURL.body, "");
}

TEST_F(ArchiverQueryVerbTest, AFetchWaitingOnTheStoreHoldsUpNoOtherRequest)
{
    SilentPort silent;
    ASSERT_NE(silent.Port(), 0);
    std::unique_ptr<TestArchiver> component = QueryingArchiver();
    component->location.queryPort = silent.Port();
    Serve(std::move(component));

    // The thread writes this by reference, so it is declared before the thread and read only after
    // the join.
    AdminAnswer waited;
    std::thread asking([&] { waited = Ask("EXPORTGETEMAIL", {"ref=1"}); });
    const bool holding = silent.Hold();
    // The thread must be joined before the assertion can return: destroying a thread that is still
    // joinable ends the whole test program.
    if (!holding)
        asking.join();
    ASSERT_TRUE(holding);
    // The fetch waits on its worker; the server answers meanwhile.
    const auto began = std::chrono::steady_clock::now();
    // The URL makes this answer an empty one, as the test above shows, so it does not depend on
    // the silent store and can only be late if the waiting fetch blocks the server.
    const AdminAnswer other = Ask("GETARCHIVESTORESTATISTICS", {"url=elsewhere"});
    EXPECT_EQ(other.status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
    // Releasing the port ends the wait, and the fetch then fails as it does for any store that
    // gives no answer.
    silent.Release();
    asking.join();
    EXPECT_EQ(waited.status, 500);
    EXPECT_EQ(waited.body, "Archived message '1' was not read: no answer from the archive store");
}
