// The SPF check over scripted DNS answers: the outcome of each kind of
// record as one table (every case run both with answers at hand and with
// each answer arriving one call later), the lookup limits that keep one
// record from fanning out, macro expansion, the trace and the debug line.
#include "smtp/spf_check.h"
#include "smtp/spf_evaluator.h"
#include "smtp/spf_record.h"
#include "smtp/spf_result.h"
#include "tests/smtp/spf_scripted_lookup.h"
#include "tests/support/core/lines_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// One row of the outcome table: the scripted DNS, the client and sender, and what must come out.
// The outcome has two parts, since a check can finish in the ordinary way and still give PermError
// or TempError.
struct SPFCase {
    const char* what;
    // Keyed by the kind of question, a colon and the name, as in "mx:x.test"; several values are
    // separated by commas. A question without an entry has no answer, which differs from one whose
    // lookup fails.
    std::vector<std::pair<std::string, std::string>> answers;
    const char* ip;
    const char* sender;
    // What the check returns: 0 when it finished. In these rows -5 goes with a broken record at
    // the sender's own domain, while a broken record reached through an include gives 0 with
    // PermError. The rows with 13 have no record to evaluate and give None.
    int code;
    int result;
    // Left null, nothing is verified about this question; the same holds for notAsked.
    const char* asked = nullptr;     // a question the check must ask
    const char* notAsked = nullptr;  // a question it must not ask
};

std::string Repeat(char c, int count)
{
    return std::string(static_cast<size_t>(count), c);
}

// A chain of count domains, each including the next; the last one passes.
std::vector<std::pair<std::string, std::string>> IncludeChain(int count)
{
    // Count is the number of includes, not of records: IncludeChain(2) makes l0 and l1 with one
    // include each and l2 with +all. The client passes only when the check gets down to the last
    // record.
    std::vector<std::pair<std::string, std::string>> answers;
    for (int i = 0; i < count; ++i)
        answers.push_back({"spf:l" + std::to_string(i) + ".test", "v=spf1 include:l" + std::to_string(i + 1) + ".test -all"});
    // Without this record the last include would point at a domain that has none, and that gives
    // PermError whatever the depth.
    answers.push_back({"spf:l" + std::to_string(count) + ".test", "v=spf1 +all"});
    return answers;
}

// One character more than the 63 a DNS label may have, so a name holding it cannot be asked.
const std::string kLongLabel = Repeat('x', 64);
// Kept in a named string because the table below stores only its c_str() pointer. It has to live
// as long as the table and be defined above it, since objects of one source file are initialised
// in order.
const std::string kLongLabelSender = "a@" + kLongLabel + ".test";
const std::string kLongLabelQuestion = "spf:" + kLongLabel + ".test";

const SPFCase kCases[] = {
    {"a loopback client passes without a question", {}, "127.0.0.9", "a@x.test", 0, kSPFPass, nullptr, "spf:x.test"},
    {"an empty client address is None", {}, "", "a@x.test", 0, kSPFNone, nullptr, "spf:x.test"},
    {"-all fails", {{"spf:x.test", "v=spf1 -all"}}, "192.0.2.1", "a@x.test", 0, kSPFFail},
    {"~all soft-fails", {{"spf:x.test", "v=spf1 ~all"}}, "192.0.2.1", "a@x.test", 0, kSPFSoftFail},
    {"?all is neutral", {{"spf:x.test", "v=spf1 ?all"}}, "192.0.2.1", "a@x.test", 0, kSPFNeutral},
    {"no term matches, no all", {{"spf:x.test", "v=spf1 ip4:10.0.0.1"}}, "192.0.2.1", "a@x.test", 0, kSPFNeutral},
    {"the version is read without case", {{"spf:x.test", "V=SPF1 -ALL"}}, "192.0.2.1", "a@x.test", 0, kSPFFail},
    {"ip4 /24 passes inside", {{"spf:x.test", "v=spf1 ip4:192.0.2.0/24 -all"}}, "192.0.2.77", "a@x.test", 0, kSPFPass},
    {"ip4 /24 fails outside", {{"spf:x.test", "v=spf1 ip4:192.0.2.0/24 -all"}}, "198.51.100.1", "a@x.test", 0, kSPFFail},
    {"ip4 /8", {{"spf:x.test", "v=spf1 ip4:10.0.0.0/8 -all"}}, "10.200.1.1", "a@x.test", 0, kSPFPass},
    {"ip4 /0 matches everything", {{"spf:x.test", "v=spf1 ip4:10.0.0.0/0 -all"}}, "203.0.113.5", "a@x.test", 0, kSPFPass},
    {"ip4 without a prefix is one address", {{"spf:x.test", "v=spf1 ip4:192.0.2.1 -all"}}, "192.0.2.2", "a@x.test", 0, kSPFFail},
    {"a later prefix does not widen an earlier ip4", {{"spf:x.test", "v=spf1 ip4:192.0.2.1 a/0 -all"}}, "192.0.2.2",
     "a@x.test", 0, kSPFFail},
    {"a matches an address of the domain", {{"spf:x.test", "v=spf1 a -all"}, {"a:x.test", "192.0.2.9,192.0.2.5"}},
     "192.0.2.5", "a@x.test", 0, kSPFPass},
    {"a:name/24 matches by prefix", {{"spf:x.test", "v=spf1 a:h.test/24 -all"}, {"a:h.test", "192.0.2.9"}}, "192.0.2.5",
     "a@x.test", 0, kSPFPass},
    {"a failed lookup does not match", {{"spf:x.test", "v=spf1 a:gone.test ~all"}}, "192.0.2.5", "a@x.test", 0,
     kSPFSoftFail},
    {"mx matches the second host", {{"spf:x.test", "v=spf1 mx -all"}, {"mx:x.test", "m1.test,m2.test"},
                                    {"a:m1.test", "192.0.2.1"}, {"a:m2.test", "192.0.2.2"}},
     "192.0.2.2", "a@x.test", 0, kSPFPass},
    {"mx skips a host without an address", {{"spf:x.test", "v=spf1 -mx:y.test +all"}, {"mx:y.test", "m0.test,m2.test"},
                                            {"a:m2.test", "192.0.2.2"}},
     "192.0.2.2", "a@x.test", 0, kSPFFail},
    {"ptr needs a name in the domain that leads back", {{"spf:x.test", "v=spf1 ptr -all"},
                                                        {"ptr:192.0.2.3", "other.test,mail.X.test."},
                                                        {"a:mail.X.test", "192.0.2.3"}},
     "192.0.2.3", "a@x.test", 0, kSPFPass, "a:mail.X.test", "a:other.test"},
    {"ptr of a name that does not lead back", {{"spf:x.test", "v=spf1 ptr -all"}, {"ptr:192.0.2.3", "mail.x.test"},
                                               {"a:mail.x.test", "192.0.2.4"}},
     "192.0.2.3", "a@x.test", 0, kSPFFail},
    {"ip6 does not match an IPv4 client", {{"spf:x.test", "v=spf1 ip6:::/0 ~all"}}, "192.0.2.3", "a@x.test", 0,
     kSPFSoftFail},
    {"ip6 matches by prefix", {{"spf:x.test", "v=spf1 ip6:2001:DB8::/33 -all"}}, "2001:db8:7fff::1", "a@x.test", 0,
     kSPFPass},
    {"ip6 outside its prefix", {{"spf:x.test", "v=spf1 ip6:2001:db8::/33 -all"}}, "2001:db8:8000::1", "a@x.test", 0,
     kSPFFail},
    {"ip6 without a prefix is one address", {{"spf:x.test", "v=spf1 ip6:2001:db8::1 -all"}}, "2001:DB8:0::1",
     "a@x.test", 0, kSPFPass},
    {"ip4 does not match an IPv6 client", {{"spf:x.test", "v=spf1 ip4:0.0.0.0/0 -all"}}, "2001:db8::1", "a@x.test", 0,
     kSPFFail},
    {"an IPv4 address mapped into IPv6 is IPv4", {{"spf:x.test", "v=spf1 -ip4:192.0.2.3 ip6:::ffff:192.0.2.3"}},
     "::FFFF:192.0.2.3", "a@x.test", 0, kSPFFail},
    {"a asks AAAA for an IPv6 client", {{"spf:x.test", "v=spf1 a -all"}, {"a:x.test", "192.0.2.3"},
                                        {"aaaa:x.test", "2001:db8::9,2001:db8::5"}},
     "2001:db8::5", "a@x.test", 0, kSPFPass, nullptr, "a:x.test"},
    {"a with both prefixes takes the IPv6 one", {{"spf:x.test", "v=spf1 a/32//64 -all"},
                                                 {"aaaa:x.test", "2001:db8:1:2::9"}},
     "2001:db8:1:2::5", "a@x.test", 0, kSPFPass},
    {"a with both prefixes takes the IPv4 one", {{"spf:x.test", "v=spf1 a/24//128 -all"}, {"a:x.test", "192.0.2.9"}},
     "192.0.2.5", "a@x.test", 0, kSPFPass, nullptr, "aaaa:x.test"},
    {"an IPv4 prefix does not widen an IPv6 match", {{"spf:x.test", "v=spf1 a/0 -all"}, {"aaaa:x.test", "2001:db8::9"}},
     "2001:db8::5", "a@x.test", 0, kSPFFail},
    {"mx asks AAAA of each host for an IPv6 client", {{"spf:x.test", "v=spf1 mx//48 -all"}, {"mx:x.test", "m1.test"},
                                                      {"aaaa:m1.test", "2001:db8:1::1"}},
     "2001:db8:1:ff::2", "a@x.test", 0, kSPFPass},
    {"ptr of an IPv6 client leads back through AAAA", {{"spf:x.test", "v=spf1 ptr -all"},
                                                        {"ptr:2001:db8::5", "mail.x.test"},
                                                        {"aaaa:mail.x.test", "2001:db8:0:0::5"}},
     "2001:db8::5", "a@x.test", 0, kSPFPass},
    {"exists asks A for an IPv6 client", {{"spf:x.test", "v=spf1 exists:%{d}.e.test -all"},
                                          {"a:x.test.e.test", "127.0.0.2"}},
     "2001:db8::5", "a@x.test", 0, kSPFPass},
    {"%{i} and %{v} of an IPv6 client", {{"spf:x.test", "v=spf1 exists:%{ir}.%{v}.e.test -all"},
                                         {"a:5.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.e.test",
                                          "127.0.0.2"}},
     "2001:db8::5", "a@x.test", 0, kSPFPass},
    {"a record of only a redirect", {{"spf:x.test", "v=spf1 redirect=y.test"}, {"spf:y.test", "v=spf1 ~all"}},
     "192.0.2.3", "a@x.test", 0, kSPFSoftFail},
    {"a redirect to a domain without a record", {{"spf:x.test", "v=spf1 redirect=y.test"}}, "192.0.2.3", "a@x.test", 0,
     kSPFPermError},
    {"a redirect written before a term with a domain asks its own", {{"spf:x.test", "v=spf1 redirect=y.test a:h.test"},
                                                            {"spf:y.test", "v=spf1 -all"}, {"a:h.test", "192.0.2.9"}},
     "192.0.2.3", "a@x.test", 0, kSPFFail, "spf:y.test", "spf:h.test"},
    {"an all term beats the redirect", {{"spf:x.test", "v=spf1 redirect=y.test ?all"}, {"spf:y.test", "v=spf1 -all"}},
     "192.0.2.3", "a@x.test", 0, kSPFNeutral, nullptr, "spf:y.test"},
    {"an empty redirect is malformed", {{"spf:x.test", "v=spf1 redirect="}}, "192.0.2.3", "a@x.test", -5,
     kSPFPermError},
    {"include of a passing domain with -", {{"spf:x.test", "v=spf1 -include:y.test +all"}, {"spf:y.test", "v=spf1 +all"}},
     "192.0.2.3", "a@x.test", 0, kSPFFail},
    {"include of a failing domain goes on", {{"spf:x.test", "v=spf1 include:y.test ~all"}, {"spf:y.test", "v=spf1 -all"}},
     "192.0.2.3", "a@x.test", 0, kSPFSoftFail},
    {"include without a record at the top", {{"spf:x.test", "v=spf1 include:y.test -all"}}, "192.0.2.3", "a@x.test", 0,
     kSPFPermError},
    {"include without a record below the top",
     {{"spf:x.test", "v=spf1 include:y.test +all"}, {"spf:y.test", "v=spf1 include:z.test -all"}}, "192.0.2.3",
     "a@x.test", 0, kSPFPermError},
    {"include of a malformed record", {{"spf:x.test", "v=spf1 include:y.test +all"}, {"spf:y.test", "v=spf1 a/33"}},
     "192.0.2.3", "a@x.test", 0, kSPFPermError},
    {"include without a domain", {{"spf:x.test", "v=spf1 include -all"}}, "192.0.2.3", "a@x.test", -5, kSPFPermError,
     nullptr, "spf:"},
    {"a sender without an at sign", {{"spf:x.test", "v=spf1 exists:%{l}.%{o}.e.test -all"},
                                     {"a:postmaster.x.test.e.test", "127.0.0.2"}},
     "192.0.2.3", "x.test", 0, kSPFPass},
    {"a sender beginning with the at sign", {{"spf:x.test", "v=spf1 exists:%{s}.e.test -all"},
                                             {"a:postmaster@x.test.e.test", "127.0.0.2"}},
     "192.0.2.3", "@x.test", 0, kSPFPass},
    {"an empty sender takes the helo", {{"spf:helo.test", "v=spf1 -all"}}, "192.0.2.3", "", 0, kSPFFail},
    {"exists with %{i} and %{d}", {{"spf:x.test", "v=spf1 exists:%{i}.%{d}.e.test -all"},
                                   {"a:192.0.2.3.x.test.e.test", "127.0.0.2"}},
     "192.0.2.3", "a@x.test", 0, kSPFPass},
    {"exists with %{ir}", {{"spf:x.test", "v=spf1 exists:%{ir}.e.test -all"}, {"a:3.2.0.192.e.test", "127.0.0.2"}},
     "192.0.2.3", "a@x.test", 0, kSPFPass},
    {"macros in every domain", {{"spf:a.b.x.test", "v=spf1 a:%{d2} -all"}, {"a:x.test", "192.0.2.3"}}, "192.0.2.3",
     "u@a.b.x.test", 0, kSPFPass},
    {"%% then a brace is text", {{"spf:x.test", "v=spf1 exists:%%{d}.e.test -all"}}, "192.0.2.3", "a@x.test", 0,
     kSPFFail, "a:%{d}.e.test"},
    {"a validated name for %{p}", {{"spf:x.test", "v=spf1 exists:%{p}.e.test -all"}, {"ptr:192.0.2.3", "h.test"},
                                   {"a:h.test", "192.0.2.3"}, {"a:h.test.e.test", "127.0.0.2"}},
     "192.0.2.3", "a@x.test", 0, kSPFPass},
    {"%{p} without a name that leads back", {{"spf:x.test", "v=spf1 exists:%{p}.e.test -all"},
                                             {"ptr:192.0.2.3", "h.test"}, {"a:unknown.e.test", "127.0.0.2"}},
     "192.0.2.3", "a@x.test", 0, kSPFPass},
    {"default=deny is a modifier like any other, ignored", {{"spf:x.test", "v=spf1 ip4:10.0.0.1 default=deny"}},
     "192.0.2.3", "a@x.test", 0, kSPFNeutral},
    {"default=allow is ignored", {{"spf:x.test", "v=spf1 default=allow -all"}}, "192.0.2.3", "a@x.test", 0, kSPFFail},
    {"default without a value is no term", {{"spf:x.test", "v=spf1 default"}}, "192.0.2.3", "a@x.test", -5,
     kSPFPermError},
    {"exp is not fetched", {{"spf:x.test", "v=spf1 exp=why.test -all"}}, "192.0.2.3", "a@x.test", 0, kSPFFail,
     nullptr, "a:why.test"},
    {"an unknown term after a match", {{"spf:x.test", "v=spf1 +all moo"}}, "192.0.2.3", "a@x.test", -5, kSPFPermError},
    {"a malformed term after a match", {{"spf:x.test", "v=spf1 ip4:192.0.2.3 ip4:192.0.2.0/33"}}, "192.0.2.3",
     "a@x.test", -5, kSPFPermError},
    {"a malformed term is no failing one", {{"spf:x.test", "v=spf1 -all:foobar"}}, "192.0.2.3", "a@x.test", -5,
     kSPFPermError},
    {"a second redirect", {{"spf:x.test", "v=spf1 redirect=y.test -all redirect=y.test"}, {"spf:y.test", "v=spf1 +all"}},
     "192.0.2.3", "a@x.test", -5, kSPFPermError, nullptr, "spf:y.test"},
    {"a domain that ends in no top label is not asked", {{"spf:x.test", "v=spf1 a:abc.123 +all"}}, "192.0.2.3",
     "a@x.test", -5, kSPFPermError, nullptr, "a:abc.123"},
    {"a domain with a colon and a slash", {{"spf:x.test", "v=spf1 a:foo:bar/baz.test -all"},
                                           {"a:foo:bar/baz.test", "192.0.2.3"}},
     "192.0.2.3", "a@x.test", 0, kSPFPass},
    {"a modifier that only starts like a mechanism is ignored",
     {{"spf:x.test", "v=spf1 apple=1 -all"}, {"a:x.test", "192.0.2.3"}}, "192.0.2.3", "a@x.test", 0, kSPFFail, nullptr,
     "a:x.test"},
    {"an unknown modifier after all is ignored", {{"spf:x.test", "v=spf1 -all foo=bar"}}, "192.0.2.3", "a@x.test", 0,
     kSPFFail},
    {"an unknown modifier before a match is ignored",
     {{"spf:x.test", "v=spf1 moo.cow-x_y=%{d} ip4:192.0.2.3 -all"}}, "192.0.2.3", "a@x.test", 0, kSPFPass},
    {"a modifier name must begin with a letter", {{"spf:x.test", "v=spf1 1foo=bar -all"}}, "192.0.2.3", "a@x.test", -5,
     kSPFPermError},
    {"redirect as a mechanism is unknown", {{"spf:x.test", "v=spf1 redirect:y.test"}}, "192.0.2.3", "a@x.test", -5,
     kSPFPermError, nullptr, "spf:y.test"},
    {"a zero byte is no qualifier", {{"spf:x.test", std::string("v=spf1 \0all", 11)}}, "192.0.2.3", "a@x.test", -5,
     kSPFPermError},
    {"a name holding a control byte is not asked",
     {{"spf:x.test", std::string("v=spf1 a:h.test\0 a:h.test\r ?all", 31)}, {"a:h.test", "192.0.2.3"}}, "192.0.2.3",
     "a@x.test", -5, kSPFPermError, nullptr, "a:h.test"},
    {"a name with an empty label is not asked", {{"spf:x.test", "v=spf1 a:h..test -all"}}, "192.0.2.3", "a@x.test", 0,
     kSPFFail, nullptr, "a:h..test"},
    {"no record", {}, "192.0.2.3", "a@x.test", 13, kSPFNone},
    {"a failed record lookup", {}, "192.0.2.3", "a@fails.test", 0, kSPFTempError},
    {"a domain with several records", {}, "192.0.2.3", "a@several.test", 0, kSPFPermError},
    {"an include of a domain with several records", {{"spf:x.test", "v=spf1 include:several.test +all"}}, "192.0.2.3",
     "a@x.test", 0, kSPFPermError},
    {"a failed exists lookup", {{"spf:x.test", "v=spf1 exists:fails.test -all"}}, "192.0.2.3", "a@x.test", 0,
     kSPFTempError},
    {"a failed a lookup ends the evaluation at once", {{"spf:x.test", "v=spf1 a:fails.test ip4:192.0.2.3 -all"}},
     "192.0.2.3", "a@x.test", 0, kSPFTempError},
    {"a failed mx lookup", {{"spf:x.test", "v=spf1 mx:fails.test -all"}}, "192.0.2.3", "a@x.test", 0, kSPFTempError},
    {"a failed lookup of a mail host", {{"spf:x.test", "v=spf1 mx -all"}, {"mx:x.test", "fails.test,m2.test"},
                                        {"a:m2.test", "192.0.2.3"}},
     "192.0.2.3", "a@x.test", 0, kSPFTempError, nullptr, "a:m2.test"},
    {"an include whose record lookup failed", {{"spf:x.test", "v=spf1 include:fails.test +all"}}, "192.0.2.3",
     "a@x.test", 0, kSPFTempError},
    {"a redirect whose lookup failed", {{"spf:x.test", "v=spf1 redirect=y.test"}, {"spf:y.test", "v=spf1 a:fails.test"}},
     "192.0.2.3", "a@x.test", 0, kSPFTempError},
    {"a failed ptr lookup only does not match", {{"spf:x.test", "v=spf1 ptr ~all"}}, "192.0.2.66", "a@x.test", 0,
     kSPFSoftFail},
    {"a domain of 64 characters is evaluated",
     {{"spf:d234567890123456789012345678901234567890123456789012345678901.com", "v=spf1 -all"}}, "192.0.2.3",
     "a@d234567890123456789012345678901234567890123456789012345678901.com", 0, kSPFFail},
    {"a domain with a label of 64 characters is not asked", {}, "192.0.2.3", kLongLabelSender.c_str(), 13,
     kSPFNone, nullptr, kLongLabelQuestion.c_str()},
};

// Holds one scripted DNS and one check that asks it. Tests give lookup a new value between cases
// instead of making another object, so the check goes on asking the same one.
class SPFCheckTest : public ::testing::Test {
protected:
    // Declared before the check, which is built on it, and so destroyed after it.
    ScriptedSPFLookup lookup;
    CSPFCheck check{lookup};

    void Fill(const char* ip, const char* sender, const char* helo = "helo.test")
    {
        // The fields are filled by appending, so without Clear a second client would be joined to
        // the first. Clear also lets a finished check evaluate again.
        check.Clear();
        check.ip.AppendSz(ip);
        check.sender.AppendSz(sender);
        check.helo.AppendSz(helo);
    }
};

TEST_F(SPFCheckTest, EachKindOfRecordGivesItsResultWithAnswersAtHandOrLate)
{
    // Both passes must give the same code and result. The late one makes the check stop and resume
    // at each question, which would show any state lost or counted twice between calls.
    for (bool late : {false, true}) {
        for (const SPFCase& c : kCases) {
            SCOPED_TRACE(std::string(c.what) + (late ? " (answers late)" : ""));
            // A fresh value drops the answers, the failures and the list of asked questions of the
            // row before. Otherwise a notAsked check could trip over an earlier row.
            lookup = ScriptedSPFLookup();
            lookup.waitFirst = late;
            lookup.failing = {"spf:fails.test", "a:fails.test", "mx:fails.test", "ptr:192.0.2.66"};
            // A domain that publishes more than one policy gives PermError, whether it is the
            // sender's own or an included one.
            lookup.severalPolicies = {"spf:several.test"};
            for (const auto& [key, value] : c.answers)
                lookup.answers[key] = value;
            Fill(c.ip, c.sender);
            // Starts at -1 so that a check which finished without writing a result would be
            // noticed.
            int result = -1, waits = 0;
            EXPECT_EQ(CheckUntilDone(check, &result, &waits), c.code);
            EXPECT_EQ(result, c.result);
            // Rows that ask nothing, such as the loopback client and the empty address, have no
            // answer to wait for even in the late pass, so they are left out here.
            if (late && !lookup.asked.empty()) {
                EXPECT_GT(waits, 0);
            }
            if (!late) {
                EXPECT_EQ(waits, 0);
            }
            if (c.asked) {
                // Tested as more than zero and not as exactly one, because in the late pass a
                // question is asked again once its answer is there.
                EXPECT_GT(lookup.AskCount(c.asked), 0) << c.asked;
            }
            if (c.notAsked) {
                // Shows that the check stopped in time, which the result alone would not: a
                // redirect beaten by an all term, for example, must not be looked up at all.
                EXPECT_EQ(lookup.AskCount(c.notAsked), 0) << c.notAsked;
            }
        }
    }
}

// Calls Check step by step instead of through CheckUntilDone, to show how many calls two late
// answers take and that work already done is not repeated.
TEST_F(SPFCheckTest, WaitsWhileAnAnswerIsOutThenResumesWhereItStopped)
{
    lookup.waitFirst = true;
    // The record and the address are the only two questions, so every call and every entry of
    // asked can be accounted for.
    lookup.answers = {{"spf:x.test", "v=spf1 a:h.test -all"}, {"a:h.test", "192.0.2.3"}};
    Fill("192.0.2.3", "a@x.test");
    int result = -1;
    EXPECT_EQ(check.Check(&result), kSPFWaiting);  // the record
    EXPECT_EQ(check.Check(&result), kSPFWaiting);  // the address of h.test
    // The first call asks for the record and waits. The second asks again, gets it, asks for the
    // address and waits. The third asks only for the address again and finds a match.
    EXPECT_EQ(check.Check(&result), kSPFFinished);
    EXPECT_EQ(result, kSPFPass);
    // Two and not three: the third call resumed at the address without going back to the record.
    EXPECT_EQ(lookup.AskCount("spf:x.test"), 2);
    EXPECT_EQ(lookup.AskCount("a:h.test"), 2);
    // Finished: until Clear the check answers Neutral without a question.
    EXPECT_EQ(check.Check(&result), kSPFFinished);
    // The finished check overwrites the earlier Pass with Neutral, so a caller has to keep the
    // first result and not call again for it.
    EXPECT_EQ(result, kSPFNeutral);
    // Two questions asked twice each make four. The extra call after the end added none.
    EXPECT_EQ(lookup.asked.size(), 4u);
    // The same record with an address one higher no longer matches and ends at -all. Getting Fail
    // shows that Fill really restarted the check.
    Fill("192.0.2.4", "a@x.test");
    EXPECT_EQ(CheckUntilDone(check, &result), kSPFFinished);
    EXPECT_EQ(result, kSPFFail);
}

// Past 10 terms that ask DNS, 10 mail hosts or 2 lookups that give nothing,
// or at a name that cannot be asked, the check gives PermError at any depth.
TEST_F(SPFCheckTest, LookupLimitsStopTheWholeCheck)
{
    // Shaped like SPFCase without client and sender, which the loop below supplies for each row.
    struct Limit {
        const char* what;
        std::vector<std::pair<std::string, std::string>> answers;
        int code;
        int result;
    };
    std::vector<std::pair<std::string, std::string>> mx = {{"spf:x.test", "v=spf1 mx -all"}};
    std::string hosts;
    // Makes m0.test to m10.test, eleven names and so one more than the ten mail hosts allowed.
    for (int i = 0; i < 11; ++i)
        hosts += (i ? ",m" : "m") + std::to_string(i) + ".test";
    mx.push_back({"mx:x.test", hosts});
    std::vector<std::pair<std::string, std::string>> tenMX = {{"spf:x.test", "v=spf1 mx -all"}};
    // Cutting at the last comma drops m10.test and leaves exactly ten hosts.
    tenMX.push_back({"mx:x.test", hosts.substr(0, hosts.rfind(','))});
    // Only the tenth host has the client's address, so Pass proves that all ten were tried. The
    // nine before it have no address, which shows that empty answers for mail hosts do not use up
    // the limit of two void lookups.
    tenMX.push_back({"a:m9.test", "192.0.2.3"});
    // Most limits come as a pair, the highest count allowed and one more. In the rows of a terms
    // the match stands last: ten terms reach it and pass, eleven hit the limit first. The bare a
    // terms get an address that does not match, so they cannot trip the limit on void lookups
    // instead. The loops name domains that do exist, and only the count of terms ends them.
    const Limit limits[] = {
        {"ten a terms", {{"spf:x.test", "v=spf1 a a a a a a a a a a:h.test -all"}, {"a:x.test", "192.0.2.9"},
                         {"a:h.test", "192.0.2.3"}}, 0, kSPFPass},
        {"eleven a terms", {{"spf:x.test", "v=spf1 a a a a a a a a a a a:h.test -all"}, {"a:x.test", "192.0.2.9"},
                            {"a:h.test", "192.0.2.3"}}, 0, kSPFPermError},
        {"an include loop", {{"spf:x.test", "v=spf1 include:y.test -all"}, {"spf:y.test", "v=spf1 include:x.test"}}, 0,
         kSPFPermError},
        {"a redirect loop", {{"spf:x.test", "v=spf1 ip4:10.0.0.1 redirect=x.test"}}, 0, kSPFPermError},
        {"ten nested includes", IncludeChain(10), 0, kSPFPass},
        {"eleven nested includes", IncludeChain(11), 0, kSPFPermError},
        {"two void lookups", {{"spf:x.test", "v=spf1 a:v1.test a:v2.test ?all"}}, 0, kSPFNeutral},
        {"three void lookups", {{"spf:x.test", "v=spf1 a:v1.test a:v2.test a:v3.test ?all"}}, 0, kSPFPermError},
        {"a void lookup in an include counts",
         {{"spf:x.test", "v=spf1 a:v1.test include:y.test ?all"}, {"spf:y.test", "v=spf1 a:v2.test exists:v3.test"}},
         0, kSPFPermError},
        {"ten mail hosts", tenMX, 0, kSPFPass},
        {"eleven mail hosts", mx, 0, kSPFPermError},
        {"a label of 64 bytes", {{"spf:x.test", "v=spf1 a:" + kLongLabel + ".test ?all"}}, 0, kSPFPermError},
        {"a name of 254 bytes made by macros",
         {{"spf:x.test", "v=spf1 exists:%{l}.%{l}.%{l}.%{l}.e.test ?all"}}, 0, kSPFPermError},
        {"an empty domain", {{"spf:x.test", "v=spf1 a: ?all"}}, -5, kSPFPermError},
        {"a long name in an include", {{"spf:x.test", "v=spf1 include:y.test ?all"},
                                       {"spf:y.test", "v=spf1 exists:%{l}.%{l}.%{l}.%{l}.e.test"}}, 0, kSPFPermError},
    };
    // At 62 characters it is a valid label, so only the whole name can be too long: four copies
    // with three dots between them and ".e.test" make 258 characters, more than the 253 a name may
    // have.
    const std::string local = Repeat('l', 62);
    for (const Limit& c : limits) {
        SCOPED_TRACE(c.what);
        lookup = ScriptedSPFLookup();
        for (const auto& [key, value] : c.answers)
            lookup.answers[key] = value;
        // The sender's domain is taken from the first answer by cutting the four characters
        // "spf:", so "spf:l0.test" gives l0.test. The first answer of a row must therefore be the
        // record where the check starts.
        Fill("192.0.2.3", (local + "@" + (c.answers.front().first.substr(4))).c_str());
        int result = -1;
        EXPECT_EQ(CheckUntilDone(check, &result), c.code);
        EXPECT_EQ(result, c.result);
        // No question may carry a name of more than 253 characters; the 4 leaves room for the kind
        // before it, as in "spf:". This holds for the rows that pass too, not only for those about
        // long names.
        for (const std::string& question : lookup.asked)
            EXPECT_LE(question.size(), 4u + 253u) << "asked " << question;
    }
}

// Tests macros at two levels: the transformation of a single value directly, then whole macro
// strings through the question that an exists term asks.
TEST_F(SPFCheckTest, MacroValuesAreSplitReversedAndCut)
{
    // Digits 0 keeps all parts, and an empty delimiters text means splitting at dots. Parts are
    // joined with dots again whatever they were split at, so "a_b=c" split at "_=" becomes
    // "a.b.c".
    struct Transform {
        const char* value;
        int digits;
        bool reverse;
        const char* delimiters;
        const char* expected;
    } const transforms[] = {
        {"192.0.2.3", 0, true, "", "3.2.0.192"},
        {"a.b.c.example.com", 2, false, "", "example.com"},
        {"a.b.c.example.com", 2, true, "", "b.a"},
        {"a.b", 5, false, "", "a.b"},
        {"philip-gladstone-test", 2, true, "-", "gladstone.philip"},
        {"foo-bar+zip+quux", 0, true, "+-", "quux.zip.bar.foo"},
        {"a_b=c", 0, false, "_=", "a.b.c"},
        {"a_b", 0, false, "x", "a_b"},
        {"", 1, true, ".", ""},
    };
    // Reversal comes before the cut, and the cut keeps the rightmost parts. With 2 digits
    // "a.b.c.example.com" gives "example.com", but reversed it is first com.example.c.b.a and then
    // "b.a". Asking for more parts than there are, as with 5 for "a.b", keeps them all.
    for (const Transform& t : transforms) {
        CStr value(t.value);
        CSPFEvaluator::TransformMacro(value, t.digits, t.reverse, t.delimiters);
        // The value is changed in place. Its data pointer is tested because a null one must not be
        // handed to std::string, as could happen for the empty value.
        EXPECT_EQ(std::string(value.data ? value.data : "", value.length), t.expected) << t.value;
    }

    // The expected question shows the expanded name with its letters' case kept. In
    // "%_%-%%.e.test" the three escapes become a blank, "%20" and a percent sign; "%{d1}" of
    // x.test keeps only "test".
    struct Expansion {
        const char* argument;
        const char* asked;  // empty: nothing asked
    } const expansions[] = {
        {"%{l}.%{o}.%{s}.e.test", "a:John.Doe.x.test.John.Doe@x.test.e.test"},
        {"%{L}.e.test", "a:John.Doe.e.test"},
        {"%{h}.e.test", "a:Mail.Helo.test.e.test"},
        {"%{v}.%{d1}.e.test", "a:in-addr.test.e.test"},
        {"%_%-%%.e.test", "a: %20%.e.test"},
        {"%{l1r-}.e.test", "a:John.e.test"},
        {"a.%{q}.e.test", ""},
        {"a.%{d.e.test", ""},
        {"a.%x.e.test", ""},
    };
    for (const Expansion& e : expansions) {
        SCOPED_TRACE(e.argument);
        lookup = ScriptedSPFLookup();
        // No answer is given for the exists question, so it does not match and ?all ends the check
        // in the ordinary way, with the question left in asked.
        lookup.answers["spf:x.test"] = std::string("v=spf1 exists:") + e.argument + " ?all";
        Fill("192.0.2.3", "John.Doe@x.test", "Mail.Helo.test");
        int result = -1;
        int code = CheckUntilDone(check, &result);
        if (*e.asked) {
            EXPECT_EQ(code, kSPFFinished);
            // The record is the first question and the expanded name the second. The assertion on
            // the size stops the test before index 1 is read from a shorter list.
            ASSERT_EQ(lookup.asked.size(), 2u);
            EXPECT_EQ(lookup.asked[1], e.asked);
        } else {
            EXPECT_EQ(code, kSPFUnknownTerm) << "a malformed macro is not expanded";
            // The one question is the record itself. A macro that cannot be read makes the record
            // unusable before any of its terms is asked.
            EXPECT_EQ(lookup.asked.size(), 1u);
        }
    }
}

// Follows the trace and the log through three checks: a failed include, a late answer and a client
// without an address. One log is kept for all three, so its line count goes on from check to
// check.
TEST_F(SPFCheckTest, TheTraceKeepsAFailedIncludeAndTheLogLineSaysWhatHappened)
{
    lookup.answers = {{"spf:x.test", "v=spf1 include:y.test -all"}, {"spf:y.test", "v=spf1 include:z.test"}};
    LinesLog log("spf", kLogDebug);
    Fill("192.0.2.3", "a@x.test");
    // Set after each Fill, because Fill begins with Clear.
    check.log = &log;
    int result = -1;
    EXPECT_EQ(CheckUntilDone(check, &result), kSPFFinished);
    EXPECT_EQ(result, kSPFPermError);
    // Each record reached through an include follows a tab and an arrow. The last arrow has
    // nothing behind it because z.test has no record, so the trace shows where the chain broke.
    EXPECT_EQ(std::string(check.GetTrace().data), "v=spf1 include:y.test -all\t->v=spf1 include:z.test\t->");
    ASSERT_EQ(log.lines.size(), 1u);
    // The fields are helo, sender, client address, returned code, result and trace. Here 0 says
    // that the check finished and 5 is PermError, so a failed include is still a finished check.
    EXPECT_EQ(log.lines[0], "helo.test:a@x.test:192.0.2.3:0:5:v=spf1 include:y.test -all\t->v=spf1 include:z.test\t->");

    lookup = ScriptedSPFLookup();
    lookup.waitFirst = true;
    lookup.answers = {{"spf:x.test", "v=spf1 -all"}};
    Fill("192.0.2.3", "a@x.test");
    check.log = &log;
    CheckUntilDone(check, &result);
    // One line from the first check and two from this one, since each call to Check that evaluates
    // writes its own line, also when it has to wait.
    ASSERT_EQ(log.lines.size(), 3u);
    // The call that waits logs -2 with the result Neutral, 3, and has no trace yet, as no record
    // had come. The next line carries the final code and result with the record.
    EXPECT_EQ(log.lines[1], "helo.test:a@x.test:192.0.2.3:-2:3");
    EXPECT_EQ(log.lines[2], "helo.test:a@x.test:192.0.2.3:0:1:v=spf1 -all");
    // An empty client address ends in None before any record is looked at, so this check adds
    // nothing to the log.
    Fill("", "a@x.test");
    check.log = &log;
    CheckUntilDone(check, &result);
    EXPECT_EQ(log.lines.size(), 3u) << "no line without an evaluation";
}

// Tests the helpers below the evaluator on their own, without DNS: naming a term, skipping the
// version and comparing addresses by prefix.
TEST(SPFRecordTest, TermsAreRecognisedByWholeNames)
{
    // A name counts only as a whole and with the right character behind it: "allow" is not all,
    // "aaaa" is not a, and redirect needs an equals sign, so "redirect:x" is unknown. Other names
    // followed by an equals sign are plain modifiers.
    struct Term {
        const char* text;
        int kind;
        // The length of the name without its separator: 6 for "x-1_.y=z", and 0 when the term is
        // unknown.
        int nameLength;
    } const terms[] = {
        {"all", kSPFTermAll, 3},        {"ALL", kSPFTermAll, 3},          {"allow", kSPFTermUnknown, 0},
        {"a", kSPFTermA, 1},            {"a:x.test/24", kSPFTermA, 1},    {"a/24", kSPFTermA, 1},
        {"aaaa", kSPFTermUnknown, 0},   {"mx", kSPFTermMX, 2},            {"mx:x", kSPFTermMX, 2},
        {"ptr", kSPFTermPTR, 3},        {"ip4:1.2.3.4", kSPFTermIP4, 3},  {"ip6:::1", kSPFTermIP6, 3},
        {"include:x", kSPFTermInclude, 7}, {"exists:x", kSPFTermExists, 6}, {"redirect=x", kSPFTermRedirect, 8},
        {"redirect:x", kSPFTermUnknown, 0}, {"redirect", kSPFTermUnknown, 0}, {"exp=x", kSPFTermExp, 3},
        {"default=deny", kSPFTermModifier, 7}, {"v=spf1", kSPFTermModifier, 1}, {"x-1_.y=z", kSPFTermModifier, 6},
        {"1x=y", kSPFTermUnknown, 0},   {"=x", kSPFTermUnknown, 0},       {"", kSPFTermUnknown, 0},
    };
    for (const Term& t : terms) {
        int32_t nameLength = -1;
        EXPECT_EQ(RecogniseSPFTerm(t.text, static_cast<int32_t>(std::strlen(t.text)), &nameLength), t.kind) << t.text;
        EXPECT_EQ(nameLength, t.nameLength) << t.text;
    }
    // Returns how many characters the version takes, leaving the blank behind it, or 0 if there is
    // none. "v=spf10" gives 0 because the version must end at a blank or at the end of the text.
    EXPECT_EQ(SkipSPFVersion("v=spf1 a", 8), 6);
    EXPECT_EQ(SkipSPFVersion("v=spf1", 6), 6);
    EXPECT_EQ(SkipSPFVersion("v=spf10", 7), 0);
    // The longer version form is skipped together with its scopes: "spf2.0/mfrom,pra" has 16
    // characters.
    EXPECT_EQ(SkipSPFVersion("spf2.0/mfrom,pra a", 18), 16);
    EXPECT_TRUE(CSPFEvaluator::MatchPrefix("192.0.2.77", "192.0.2.0", 24));
    EXPECT_FALSE(CSPFEvaluator::MatchPrefix("192.0.3.77", "192.0.2.0", 24));
    // A prefix of 31 leaves the last bit free: .0 and .1 agree in the first 31 bits, while .2
    // differs in the bit before the last.
    EXPECT_TRUE(CSPFEvaluator::MatchPrefix("192.0.2.1", "192.0.2.0", 31));
    EXPECT_FALSE(CSPFEvaluator::MatchPrefix("192.0.2.2", "192.0.2.0", 31));
    EXPECT_TRUE(CSPFEvaluator::MatchPrefix("1.2.3.4", "9.9.9.9", 0));
    EXPECT_FALSE(CSPFEvaluator::MatchPrefix("", "9.9.9.9", 0));
    EXPECT_FALSE(CSPFEvaluator::MatchPrefix("1.2.3.4", "1.2.3", 32));
    EXPECT_FALSE(CSPFEvaluator::MatchPrefix("1.2.3.4", "1.2.3.256", 8));
    // A prefix longer than the address compares the whole address and is no error here. Prefix 200
    // below does the same for IPv6, where letter case makes no difference either.
    EXPECT_TRUE(CSPFEvaluator::MatchPrefix("1.2.3.4", "1.2.3.4", 40));
    // The first two groups hold 32 bits and agree. Bit 33 is the top bit of the third group, 0 on
    // the left and 1 in ffff, so the next line with 33 must not match.
    EXPECT_TRUE(CSPFEvaluator::MatchPrefix("2001:db8::1", "2001:db8:ffff::", 32));
    EXPECT_FALSE(CSPFEvaluator::MatchPrefix("2001:db8::1", "2001:db8:ffff::", 33));
    EXPECT_TRUE(CSPFEvaluator::MatchPrefix("2001:db8::1", "2001:DB8::1", 200));
    EXPECT_TRUE(CSPFEvaluator::MatchPrefix("2001:db8::1", "::", 0));
    // Even with no bits to compare, an IPv6 address does not match an IPv4 one, nor the other way
    // round.
    EXPECT_FALSE(CSPFEvaluator::MatchPrefix("2001:db8::1", "0.0.0.0", 0)) << "addresses of two families";
    EXPECT_FALSE(CSPFEvaluator::MatchPrefix("192.0.2.1", "::", 0));
}

// A record is read whole before it is evaluated: any term that breaks the
// grammar makes the record unusable; the parts of the terms it reads.
TEST(SPFRecordTest, RecordsAreReadByTheGrammar)
{
    // A row gives a record and the parts expected of its last term. A name to be looked up goes to
    // domain, while the address of ip4 and ip6 and the text of an unknown modifier go to value.
    // Macros stay unexpanded at this stage.
    struct Read {
        const char* record;
        bool valid;
        const char* domain = "";  // of the last term
        const char* value = "";
        // The default -1 means that no prefix was written, which has to stay distinct from a
        // written 0: "a//64" gives -1 and 64, "mx:m.x.test/0//0" gives 0 and 0.
        int prefix4 = -1;
        int prefix6 = -1;
    } const reads[] = {
        {"v=spf1", true},
        {"v=spf1 -all", true},
        {"v=spf1 a", true},
        {"v=spf1 a/24", true, "", "", 24},
        {"v=spf1 a//64", true, "", "", -1, 64},
        {"v=spf1 a/24//64", true, "", "", 24, 64},
        {"v=spf1 mx:m.x.test/0//0", true, "m.x.test", "", 0, 0},
        {"v=spf1 a:foo:bar/baz.example.com", true, "foo:bar/baz.example.com"},
        {"v=spf1 a:x.test.", true, "x.test."},
        {"v=spf1 a:foo.example.xn--zckzah", true, "foo.example.xn--zckzah"},
        {"v=spf1 a:%{H}", true, "%{H}"},
        {"v=spf1 exists:%{i}.%{l2r+-}.%{d2}", true, "%{i}.%{l2r+-}.%{d2}"},
        {"v=spf1 a:macro%%percent%_%_space%-url-space.example.com", true,
         "macro%%percent%_%_space%-url-space.example.com"},
        {"v=spf1 ip4:192.0.2.0/24", true, "", "192.0.2.0", 24},
        {"v=spf1 ip4:192.0.2.1", true, "", "192.0.2.1"},
        {"v=spf1 ip6:2001:db8::/32", true, "", "2001:db8::", -1, 32},
        {"v=spf1 ip6:::1.1.1.1/0", true, "", "::1.1.1.1", -1, 0},
        {"v=spf1 ptr:x.test", true, "x.test"},
        {"v=spf1 redirect=x.test", true, "x.test"},
        {"v=spf1 moo.cow-far_out=man:dog/cat", true, "", "man:dog/cat"},
        {"v=spf1 foo=", true},
        {"v=spf1 default=deny", true, "", "deny"},
        {"v=spf1 moo", false},
        {"v=spf1 -all:foobar", false},
        {"v=spf1 -all/8", false},
        {"v=spf1 ptr/0", false},
        {"v=spf1 ptr:", false},
        {"v=spf1 a/33", false},
        {"v=spf1 a//129", false},
        {"v=spf1 a/24/64", false},
        {"v=spf1 a/024", false},
        {"v=spf1 a:", false},
        {"v=spf1 a:foo-bar", false},
        {"v=spf1 a:example.com:8080", false},
        {"v=spf1 a:111.222.33.44", false},
        {"v=spf1 a:abc.123", false},
        {"v=spf1 a:example.-com", false},
        {"v=spf1 a:museum.", false},
        {"v=spf1 a:%{a}.example.com", false},
        {"v=spf1 exists:foo%.x.test", false},
        {"v=spf1 exists:%(ir).x.test", false},
        {"v=spf1 exists:%{d.x.test", false},
        {"v=spf1 exists", false},
        {"v=spf1 exists:x.test/24", false},
        {"v=spf1 include:x.test/24", false},
        {"v=spf1 include", false},
        {"v=spf1 ip4", false},
        {"v=spf1 ip4:1.2.3.4/33", false},
        {"v=spf1 ip4:1.2.3.4/032", false},
        {"v=spf1 ip4:1.2.3.4//32", false},
        {"v=spf1 ip4:1.2.3", false},
        {"v=spf1 ip4:1.2.3.4:8080", false},
        {"v=spf1 ip6", false},
        {"v=spf1 ip6:::1/129", false},
        {"v=spf1 ip6:::1//33", false},
        {"v=spf1 ip6::CAFE::BABE", false},
        {"v=spf1 redirect:x.test", false},
        {"v=spf1 redirect=", false},
        {"v=spf1 redirect=-all", false},
        {"v=spf1 redirect=x.test redirect=x.test", false},
        {"v=spf1 exp=a.test exp=b.test", false},
        {"v=spf1 exp=%{r}.x.test", false},
        {"v=spf1 -redirect=x.test", false},
        {"v=spf1 1up=foo", false},
        {"v=spf1 =all", false},
        {"v=spf1 moo.cow/far_out=man", false},
        {"v=spf1 foo=%abc", false},
        {"v=spf1 a:ctrl.x.test\rptr", false},
        {"v=spf1 a:caf\xc3\xa9.x.test", false},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.record);
        // A new list for each record, so the last term cannot be left over from the row before.
        std::vector<CSPFTerm> terms;
        // Asserted and not merely expected, because comparing the parts of a term makes no sense
        // once the record itself was judged wrongly.
        ASSERT_EQ(ParseSPFRecord(r.record, static_cast<int32_t>(std::strlen(r.record)), terms), r.valid);
        // A bare "v=spf1" is valid but has no terms, and back() on an empty vector is undefined.
        if (!r.valid || terms.empty())
            continue;
        EXPECT_EQ(terms.back().domain, r.domain);
        EXPECT_EQ(terms.back().value, r.value);
        EXPECT_EQ(terms.back().prefix4, r.prefix4);
        EXPECT_EQ(terms.back().prefix6, r.prefix6);
    }
    std::vector<CSPFTerm> terms;
    // An array and not a pointer, so that sizeof gives the full length; the 1 taken off below is
    // the closing zero. strlen would stop at the inner zero and pass on only the valid "v=spf1
    // a:x.test", hiding the case.
    const char nul[] = "v=spf1 a:x.test\0 -all";
    EXPECT_FALSE(ParseSPFRecord(nul, sizeof nul - 1, terms)) << "a zero byte is no part of a domain";
}

}  // namespace
