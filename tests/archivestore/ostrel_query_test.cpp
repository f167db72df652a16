// The query port over a small posted corpus: each criterion alone and with
// others gives the expected messages, total counts every match, restrict
// never reaches outside its addresses, and typed syntax is searched as text;
// the attachment search over posted records; and an index made again from
// the packs answers every query the same.
#include "ostrel_program.h"

#include "foundation/text/binstr.h"
#include "foundation/text/markup_escape.h"
#include "tests/support/query_encoded.h"

#include <ctime>
#include <set>

namespace {

// Posts a fixed set of messages and attachment records to a running ostrel and checks the query
// port's answers against tables that name the expected rows or uids. CorpusFile turns a table row
// into a queue file, the files are added by path, and the queries start after AwaitEmptyQueue.
// ResultValues then picks attribute values out of an answer by plain text search. Both tests keep
// the answers to their case table, stop the program, delete the index folder and start again, and
// then demand the same bytes for the same queries.
struct CorpusMessage {
    const char* sender;
    std::vector<const char*> recipients;  // envelope, Bcc included
    const char* subject;
    // Age counted back from the test's own clock reading, so the date windows, taken from the same
    // reading, fit on whatever day the test runs.
    int daysAgo;
    // Least length before an attachment part is added. Padding goes in lines of 25 bytes, so a
    // padded message ends at most 24 bytes above this figure.
    size_t size;
    const char* body = "";
    const char* attachment = nullptr;  // file name of an attached part
};

// The case table names these rows by index, so a row put in the middle shifts the expectations,
// and a new row can change the totals of several cases. The word budget stands in the subjects of
// rows 0 and 1 but in the body of row 3, which separates a subject search from a content search.
const CorpusMessage kCorpus[] = {
    {"alice@a.org", {"bob@b.org"}, "Budget 2027", 1, 300},
    {"bob@b.org", {"alice@a.org", "carol@c.org"}, "Re: budget", 2, 2000, "see the quarterly numbers", "forecast.xlsx"},
    {"dave@d.org", {"eve@e.org", "boss@a.org"}, "secret 100%_match", 3, 300, "launch plans with news"},
    {"alice@a.org", {"frank@f.org"}, "Old news", 30, 300, "the budget is late"},
    {"x@evil.org", {"y@evil.org"}, "NEAR( subject: OR ^", 1, 300},
    // A recipient too short for the trigram table, matched whole.
    {"z@q.org", {"ab", "y@evil.org"}, "short recipient", 40, 300},
};

std::string CorpusFile(const CorpusMessage& m, int64_t now)
{
    char date[64];
    time_t when = static_cast<time_t>(now - m.daysAgo * 86400LL);
    // gmtime gives UTC, which is what the literal +0000 claims. A local time here would shift the
    // dates by the zone's offset and could move a message across the edge of a date window.
    strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", gmtime(&when));
    std::string message = std::string("From: ") + m.sender + "\r\nTo: " + m.recipients[0] + "\r\nSubject: " +
                          m.subject + "\r\nDate: " + date + "\r\n";
    // With an attachment the body becomes the first part of a multipart message. That part has no
    // headers of its own, which MIME reads as plain text, so the body and its filler are still
    // found as words.
    if (m.attachment)
        message += "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n\r\n";
    else
        message += "\r\n";
    message += std::string(m.body) + "\r\n";
    // The corpus messages are all shorter than their size at this point, so each of them gets the
    // word filler. The cases that combine content=filler with restrict rely on that.
    while (message.size() < m.size)
        message += "filler line of the body\r\n";
    // The attached data holds no words to search, so the case content=forecast can find row 1 only
    // by the file name given here.
    if (m.attachment)
        message += std::string("--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
                               "filename=\"") +
                   m.attachment + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\nAAECAw==\r\n--b--\r\n";
    // Addresses go into the markup as they are, so a corpus row must not use an address with a
    // character such as & or <.
    std::string envelope = std::string("<twkml><sender>") + m.sender + "</sender>";
    for (const char* recipient : m.recipients)
        envelope += std::string("<rcptto>") + recipient + "</rcptto>";
    envelope += "</twkml>";
    char length[16];
    // The length is taken once the message is complete, attachment included and envelope not. It
    // is padded on the left to ten characters: 2012 becomes six spaces and 2012.
    snprintf(length, sizeof length, "%10zu", message.size());
    return std::string("TWKML100EMAIL   ") + length + message + envelope;
}

// The values of attribute name in every <element> of body, in order.
std::vector<std::string> ResultValues(const std::string& body, const std::string& name,
                                      const std::string& element = "result")
{
    std::vector<std::string> values;
    // The space after the element's name keeps out longer names with the same beginning: a search
    // for result does not stop at an element called results.
    const std::string open = "<" + element + " ";
    for (size_t at = body.find(open); at != std::string::npos; at = body.find(open, at + 1)) {
        size_t end = body.find("/>", at);
        // The leading space makes the attribute's whole name count. The search may run on into a
        // later element when this one lacks the attribute, and the comparison with end then skips
        // it.
        size_t value = body.find(" " + name + "=\"", at);
        if (value == std::string::npos || value > end)
            continue;
        // Steps over the space, the name, the equals sign and the quote: for ref that is 3 + 3 = 6
        // characters. The value is returned as it stands in the answer, still escaped.
        value += name.size() + 3;
        values.push_back(body.substr(value, body.find('"', value) - value));
    }
    return values;
}

}  // namespace

// Runs one table of criteria against the corpus, then looks at ranking, paging, sorting and
// malformed values, and last repeats the whole table on a rebuilt index.
TEST_F(OstrelProgram, QueriesFindExactlyWhatTheirCriteriaSay)
{
    // No case below matches more than four messages.
    Prepare("[QueryServer]\nMaxBatch=4\n");
    Launch();
    const int64_t now = time(nullptr);
    // canonical throws for a path that does not exist, so this has to follow the steps that make
    // the queue folder.
    std::string queue = std::filesystem::canonical(folder.Path("archive/queue")).string();
    std::vector<std::string> paths;
    for (size_t i = 0; i < std::size(kCorpus); ++i) {
        folder.Write("archive/queue/q" + std::to_string(i) + ".twml", CorpusFile(kCorpus[i], now));
        paths.push_back(queue + "/q" + std::to_string(i) + ".twml");
    }
    ASSERT_EQ(AddLocal(paths).status, 200);
    AwaitEmptyQueue();

    // The window reaches from 60 to 12 hours back. It holds the messages of 1 and 2 days, rows 0,
    // 1 and 4, and leaves out row 2, which is 72 hours old.
    const std::string lo = std::to_string(now - 60 * 3600), hi = std::to_string(now - 12 * 3600);
    // With no criterion the rows of 30 and 40 days are not expected, while sndr=alice does reach
    // back to row 3. %25 is a typed percent sign and must find row 2 alone; taken as a wildcard it
    // would match all rows. rcpt=ab finds the recipient that is exactly ab, but the single letter
    // a finds nothing, though many addresses contain it. A date range means the same with its ends
    // swapped.
    struct Case {
        std::string params;
        std::set<int> expected;  // indexes into the corpus
    } cases[] = {
        {"", {0, 1, 2, 4}},
        {"&subject=budget", {0, 1}},
        {"&subject=100%25_", {2}},
        {"&subject=%25", {2}},
        {"&subject=NEAR(", {4}},
        {"&subject=subject%3A+OR", {4}},
        {"&subject=%5E", {4}},
        {"&sndr=alice", {0, 3}},
        {"&rcpt=carol", {1}},
        {"&rcpt=boss", {2}},
        {"&rcpt=ab", {5}},
        {"&rcpt=a", {}},
        {"&rcpt=evil", {4, 5}},
        {"&restrict=alice@a.org", {0, 1, 3}},
        {"&restrict=boss%40a.org", {2}},
        {"&restrict=@a.org", {0, 1, 2, 3}},
        {"&restrict=carol@c.org,frank@f.org", {1, 3}},
        {"&restrict=alice@a.org&subject=budget", {0, 1}},
        {"&restrict=nobody@z.org", {}},
        {"&restrict=%25", {}},
        {"&date=" + lo + "-" + hi, {0, 1, 4}},
        {"&date=" + hi + "-" + lo, {0, 1, 4}},
        {"&size=1000-5000", {1}},
        {"&size=1000-5000&restrict=dave@d.org", {}},
        {"&content=budget", {0, 1, 3}},
        {"&content=quarterly", {1}},
        {"&content=forecast", {1}},
        {"&content=launch+plans", {2}},
        {"&content=%22plans+launch%22", {}},
        {"&content=%22launch+plans%22", {2}},
        {"&content=budg*", {0, 1, 3}},
        {"&content=NEAR(", {4}},
        {"&content=OR", {4}},
        {"&content=%5E", {4}},
        {"&content=budget&restrict=frank@f.org", {3}},
        {"&content=budget&restrict=boss@a.org", {}},
        {"&content=filler&restrict=boss@a.org", {2}},
        {"&content=filler&restrict=eve@e.org,@f.org", {2, 3}},
        {"&content=budget&date=" + lo + "-" + hi, {0, 1}},
        {"&content=budget&sndr=alice", {0, 3}},
        {"&content=budget&rcpt=carol", {1}},
        {"&subject=budget&content=quarterly", {1}},
    };
    std::vector<std::string> answers;
    for (const Case& c : cases) {
        HttpAnswer answer = HttpGet(queryPort, "/?action=query&flags=255&index=eml&sort=&batchstart=0" + c.params);
        ASSERT_EQ(answer.status, 200) << c.params << "\n" << answer.body;
        // The table says which messages match, not in which order, so sets are compared. No two
        // corpus subjects are alike, so a subject stands for one row.
        std::set<std::string> subjects;
        for (const std::string& subject : ResultValues(answer.body, "subject"))
            subjects.insert(subject);
        std::set<std::string> expected;
        for (int i : c.expected) {
            CStr escaped;
            // ResultValues leaves values escaped, so the expected subject has to be escaped the
            // same way before the two are compared.
            escaped.AppendEscaped(static_cast<int32_t>(strlen(kCorpus[i].subject)), kCorpus[i].subject, kEscapeXml);
            expected.insert(escaped.data);
        }
        EXPECT_EQ(subjects, expected) << c.params;
        EXPECT_EQ(TotalOf(answer.body), std::to_string(c.expected.size())) << c.params;
        answers.push_back(answer.body);
    }

    // Ranked: a word of the subject weighs more than one of the body; the
    // attachments are counted.
    HttpAnswer ranked = HttpGet(queryPort, "/?action=query&index=eml&sort=weight&content=news");
    // Old news is 30 days old and the body match 3 days, so an order by date would come out the
    // other way round and fail here.
    EXPECT_EQ(ResultValues(ranked.body, "subject"), (std::vector<std::string>{"Old news", "secret 100%_match"}))
        << ranked.body;
    HttpAnswer worst = HttpGet(queryPort, "/?action=query&index=eml&sort=-weight&content=news");
    EXPECT_EQ(ResultValues(worst.body, "subject"), (std::vector<std::string>{"secret 100%_match", "Old news"}));
    HttpAnswer attached = HttpGet(queryPort, "/?action=query&index=eml&restrict=carol@c.org");
    EXPECT_EQ(ResultValues(attached.body, "attach"), (std::vector<std::string>{"1"}));

    // Pages and sorts.
    HttpAnswer page = HttpGet(queryPort, "/?action=query&index=eml&sort=-date&batchstart=1&batchlength=2");
    EXPECT_EQ(TotalOf(page.body), "4");
    EXPECT_EQ(ResultValues(page.body, "ref").size(), 2u);
    // A longer page than the configured most is cut to it.
    HttpAnswer everything =
        HttpGet(queryPort, "/?action=query&index=eml&batchlength=10&date=0-" + std::to_string(now + 86400));
    // The range from 0 to tomorrow takes in the old rows too, so all six count. Ten are asked for,
    // and MaxBatch=4 limits the page but not the total.
    EXPECT_EQ(TotalOf(everything.body), "6");
    EXPECT_EQ(ResultValues(everything.body, "ref").size(), 4u) << everything.body;
    HttpAnswer bySize = HttpGet(queryPort, "/?action=query&index=eml&sort=-size&restrict=@a.org");
    std::vector<std::string> sizes = ResultValues(bySize.body, "size");
    ASSERT_EQ(sizes.size(), 4u);
    // Row 1 has at least 2000 bytes and the other three little more than 300, so just the two ends
    // of the order are sure to differ clearly.
    EXPECT_GT(std::stoll(sizes[0]), std::stoll(sizes[3]));
    HttpAnswer bySubject = HttpGet(queryPort, "/?action=query&index=eml&sort=subject&restrict=@a.org");
    EXPECT_EQ(ResultValues(bySubject.body, "subject"),
              (std::vector<std::string>{"Budget 2027", "Old news", "Re: budget", "secret 100%_match"}));

    // An unknown key sorts newest first, as no key does, and says so.
    const std::string newest = HttpGet(queryPort, "/?action=query&index=eml&sort=-date&restrict=@a.org").body;
    // Shows first that the two directions give different answers. Were they equal, the comparisons
    // below would pass whatever order an unknown key gave.
    EXPECT_NE(newest, HttpGet(queryPort, "/?action=query&index=eml&sort=date&restrict=@a.org").body);
    // Near misses of real keys: dat is a shortened one, weight2 a longer one, DATE differs in
    // case, and a lone minus sign has no key behind it.
    for (const char* unknown : {"bogus", "-bogus", "dat", "-", "DATE", "weight2"}) {
        HttpAnswer answer =
            HttpGet(queryPort, std::string("/?action=query&index=eml&restrict=@a.org&sort=") + unknown);
        EXPECT_EQ(answer.status, 200) << unknown;
        EXPECT_EQ(answer.body, newest) << unknown;
    }

    // Unlike an unknown sort key, a value that does not parse or an unknown index fails the whole
    // request with 400.
    for (const char* bad : {"&date=abc", "&date=1-", "&size=-5-6", "&batchstart=-1",
                            "&batchlength=1x", "&index=pdf"})
        EXPECT_EQ(HttpGet(queryPort, std::string("/?action=query") + bad).status, 400) << bad;

    // An index made again from the packs alone answers the same.
    ASSERT_EQ(Stop(), 0);
    std::filesystem::remove_all(folder.Path("archive/index"));
    // Runs while the program is stopped and the index folder is gone. The attachment test below
    // leaves this step out and counts on Launch alone.
    Rebuild();
    Launch();
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(HttpGet(queryPort, "/?action=query&flags=255&index=eml&sort=&batchstart=0" + cases[i].params).body,
                  answers[i])
            << cases[i].params;
}

// Posts attachment records as xml files and queries them by path expressions. The files hold two
// records, one and none, and the first is posted twice.
TEST_F(OstrelProgram, AttachmentSearchFindsRecordsByEveryCondition)
{
    Prepare();
    Launch();
    std::filesystem::create_directories(folder.Path("temp/attachxml"));
    const std::string files[] = {
        "<file sbj=\"Annual report 2026\" sndr=\"alice@a.org\" from=\"alice@a.org\" disp=\"Alice\" sent=\"1700000000\" "
        "rcpt=\"bob@b.org,carol@c.org\" uid=\"u1\" ctype=\"application/pdf\" ext=\"pdf\" flags=\"1\" mod=\"1700000100\" "
        "name=\"annual-report.pdf\" path=\"s/u1\" size=\"20000\" cmp=\"1\"></file>"
        "<file sbj=\"Annual report 2026\" sndr=\"alice@a.org\" rcpt=\"bob@b.org,carol@c.org\" uid=\"u2\" ctype=\"image/png\" "
        "ext=\"png\" flags=\"0\" mod=\"1700000150\" name=\"chart.png\" path=\"s/u2\" size=\"5000\" cmp=\"0\"></file>",
        "<file sbj=\"Menu &amp; <specials> for 'Friday'\" sndr=\"dave@d.org\" rcpt=\"eve@e.org\" uid=\"u3\" "
        "ctype=\"text/plain\" ext=\"txt\" mod=\"1800000000\" name=\"menu.txt\" size=\"100\"></file>",
        "no records in here",
    };
    // The folder is made by the test itself a few lines up, because canonical needs it to exist.
    std::string input = std::filesystem::canonical(folder.Path("temp/attachxml")).string();
    std::vector<std::string> paths;
    for (size_t i = 0; i < std::size(files); ++i) {
        folder.Write("temp/attachxml/a" + std::to_string(i) + ".xml", files[i]);
        paths.push_back(input + "/a" + std::to_string(i) + ".xml");
    }
    // The first file again under another name adds nothing.
    folder.Write("temp/attachxml/again.xml", files[0]);
    paths.push_back(input + "/again.xml");
    ASSERT_EQ(AddLocal(paths, "xml").status, 200);
    AwaitEmptyQueue();
    std::string statistics = HttpGet(indexPort, "/?action=statisticsget").body;
    // The four files give 2 + 1 + 0 + 0 records: the one without records adds none, and neither
    // does the copy of the first.
    EXPECT_NE(statistics.find(" records=\"3\""), std::string::npos) << statistics;
    bool quarantined = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path("archive/quarantine")))
        quarantined = quarantined || entry.path().extension() == ".xml";
    EXPECT_TRUE(quarantined) << "the file without records is kept aside";

    // The queries sort by -date, which goes by mod: u3 (1800000000), then u2 (1700000150), then u1
    // (1700000100). Words separated by a comma must all occur, in whatever order, while words in
    // quotes must follow each other, so "report annual" finds nothing.
    struct Case {
        std::string path;
        std::vector<std::string> uids;  // in the answer's order
    } cases[] = {
        {"/file/@sbj ftcontains {annual,report}", {"u2", "u1"}},
        {"/file/@name ftcontains {chart}", {"u2"}},
        {"/file/@name ftcontains {\"annual report\"}", {"u1"}},
        {"/file/@name ftcontains {\"report annual\"}", {}},
        {"/file/@ctype=application/pdf", {"u1"}},
        {"/file/@ctype=APPLICATION/PDF", {"u1"}},
        {"/file/@ext=txt", {"u3"}},
        {"/file/@mod=1700000000-1700000120", {"u1"}},
        {"/file/@mod=1800000000-1700000000", {"u3", "u2", "u1"}},
        {"/file/@size=1000-30000", {"u2", "u1"}},
        {"/file/@rcpt=carol", {"u2", "u1"}},
        {"/file/@rcpt=eve@e.org", {"u3"}},
        {"/file/@sndr=dave", {"u3"}},
        {"/file/@sbj ftcontains {specials}", {"u3"}},
        {"/file/@sbj ftcontains {friday,menu}", {"u3"}},
        {"/file/@sbj ftcontains {annual} and /file/@ext=png", {"u2"}},
        {"/file/@sbj ftcontains {annual} and /file/@size=10000-30000 and /file/@rcpt=bob", {"u1"}},
        {"/file/@sbj ftcontains {NEAR(annual}", {}},
    };
    std::vector<std::string> answers;
    for (const Case& c : cases) {
        HttpAnswer answer = HttpGet(queryPort, "/?action=xpath&flags=255&index=xml&fmt=xpath&sort=-date&batchstart=0&path=" +
                                                   QueryEncoded("[" + c.path + "]"));
        ASSERT_EQ(answer.status, 200) << c.path << "\n" << answer.body;
        EXPECT_EQ(ResultValues(answer.body, "uid", "file"), c.uids) << c.path << "\n" << answer.body;
        EXPECT_EQ(TotalOf(answer.body), std::to_string(c.uids.size())) << c.path;
        answers.push_back(answer.body);
    }
    // Records come back with their attributes, decoded and escaped again.
    HttpAnswer menu = HttpGet(queryPort, "/?action=xpath&index=xml&fmt=xpath&path=" + QueryEncoded("[/file/@ext=txt]"));
    // The record was posted with &amp; beside a bare < and a bare apostrophe. All of them come
    // back in escaped form.
    EXPECT_NE(menu.body.find(" sbj=\"Menu &amp; &lt;specials&gt; for &apos;Friday&apos;\""), std::string::npos)
        << menu.body;
    EXPECT_EQ(ResultValues(menu.body, "ref", "file").size(), 1u);
    // Paging and the default order, best first.
    HttpAnswer page = HttpGet(queryPort, "/?action=xpath&index=xml&fmt=xpath&sort=weight&batchstart=1&batchlength=1&path=" +
                                             QueryEncoded("[/file/@mod=0-1900000000]"));
    EXPECT_EQ(TotalOf(page.body), "3");
    // u2 is the middle record by date, so a page of one that starts at 1 holds it.
    EXPECT_EQ(ResultValues(page.body, "uid", "file"), (std::vector<std::string>{"u2"}));

    // A condition on uid, the word or, an empty path, a range with a letter in it and ftcontains
    // without braces are each answered with 400.
    for (const char* bad : {"[/file/@uid=u1]", "[/file/@ext=pdf or /file/@ext=doc]", "",
                                   "[/file/@size=1-x]", "[/file/@sbj ftcontains annual]"})
        EXPECT_EQ(HttpGet(queryPort, "/?action=xpath&index=xml&path=" + QueryEncoded(bad)).status, 400) << bad;
    EXPECT_EQ(HttpGet(queryPort, "/?action=xpath&index=eml&path=" + QueryEncoded("[/file/@ext=txt]")).status, 400);
    // This range takes in all three records, so a difference in order would show in the answer.
    const std::string byDate = "&path=" + QueryEncoded("[/file/@mod=0-1900000000]");
    HttpAnswer unknownSort = HttpGet(queryPort, "/?action=xpath&index=xml&sort=bogus" + byDate);
    EXPECT_EQ(unknownSort.status, 200);
    EXPECT_EQ(unknownSort.body, HttpGet(queryPort, "/?action=xpath&index=xml&sort=-date" + byDate).body)
        << "an unknown key sorts newest first";

    // The records are indexed again from the packs after the index is lost.
    ASSERT_EQ(Stop(), 0);
    std::filesystem::remove_all(folder.Path("archive/index"));
    // Nothing waits between Launch and the queries, so the records must be searchable again by the
    // time it returns.
    Launch();
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(HttpGet(queryPort, "/?action=xpath&flags=255&index=xml&fmt=xpath&sort=-date&batchstart=0&path=" +
                                         QueryEncoded("[" + cases[i].path + "]"))
                      .body,
                  answers[i])
            << cases[i].path;
}
