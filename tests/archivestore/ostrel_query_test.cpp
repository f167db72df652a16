// The query port over a small posted corpus: each criterion alone and with
// others gives the expected messages, total counts every match, restrict
// never reaches outside its addresses, and typed syntax is searched as text.
#include "ostrel_program.h"

#include "foundation/binstr.h"
#include "foundation/markup_escape.h"

#include <ctime>
#include <set>

namespace {

struct CorpusMessage {
    const char* sender;
    std::vector<const char*> recipients;  // envelope, Bcc included
    const char* subject;
    int daysAgo;
    size_t size;
};

const CorpusMessage kCorpus[] = {
    {"alice@a.org", {"bob@b.org"}, "Budget 2027", 1, 300},
    {"bob@b.org", {"alice@a.org", "carol@c.org"}, "Re: budget", 2, 2000},
    {"dave@d.org", {"eve@e.org", "boss@a.org"}, "secret 100%_match", 3, 300},
    {"alice@a.org", {"frank@f.org"}, "Old news", 30, 300},
    {"x@evil.org", {"y@evil.org"}, "NEAR( subject: OR ^", 1, 300},
};

std::string CorpusFile(const CorpusMessage& m, int64_t now)
{
    char date[64];
    time_t when = static_cast<time_t>(now - m.daysAgo * 86400LL);
    strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", gmtime(&when));
    std::string message = std::string("From: ") + m.sender + "\r\nTo: " + m.recipients[0] + "\r\nSubject: " +
                          m.subject + "\r\nDate: " + date + "\r\n\r\n";
    while (message.size() < m.size)
        message += "filler line of the body\r\n";
    std::string envelope = std::string("<twkml><sender>") + m.sender + "</sender>";
    for (const char* recipient : m.recipients)
        envelope += std::string("<rcptto>") + recipient + "</rcptto>";
    envelope += "</twkml>";
    char length[16];
    snprintf(length, sizeof length, "%10zu", message.size());
    return std::string("TWKML100EMAIL   ") + length + message + envelope;
}

// The values of attribute name in every <result> of body, in order.
std::vector<std::string> ResultValues(const std::string& body, const std::string& name)
{
    std::vector<std::string> values;
    for (size_t at = body.find("<result "); at != std::string::npos; at = body.find("<result ", at + 1)) {
        size_t end = body.find("/>", at);
        size_t value = body.find(" " + name + "=\"", at);
        if (value == std::string::npos || value > end)
            continue;
        value += name.size() + 3;
        values.push_back(body.substr(value, body.find('"', value) - value));
    }
    return values;
}

std::string TotalOf(const std::string& body)
{
    size_t at = body.find("total=\"");
    return at == std::string::npos ? "" : body.substr(at + 7, body.find('"', at + 7) - at - 7);
}

}  // namespace

TEST_F(OstrelProgram, QueriesFindExactlyWhatTheirCriteriaSay)
{
    Prepare();
    Launch();
    const int64_t now = time(nullptr);
    std::string queue = std::filesystem::canonical(folder.Path("archive/queue")).string();
    std::vector<std::string> paths;
    for (size_t i = 0; i < std::size(kCorpus); ++i) {
        folder.Write("archive/queue/q" + std::to_string(i) + ".twml", CorpusFile(kCorpus[i], now));
        paths.push_back(queue + "/q" + std::to_string(i) + ".twml");
    }
    ASSERT_EQ(AddLocal(paths).status, 200);
    AwaitEmptyQueue();

    const std::string lo = std::to_string(now - 60 * 3600), hi = std::to_string(now - 12 * 3600);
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
    };
    for (const Case& c : cases) {
        HttpAnswer answer = HttpGet(queryPort, "/?action=query&flags=255&index=eml&sort=&batchstart=0" + c.params);
        ASSERT_EQ(answer.status, 200) << c.params << "\n" << answer.body;
        std::set<std::string> subjects;
        for (const std::string& subject : ResultValues(answer.body, "subject"))
            subjects.insert(subject);
        std::set<std::string> expected;
        for (int i : c.expected) {
            CStr escaped;
            escaped.AppendEscaped(static_cast<int32_t>(strlen(kCorpus[i].subject)), kCorpus[i].subject, kEscapeXml);
            expected.insert(escaped.data);
        }
        EXPECT_EQ(subjects, expected) << c.params;
        EXPECT_EQ(TotalOf(answer.body), std::to_string(c.expected.size())) << c.params;
    }

    // Pages and sorts.
    HttpAnswer page = HttpGet(queryPort, "/?action=query&index=eml&sort=-date&batchstart=1&batchlength=2");
    EXPECT_EQ(TotalOf(page.body), "4");
    EXPECT_EQ(ResultValues(page.body, "ref").size(), 2u);
    HttpAnswer bySize = HttpGet(queryPort, "/?action=query&index=eml&sort=-size&restrict=@a.org");
    std::vector<std::string> sizes = ResultValues(bySize.body, "size");
    ASSERT_EQ(sizes.size(), 4u);
    EXPECT_GT(std::stoll(sizes[0]), std::stoll(sizes[3]));
    HttpAnswer bySubject = HttpGet(queryPort, "/?action=query&index=eml&sort=subject&restrict=@a.org");
    EXPECT_EQ(ResultValues(bySubject.body, "subject"),
              (std::vector<std::string>{"Budget 2027", "Old news", "Re: budget", "secret 100%_match"}));

    for (const char* bad : {"&date=abc", "&date=1-", "&size=-5-6", "&sort=bogus", "&batchstart=-1",
                            "&batchlength=1x", "&content=word", "&index=pdf"})
        EXPECT_EQ(HttpGet(queryPort, std::string("/?action=query") + bad).status, 400) << bad;
}
