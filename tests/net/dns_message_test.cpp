// DNS messages built and read without a network: query encoding, name
// decoding with hostile compression pointers, answers of every kind from
// hand-made replies, and the test that a reply answers its query.
#include "net/dns_answer.h"
#include "net/dns_mx_hosts.h"
#include "net/dns_query.h"
#include "net/dns_reader.h"
#include "net/dns_result.h"
#include "net/dns_wire.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>
#include <string>

namespace {

// Checks the DNS message code on byte strings held in memory. The small builders below lay out the
// wire format by hand, numbers high byte first, and a test joins their results in the order
// header, question, records. That order matters, because Record names its owner by a pointer to
// offset 12, where the question has to start. The table tests run their rows through one loop,
// with SCOPED_TRACE naming the row that failed.
std::string Bytes16(int value)
{
    return {static_cast<char>(value >> 8), static_cast<char>(value & 0xff)};
}

// A reply header: ID 0x1234, QR and RA set, the reply code and counts.
std::string Header(int code, int questions, int answers, int authority = 0)
{
    // The code is ORed into the byte that also carries RA, so it has to fit the low four bits:
    // code 3 gives 0x83.
    return Bytes16(0x1234) + std::string("\x81") + static_cast<char>(0x80 | code) + Bytes16(questions) +
           Bytes16(answers) + Bytes16(authority) + Bytes16(0);
}

// Each label is written as a length byte and its text, so "a.b" becomes 1 a 1 b 0. An empty name
// gives the lone zero byte of the root, and a final dot adds nothing. Lengths are not checked:
// callers keep labels within 63 bytes and leave no empty one in the middle.
std::string Name(const std::string& dotted)
{
    std::string out;
    size_t start = 0;
    while (start < dotted.size()) {
        size_t dot = dotted.find('.', start);
        // Without another dot, dot is npos and the count is far too large; substr cuts it at the
        // end of the string, which yields the last label.
        std::string label = dotted.substr(start, dot - start);
        out += static_cast<char>(label.size()) + label;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return out + std::string(1, '\0');
}

// Writes the name, the type and class 1 (IN). Directly after a header the name lands at offset 12,
// where the pointers expect it.
std::string Question(const std::string& dotted, int type)
{
    return Name(dotted) + Bytes16(type) + Bytes16(1);
}

// A record owned by the question's name (pointer to offset 12).
std::string Record(int type, uint32_t ttl, const std::string& data)
{
    // The TTL goes out in two halves because Bytes16 keeps only the low 16 bits of its value:
    // 70000 becomes 1 and 4464.
    return "\xc0\x0c" + Bytes16(type) + Bytes16(1) + Bytes16(static_cast<int>(ttl >> 16)) +
           Bytes16(static_cast<int>(ttl & 0xffff)) + Bytes16(static_cast<int>(data.size())) + data;
}

// Builds TXT record data with a length byte before each string, so "ab" and "c" give 2 a b 1 c. A
// string may have at most 255 bytes, and an empty one leaves a lone zero byte.
std::string Txt(std::initializer_list<std::string> strings)
{
    std::string out;
    for (const std::string& s : strings)
        out += static_cast<char>(s.size()) + s;
    return out;
}

int Parse(int kind, const std::string& reply, std::string& text, uint32_t* ttl)
{
    // The marker shows whether the parser touched its output: rows that fail on the reply code or
    // for lack of answers expect it to survive.
    CStr out("unchanged");
    int rc = ParseDNSAnswer(kind, reinterpret_cast<const unsigned char*>(reply.data()),
                            static_cast<int32_t>(reply.size()), out, ttl);
    text.assign(out.data ? out.data : "", out.length);
    return rc;
}

// With escapes on, a backslash takes the next character literally or, before three digits, a
// decimal byte value: \065\066 gives AB, while \12 before a dot and \256 are refused. Empty labels
// are dropped, so ..a..b. encodes as a.b.
TEST(DnsQuery, NamesAreEncodedAsLabelsOrRefused)
{
    struct Case {
        std::string name;
        int escapes;
        int result;
        std::string wire;
    } const cases[] = {
        {"mail.example.test", 0, 0, Name("mail.example.test")},
        {"..a..b.", 0, 0, Name("a.b")},
        {"", 0, 0, std::string(1, '\0')},
        {std::string(63, 'x'), 0, 0, Name(std::string(63, 'x'))},
        {std::string(64, 'x'), 0, -1, ""},
        {"a\\.b.test", 1, 0, std::string("\3a.b\4test", 9) + std::string(1, '\0')},
        {"\\065\\066.test", 1, 0, Name("AB.test")},
        {"a\\12.test", 1, -1, ""},
        {"a\\256.test", 1, -1, ""},
        {"trailing\\", 1, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char buffer[kDnsQueryBufferSize];
        int32_t length = 0;
        ASSERT_EQ(BuildDNSQuery(buffer, 0, kDnsTypeMX, c.name.c_str(), &length, 1, c.escapes), c.result);
        if (c.result != 0)
            continue;
        std::string query(reinterpret_cast<char*>(buffer), length);
        // Sixteen bytes are not part of the name: 12 of header and 4 of type and class. For a.b
        // the query has 21 bytes and 5 are compared.
        EXPECT_EQ(query.substr(12, query.size() - 16), c.wire);
        // Skips the ID, which changes from query to query, and expects the flags 0x0100 (recursion
        // desired), one question and no records.
        EXPECT_EQ(query.substr(2, 10), std::string("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
        EXPECT_EQ(query.substr(query.size() - 4), Bytes16(kDnsTypeMX) + Bytes16(1));
    }
    // 128 labels of 1 byte make a name of 257 bytes: too long.
    std::string longName;
    for (int i = 0; i < 128; ++i)
        longName += "a.";
    unsigned char buffer[kDnsQueryBufferSize];
    int32_t length = 0;
    // Each label takes two bytes and the final zero one, so 127 labels would come to 255, the
    // longest name the protocol allows.
    EXPECT_EQ(BuildDNSQuery(buffer, 0, kDnsTypeA, longName.c_str(), &length, 0), -1);
    EXPECT_EQ(BuildDNSQuery(buffer, 0, kDnsTypeA, nullptr, &length, 0), -1);
    ASSERT_EQ(BuildDNSQuery(buffer, 0, kDnsTypeA, "a.test", &length, 0), 0);
    EXPECT_EQ(buffer[2], 0) << "no recursion desired";
}

TEST(DnsQuery, EveryQueryHasAFreshId)
{
    std::set<int> ids;
    for (int i = 0; i < 64; ++i) {
        unsigned char buffer[kDnsQueryBufferSize];
        int32_t length = 0;
        ASSERT_EQ(BuildDNSQuery(buffer, 0, kDnsTypeA, "a.test", &length, 1), 0);
        ids.insert(buffer[0] << 8 | buffer[1]);
    }
    // Up to seven repeats among the 64 are tolerated, since random 16-bit IDs may collide now and
    // then; a constant ID would leave a set of 1.
    EXPECT_GT(ids.size(), 56u) << "a fixed or thread-derived ID is easy to forge";
}

// A pointer has to lead backwards, and a label may hold neither a zero byte nor a dot, as the
// dotted text could not show where such a label ends. The row with 0x41 has 65 bytes behind it, so
// it is refused for its top bits and not for lack of data.
TEST(DnsReader, HostileNamesAreRefused)
{
    // The header puts the first name at offset 12. In the loop row x takes 12 to 14 and y with its
    // pointer 15 to 18; decoding starts at 19, goes to 15, and the pointer there (0x13) leads to
    // 19 again.
    const std::string head = Header(0, 0, 0);
    struct Case {
        const char* what;
        std::string message;
        int32_t at;
        int result;
        // Expected text, with a dot after each label, so the root is empty rather than a single
        // dot.
        std::string name;
    } const cases[] = {
        {"plain", head + Name("a.test"), 12, 0, "a.test."},
        {"root", head + std::string(1, '\0'), 12, 0, ""},
        {"pointer back", head + Name("a.test") + "\3www\xc0\x0c", 20, 0, "www.a.test."},
        {"pointer to itself", head + "\xc0\x0c", 12, -1, ""},
        {"pointer forward", head + "\xc0\x0e" + Name("a"), 12, -1, ""},
        {"two pointers in a loop", head + Name("x") + "\1y\xc0\x13" + "\xc0\x0f", 19, -1, ""},
        {"two pointers back", head + Name("x") + "\1y\xc0\x0c" + "\xc0\x0f", 19, 0, "y.x."},
        {"pointer past the end", head + "\1a\xc0\xff", 12, -1, ""},
        {"half a pointer", head + "\1a\xc0", 12, -1, ""},
        {"label past the end", head + "\5ab", 12, -1, ""},
        {"no final zero", head + "\1a", 12, -1, ""},
        {"reserved label kind", head + "\x41" + std::string(65, 'a') + std::string(1, '\0'), 12, -1, ""},
        {"zero byte inside a label", head + std::string("\2a\0\0", 4), 12, -1, ""},
        {"dot inside a label", head + std::string("\3a.b\0", 5), 12, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDNSReader reader(reinterpret_cast<const unsigned char*>(c.message.data()),
                          static_cast<int32_t>(c.message.size()));
        CStr name;
        int32_t next = 0;
        ASSERT_EQ(reader.DecodeName(c.at, name, &next), c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::string(name.data ? name.data : "", name.length), c.name);
        }
    }
    // A chain of pointers that adds a label each time grows past 255 bytes.
    std::string chain = head + std::string(1, '\0');
    int32_t previous = 12;
    for (int i = 0; i < 70; ++i) {
        int32_t here = static_cast<int32_t>(chain.size());
        // The two top bits mark a pointer and the other 14 hold the offset, at most 421 here. The
        // pointers all lead back, so nothing but the length limit can refuse this chain: 70 links
        // of 4 bytes and the final zero make 281.
        chain += "\3abc" + Bytes16(0xc000 | previous);
        previous = here;
    }
    CDNSReader reader(reinterpret_cast<const unsigned char*>(chain.data()), static_cast<int32_t>(chain.size()));
    CStr name;
    int32_t next = 0;
    EXPECT_EQ(reader.DecodeName(previous, name, &next), -1);
}

// The parser takes the records that fit the kind and reports their smallest TTL; a skipped record
// does not lower it, as the CNAME with 100 beside the MX with 600 shows. An SPF version is looked
// for at the start of the joined strings and has to be a whole word, which rules out v=spf10 and
// the record that begins with google-site.
TEST(DnsAnswer, EachKindTakesItsRecords)
{
    const std::string q = Question("a.test", kDnsTypeMX);
    const std::string mx10 = Record(kDnsTypeMX, 600, Bytes16(10) + Name("mx1.a.test"));
    // The host ends in a pointer to offset 12, so it reads mx2.a.test only in a reply that carries
    // this question.
    const std::string mx20 = Record(kDnsTypeMX, 300, Bytes16(20) + "\3mx2\xc0\x0c");
    const std::string cname = Record(kDnsTypeCNAME, 100, Name("b.test"));
    const std::string a1 = Record(kDnsTypeA, 700, std::string("\x7f\0\0\x01", 4));
    const std::string a2 = Record(kDnsTypeA, 500, std::string("\x0a\x01\x02\x03", 4));
    struct Case {
        const char* what;
        int kind;
        std::string reply;
        int result;
        std::string text;
        uint32_t ttl;
    } const cases[] = {
        {"MX in answer order", kDnsKindMX, Header(0, 1, 2) + q + mx20 + mx10, 0, "20:mx2.a.test.,10:mx1.a.test.", 300},
        {"CNAME first leaves a comma", kDnsKindMX, Header(0, 1, 2) + q + cname + mx10, 0, ",10:mx1.a.test.", 600},
        {"A joined by commas", kDnsKindA, Header(0, 1, 2) + q + a1 + a2, 0, "127.0.0.1,10.1.2.3", 500},
        {"A of the wrong size", kDnsKindA, Header(0, 1, 1) + q + Record(kDnsTypeA, 1, "\1\2\3"), kDnsBadResponse, "", 0},
        {"records of other kinds skipped", kDnsKindA, Header(0, 1, 2) + q + mx10 + a1, 0, "127.0.0.1", 700},
        {"AAAA in their shortest text", kDnsKindAAAA,
         Header(0, 1, 3) + q + a1 + Record(kDnsTypeAAAA, 80, std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x01") +
             Record(kDnsTypeAAAA, 90, std::string(10, '\0') + std::string("\xff\xff\x7f\0\0\x01", 6)),
         0, "2001:db8::1,::ffff:127.0.0.1", 80},
        {"AAAA of the wrong size", kDnsKindAAAA, Header(0, 1, 1) + q + Record(kDnsTypeAAAA, 1, std::string(15, '\1')),
         kDnsBadResponse, "", 0},
        // A policy may come in several strings, joined as one; records
        // that are no policy are passed over; two policies are an error.
        {"SPF policy in two strings", kDnsKindSPF,
         Header(0, 1, 3) + q + Record(kDnsTypeTXT, 60, Txt({"v=spf1 mx", " -all"})) +
             Record(kDnsTypeTXT, 90, Txt({"google-site", "v=spf1 a"})) + Record(kDnsTypeTXT, 30, Txt({"v=spf10 a"})),
         0, "v=spf1 mx -all", 60},
        {"SPF version without case, alone", kDnsKindSPF, Header(0, 1, 1) + q + Record(kDnsTypeTXT, 60, Txt({"V=SPF1"})), 0,
         "V=SPF1", 60},
        {"two SPF policies are an error", kDnsKindSPF,
         Header(0, 1, 2) + q + Record(kDnsTypeTXT, 60, Txt({"v=spf1 mx"})) + Record(kDnsTypeTXT, 90, Txt({"v=spf1 a"})),
         kDnsSeveralPolicies, "", 60},
        {"DKIM strings joined", kDnsKindDKIMKey, Header(0, 1, 1) + q + Record(kDnsTypeTXT, 60, Txt({"v=DKIM1;", " p=AB"})), 0,
         "v=DKIM1; p=AB", 60},
        {"TXT stops at an empty string", kDnsKindTXT, Header(0, 1, 1) + q + Record(kDnsTypeTXT, 60, Txt({"one", "", "two"})),
         0, "one", 60},
        {"TXT string past its record", kDnsKindTXT, Header(0, 1, 1) + q + Record(kDnsTypeTXT, 60, "\x09" "abc"), 0, "", 60},
        {"PTR names with their dots", kDnsKindPTR,
         Header(0, 1, 2) + q + Record(kDnsTypePTR, 50, Name("x.test")) + Record(kDnsTypePTR, 40, Name("y.test")), 0,
         "x.test.,y.test.", 40},
        {"PTR naming the root adds nothing", kDnsKindPTR,
         Header(0, 1, 2) + q + Record(kDnsTypePTR, 50, Name("")) + Record(kDnsTypePTR, 40, Name("y.test")), 0,
         "y.test.", 40},
        {"PTR naming only the root", kDnsKindPTR, Header(0, 1, 1) + q + Record(kDnsTypePTR, 50, Name("")), 0, "", 50},
        {"name error", kDnsKindA, Header(3, 1, 0) + q, kDnsNameError, "unchanged", 0},
        {"server failure", kDnsKindA, Header(2, 1, 0) + q, kDnsServerFailure, "unchanged", 0},
        {"refused", kDnsKindA, Header(5, 1, 0) + q, kDnsServerFailure, "unchanged", 0},
        {"reply code 9", kDnsKindA, Header(9, 1, 0) + q, kDnsBadResponse, "unchanged", 0},
        {"no answers", kDnsKindA, Header(0, 1, 0) + q, kDnsEmptyResponse, "unchanged", 0},
        {"more answers counted than sent", kDnsKindMX, Header(0, 1, 3) + q + mx10, kDnsBadResponse, "", 0},
        {"record data past the end", kDnsKindMX, Header(0, 1, 1) + q + mx10.substr(0, mx10.size() - 2), kDnsBadResponse,
         "", 0},
        {"MX host outside its record", kDnsKindMX, Header(0, 1, 1) + q + Record(kDnsTypeMX, 5, Bytes16(1) + "\3abc") + Name("x"),
         kDnsBadResponse, "", 0},
        {"short header", kDnsKindA, "\x12\x34\x81", kDnsBadResponse, "unchanged", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text;
        // A start value that no row expects, so a TTL left alone would be noticed even where the
        // reply carries an error code and 0 is expected.
        uint32_t ttl = 99;
        ASSERT_EQ(Parse(c.kind, c.reply, text, &ttl), c.result);
        // After kDnsBadResponse neither value is compared, so the text and ttl columns have no
        // effect in those rows.
        if (c.result == 0 || c.result != kDnsBadResponse) {
            EXPECT_EQ(text, c.text);
            EXPECT_EQ(ttl, c.ttl);
        }
    }
}

// This reader is stricter than ParseDNSAnswer with kDnsKindTXT: a string that reaches past its
// record is a failure here, whereas there the result is an empty text and success. Five strings of
// 255 bytes make 1275, over the limit of 1024.
TEST(DnsAnswer, TheFirstTXTRecordIsReadWithItsBounds)
{
    // The name takes 8 bytes and type and class 4, so the first record starts at 12 + 12 = 24, or
    // 0x18. The looping owner row points at exactly that offset; a question name of another length
    // would need another pointer.
    const std::string q = Question("t.test", kDnsTypeTXT);
    struct Case {
        const char* what;
        std::string reply;
        int result;
        std::string text;
    } const cases[] = {
        {"first TXT only", Header(0, 1, 3) + q + Record(kDnsTypeA, 5, "\1\2\3\4") + Record(kDnsTypeTXT, 5, Txt({"a", "b"})) +
                               Record(kDnsTypeTXT, 5, Txt({"c"})),
         kDnsOk, "ab"},
        {"none", Header(0, 1, 1) + q + Record(kDnsTypeA, 5, "\1\2\3\4"), kDnsEmptyResponse, ""},
        {"string past the record", Header(0, 1, 1) + q + Record(kDnsTypeTXT, 5, "\x05" "ab"), kDnsFailure, ""},
        {"over 1024 bytes",
         Header(0, 1, 1) + q + Record(kDnsTypeTXT, 5, Txt({std::string(255, 'a'), std::string(255, 'b'), std::string(255, 'c'),
                                                          std::string(255, 'd'), std::string(255, 'e')})),
         kDnsFailure, ""},
        {"looping owner", Header(0, 1, 1) + q + "\xc0\x18" + Record(kDnsTypeTXT, 5, Txt({"x"})).substr(2), kDnsFailure, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CStr text;
        ASSERT_EQ(ReadFirstTXTRecord(reinterpret_cast<const unsigned char*>(c.reply.data()),
                                     static_cast<int32_t>(c.reply.size()), text),
                  c.result);
        if (c.result == kDnsOk) {
            EXPECT_EQ(std::string(text.data, text.length), c.text);
        }
    }
}

// A reply has to match in ID, type and name, the name without regard to case. The row with
// mail.test.evil shows that beginning with the name asked for is not enough.
TEST(DnsAnswer, OnlyAReplyToTheQuestionAskedIsTaken)
{
    unsigned char query[kDnsQueryBufferSize];
    int32_t length = 0;
    // The query is built for real, so its ID is not known in advance. The rows copy it or add 1,
    // masked to 16 bits so that 0xffff wraps to 0.
    ASSERT_EQ(BuildDNSQuery(query, 0, kDnsTypeMX, "Mail.Test", &length, 1), 0);
    const std::string id(reinterpret_cast<char*>(query), 2);
    const std::string flags = "\x81\x80";
    const std::string counts = Bytes16(1) + Bytes16(0) + Bytes16(0) + Bytes16(0);
    struct Case {
        const char* what;
        std::string reply;
        int taken;
    } const cases[] = {
        {"same question in other case", id + flags + counts + Question("mail.TEST", kDnsTypeMX), 1},
        {"other ID", Bytes16(((query[0] << 8 | query[1]) + 1) & 0xffff) + flags + counts + Question("mail.test", kDnsTypeMX), 0},
        {"other name", id + flags + counts + Question("evil.test", kDnsTypeMX), 0},
        {"longer name", id + flags + counts + Question("mail.test.evil", kDnsTypeMX), 0},
        {"other type", id + flags + counts + Question("mail.test", kDnsTypeA), 0},
        {"no question", id + flags + Bytes16(0) + Bytes16(0) + Bytes16(0) + Bytes16(0), 0},
        {"a query, not a reply", id + "\x01\x00" + counts + Question("mail.test", kDnsTypeMX), 0},
        {"cut short", id + flags + counts + Name("mail.test"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IsReplyToQuery(query, length, reinterpret_cast<const unsigned char*>(c.reply.data()),
                                 static_cast<int32_t>(c.reply.size())),
                  c.taken);
    }
}

// Preferences are compared as numbers, so 9 comes before 100, and items of equal preference keep
// their order in the text, as b.test and c.test do. The final dot of a host is removed.
TEST(DnsMXHosts, ItemsAreOrderedByPreferenceAndLoopbackHostsDropped)
{
    struct Case {
        const char* text;
        // Number of items found, including those whose host is then dropped. A count of 1 with no
        // hosts thus tells a domain that names only loopback from one without MX items.
        int count;
        std::vector<std::string> hosts;
    } const cases[] = {
        {"20:b.test.,10:a.test.,20:c.test.", 3, {"a.test", "b.test", "c.test"}},
        {",5:mx.test.", 1, {"mx.test"}},
        {"10:127.0.0.1.,20:0.0.0.0.,30:ok.test.", 3, {"ok.test"}},
        {"10:127.0.0.1.", 1, {}},
        {"", 0, {}},
        {",,", 0, {}},
        {"100:far.test.,9:near.test.", 2, {"near.test", "far.test"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The old entry has to vanish even for an empty text: the list is replaced, not added to.
        std::vector<std::string> hosts{"stale"};
        EXPECT_EQ(MXTextToHosts(c.text, hosts), c.count);
        EXPECT_EQ(hosts, c.hosts);
    }
}

TEST(DnsResult, CodesHaveTheirTexts)
{
    EXPECT_STREQ(DNSResultText(kDnsWaiting), "Waiting for response");
    EXPECT_STREQ(DNSResultText(kDnsNoMX), "MX not defined for domain");
    // A name error shares its text with a code that does not exist, so the text does not identify
    // the result.
    EXPECT_STREQ(DNSResultText(kDnsNameError), "Unknown");
    EXPECT_STREQ(DNSResultText(-99), "Unknown");
}

}  // namespace
