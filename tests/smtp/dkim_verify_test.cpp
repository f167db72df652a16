// The DKIM verifier over messages signed by python3-dkim and
// opendkim-testmsg, with key records answered by a scripted lookup: the
// result codes, domains and details per message, fed whole, line by line
// and in blocks of random size; keys that arrive late; errors that stick;
// the verifier's life from message to message.
#include "smtp/dkim_key_lookup.h"
#include "smtp/dkim_library.h"
#include "smtp/dkim_result.h"
#include "smtp/dkim_verify.h"
#include "smtp/opendkim_api.h"
#include "net/dns_result.h"

#include "dkim_corpus.h"
#include "dkim_feeding.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Answers key records from a table: a name that is not in it does not
// exist, a selector "fails" has a server that fails, and each name is
// first answered "waiting" as often as waits says.
class ScriptedKeyLookup : public CDKIMKeyLookup {
public:
    explicit ScriptedKeyLookup(const std::map<std::string, std::string>& records) : records(records) {}

    // The checks run in a fixed order: outstanding waits first, then the failing selector, then
    // the table. A name that is to fail or to be missing can thus be late as well, as the cases
    // with waits need.
    int LookupKey(const char* selector, const char* domain, CStr& text) override
    {
        const std::string name = std::string(selector) + "._domainkey." + domain;
        // The count goes up on each call, also once the waits are used up. With waits at 2, the
        // first two calls answer kDnsWaiting, and the third goes on to the table and leaves the
        // count at 3. The tests read the number of calls per name from it, and from the map's size
        // the number of different names.
        if (asked[name]++ < waits)
            return kDnsWaiting;
        // The corpus has no record under this selector, so without this check the name would count
        // as one that does not exist and the verdict would be kDKIMNoKey instead of
        // kDKIMNoSelector.
        if (std::string(selector) == "fails")
            return kDnsServerFailure;
        auto found = records.find(name);
        if (found == records.end())
            return kDnsNameError;
        // A revoked key is found here like any other: its record exists with an empty p=, and
        // telling it from a missing name is left to the verifier.
        text.Set(static_cast<int32_t>(found->second.size()), found->second.data());
        return kDnsOk;
    }

    // A reference, not a copy: the corpus must outlive each lookup made from its records.
    const std::map<std::string, std::string>& records;
    int waits = 0;
    std::map<std::string, int> asked;
};

// A library that cannot make a verification context.
class BrokenLibrary : public CDKIMLibrary {
public:
    struct dkim* NewContext(CDKIMKeySet&) override { return nullptr; }
};

// The tests share one corpus, because making it runs a script that generates an RSA key and calls
// the signing tools. Messages and records belong together, since each run of the script signs with
// a new key.
class DKIMVerifyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        corpus = new DKIMCorpus;
        // Empty when the corpus was made. Otherwise the reason is kept for SetUp, which runs
        // before each test.
        skipReason = corpus->Make();
    }
    static void TearDownTestSuite()
    {
        delete corpus;
        corpus = nullptr;
    }
    void SetUp() override
    {
        // A skip in SetUp keeps the test's body from running, so the bodies use the corpus without
        // asking whether it was made.
        if (!skipReason.empty())
            GTEST_SKIP() << skipReason;
    }

    static DKIMCorpus* corpus;
    static std::string skipReason;
};

DKIMCorpus* DKIMVerifyTest::corpus = nullptr;
std::string DKIMVerifyTest::skipReason;

struct CorpusCase {
    const char* name;
    int code;
    const char* domain;
    // What GetDetails answers, which is separate from the verdict: 0 for a message that fails its
    // check as well, and kDKIMNoSignature with an empty text for "unsigned" and
    // "shipped-baddomain".
    int detailsCode;
    const char* details;
};

// Details number the signatures from the top of the message. In "two" the signature under the
// missing key was made last and stands in front, so it is #1, while the good one is #2 and decides
// the verdict. "length" was signed with its body length and then got one more line: the signature
// itself is a plain Success, and only the code tells of the extra text.
constexpr CorpusCase kCorpusCases[] = {
    {"good", kDKIMSuccess, "sign.test", 0, "#1: Success"},
    {"relaxed", kDKIMSuccess, "sign.test", 0, "#1: Success"},
    {"altered-body", kDKIMBadSignature, "sign.test", 0, "#1: body hash did not verify"},
    {"altered-header", kDKIMBadSignature, "sign.test", 0, "#1: signature verification failed"},
    {"no-key", kDKIMNoKey, "sign.test", 0, "#1: key not found in DNS"},
    {"revoked", kDKIMRevoked, "sign.test", 0, "#1: key revoked"},
    {"unusable-key", kDKIMUnusableKey, "sign.test", 0, "#1: unable to apply public key"},
    {"key-version", kDKIMNoKey, "sign.test", 0, "#1: unknown key version"},
    {"lookup-fails", kDKIMNoSelector, "sign.test", 0, "#1: key DNS query failed"},
    {"unsigned", kDKIMNoSignature, "sign.test", kDKIMNoSignature, ""},
    {"length", kDKIMSuccessExtra, "sign.test", 0, "#1: Success"},
    {"two", kDKIMSuccess, "sign.test", 0, "#1: key not found in DNS,#2: Success"},
    {"testmsg", kDKIMSuccess, "sign.test", 0, "#1: Success"},
    {"testmsg-lf", kDKIMSuccess, "sign.test", 0, "#1: Success"},
    {"testmsg-altered", kDKIMBadSignature, "sign.test", 0, "#1: body hash did not verify"},
    {"shipped-gmail", kDKIMSuccess, "gmail.com", 0, "#1: Success"},
    {"shipped-rfc6376", kDKIMSuccess, "football.example.com", 0, "#1: Success"},
    {"shipped-rfc6376-two", kDKIMSuccess, "football.example.com", 0, "#1: Success,#2: Success"},
    {"shipped-baddomain", kDKIMSyntax, "", kDKIMNoSignature, ""},
};

TEST_F(DKIMVerifyTest, SignedMessagesGiveTheirResultDomainAndDetailsHoweverTheyAreFed)
{
    ScriptedKeyLookup lookup(corpus->records);
    // One verifier serves every message and feeding in turn, so anything left over from one
    // message would show in the next. VerifyFed calls Init before each.
    CDKIMVerify verifier(DefaultDKIMLibrary(), lookup);
    for (const CorpusCase& c : kCorpusCases) {
        // The random blocks are 1 to 97 bytes long and cut through fields and line ends. Their
        // generator has a fixed seed, so a failure comes back with the same cuts.
        for (Feeding feeding : {Feeding::Whole, Feeding::Lines, Feeding::RandomBlocks}) {
            SCOPED_TRACE(std::string(c.name) + " fed " + std::to_string(static_cast<int>(feeding)));
            DKIMOutcome outcome = VerifyFed(verifier, corpus->Message(c.name), feeding);
            EXPECT_EQ(outcome.code, c.code) << DKIMResultText(outcome.code);
            EXPECT_EQ(outcome.domain, c.domain);
            EXPECT_EQ(outcome.detailsCode, c.detailsCode);
            EXPECT_EQ(outcome.details, c.details);
            // With waits at 0 each key is answered on its first call, so neither Process nor
            // Finish has a reason to wait.
            EXPECT_EQ(outcome.processWaits + outcome.finishWaits, 0);
            EXPECT_EQ(verifier.result, outcome.code);
            EXPECT_EQ(verifier.Finish(), outcome.code) << "asked again";
        }
    }
}

// A message heaped with signatures: only the first few are verified and
// only their keys asked for, however many follow; the verdict is that of
// the valid one among them. A header past its bound is not read on.
TEST_F(DKIMVerifyTest, OnlyTheFirstSignaturesAreVerifiedAndTheHeaderIsBounded)
{
    // The place of the good signature decides. With 4 strangers ahead it is the fifth and still
    // within the default limit; with 5 ahead it is the sixth, and the verdict comes from strangers
    // whose keys do not exist. The 299 strangers... of the first case make a header of about 44 KB
    // that is still read, while 1,000 of them, about 148 KB, end in kDKIMSyntax before a key is
    // asked for.
    const struct {
        const char* what;
        int before, after;
        int32_t limit;  // 0: the default
        int code;
        // Every stranger has a domain and selector of its own, so each name asked for stands for
        // one signature tried. In the first case these are two strangers, the good one and two
        // more.
        size_t asked;   // key names asked for
    } cases[] = {
        {"the valid third of 300", 2, 298, 0, kDKIMSuccess, 5},
        {"the valid fifth", 4, 100, 0, kDKIMSuccess, 5},
        {"the valid sixth, past the default", 5, 100, 0, kDKIMNoKey, 5},
        {"the valid third, past a limit of 2", 2, 10, 2, kDKIMNoKey, 2},
        {"a header of 1,000 signatures", 1000, 0, 0, kDKIMSyntax, 0},
    };
    for (const auto& c : cases) {
        for (Feeding feeding : {Feeding::Whole, Feeding::RandomBlocks}) {
            SCOPED_TRACE(std::string(c.what) + " fed " + std::to_string(static_cast<int>(feeding)));
            // Both are new in each round, so that asked counts the names of this message alone and
            // a lowered limit does not reach the next case.
            ScriptedKeyLookup lookup(corpus->records);
            CDKIMVerify verifier(DefaultDKIMLibrary(), lookup);
            if (c.limit > 0)
                verifier.SetMaxSignatures(c.limit);
            const DKIMOutcome outcome =
                VerifyFed(verifier, AmongStrangers(corpus->Message("good"), c.before, c.after), feeding);
            EXPECT_EQ(outcome.code, c.code) << DKIMResultText(outcome.code) << " " << outcome.details;
            EXPECT_EQ(lookup.asked.size(), c.asked);
            if (c.code == kDKIMSuccess)
                EXPECT_EQ(outcome.domain, "sign.test");
            // Its state freed, the verifier keeps the verdict.
            verifier.Release();
            CStr details;
            // Release leaves no state to describe, hence kDKIMNotInitialized. After Reset the same
            // call answers kDKIMNoSignature, because a new message has been started.
            EXPECT_EQ(verifier.GetDetails(details), kDKIMNotInitialized);
            EXPECT_EQ(verifier.Finish(), outcome.code) << "asked again";
        }
    }
}

// Keys that the resolver has not answered yet: Process says so once, when
// the header has ended and the keys are first asked for, and Finish for as
// long as one is outstanding; then the result is the one a prompt answer
// gives.
TEST_F(DKIMVerifyTest, LateKeysMakeProcessAndFinishWaitThenGiveTheResult)
{
    const struct {
        const char* name;
        int waits;
        int code;
    } cases[] = {
        {"good", 1, kDKIMSuccess},        {"good", 4, kDKIMSuccess},
        {"no-key", 3, kDKIMNoKey},        {"revoked", 2, kDKIMRevoked},
        {"two", 3, kDKIMSuccess},         {"altered-body", 2, kDKIMBadSignature},
        {"lookup-fails", 2, kDKIMNoSelector},
    };
    for (const auto& c : cases) {
        for (Feeding feeding : {Feeding::Whole, Feeding::Lines}) {
            SCOPED_TRACE(std::string(c.name) + " waits " + std::to_string(c.waits));
            ScriptedKeyLookup lookup(corpus->records);
            lookup.waits = c.waits;
            CDKIMVerify verifier(DefaultDKIMLibrary(), lookup);
            // No pause is needed between the Finish calls, since the scripted answers depend on
            // the number of calls and not on time.
            DKIMOutcome outcome = VerifyFed(verifier, corpus->Message(c.name), feeding);
            EXPECT_EQ(outcome.code, c.code);
            // Fed line by line, the body still follows the block that ended the header. Those
            // later blocks neither answer kDKIMWaiting again nor ask for a key.
            EXPECT_EQ(outcome.processWaits, 1);
            // Process uses up the first wait and Finish the others: with waits at 4, Finish waits
            // three times and its fourth call gives the result. In "two" both names are asked in
            // the same round, so their waits run side by side and do not add up.
            EXPECT_EQ(outcome.finishWaits, c.waits - 1);
            for (const auto& [name, asked] : lookup.asked)
                EXPECT_EQ(asked, c.waits + 1) << name << ": asked once more once answered, never again";
        }
    }
    // A message without signatures asks for nothing.
    ScriptedKeyLookup lookup(corpus->records);
    // Waits are set so that a lookup made by mistake would show as a wait as well as in asked.
    lookup.waits = 5;
    CDKIMVerify verifier(DefaultDKIMLibrary(), lookup);
    DKIMOutcome outcome = VerifyFed(verifier, corpus->Message("unsigned"), Feeding::Lines);
    EXPECT_EQ(outcome.code, kDKIMNoSignature);
    EXPECT_EQ(outcome.processWaits + outcome.finishWaits, 0);
    EXPECT_TRUE(lookup.asked.empty());
}

// Process without data clears a waiting result and nothing else: an error
// the library reported sticks through later blocks, empty calls and
// Finish, which never asks the library again.
TEST_F(DKIMVerifyTest, AnErrorSticksAndProcessWithoutDataOnlyClearsWaiting)
{
    ScriptedKeyLookup lookup(corpus->records);
    lookup.waits = 1;
    CDKIMVerify verifier(DefaultDKIMLibrary(), lookup);
    const std::string good = corpus->Message("good");
    verifier.Init();
    // A length of 0 and a null pointer each count as no data, and before the message begins there
    // is no waiting result to clear.
    EXPECT_EQ(verifier.Process(0, good.data()), kDKIMSuccess);
    EXPECT_EQ(verifier.Process(5, nullptr), kDKIMSuccess);
    // The whole message in one block takes Process past the end of the header, where the key is
    // first asked for and the single wait is used up.
    EXPECT_EQ(verifier.Process(static_cast<int32_t>(good.size()), good.data()), kDKIMWaiting);
    EXPECT_EQ(verifier.Process(0, nullptr), kDKIMSuccess);
    EXPECT_EQ(verifier.result, kDKIMSuccess);
    // Clearing the waiting result did not lose the message: Finish asks for the key again, gets it
    // and verifies what was read before.
    EXPECT_EQ(verifier.Finish(), kDKIMSuccess);

    const std::string bad = corpus->Message("shipped-baddomain");
    verifier.Init();
    EXPECT_EQ(verifier.Process(static_cast<int32_t>(bad.size()), bad.data()), kDKIMSyntax);
    // Even a good message cannot replace the error. Only a new Init or Reset ends it.
    EXPECT_EQ(verifier.Process(static_cast<int32_t>(good.size()), good.data()), kDKIMSyntax);
    EXPECT_EQ(verifier.Process(0, nullptr), kDKIMSyntax);
    EXPECT_EQ(verifier.Finish(), kDKIMSyntax);
    EXPECT_EQ(verifier.Finish(), kDKIMSyntax);
    EXPECT_EQ(verifier.domain.length, 0);
}

// Before the first Init there is no library state; a library that makes no
// context fails Process and Finish; Init and Reset start every message
// afresh.
TEST_F(DKIMVerifyTest, TheVerifierLivesFromMessageToMessage)
{
    ScriptedKeyLookup lookup(corpus->records);
    CStr details;
    {
        CDKIMVerify fresh(DefaultDKIMLibrary(), lookup);
        EXPECT_EQ(fresh.GetDetails(details), kDKIMNotInitialized);
        EXPECT_EQ(fresh.Process(4, "abcd"), kDKIMFailed);
        EXPECT_EQ(fresh.Finish(), kDKIMFailed);
    }
    {
        BrokenLibrary broken;
        CDKIMVerify verifier(broken, lookup);
        // Init succeeds although the library can make no context; the failure first shows in
        // Process.
        EXPECT_EQ(verifier.Init(), 0);
        const std::string good = corpus->Message("good");
        EXPECT_EQ(verifier.Process(static_cast<int32_t>(good.size()), good.data()), kDKIMFailed);
        EXPECT_EQ(verifier.Finish(), kDKIMFailed);
        // Init has run, so the answer differs from that of the fresh verifier above, even though
        // no context exists.
        EXPECT_EQ(verifier.GetDetails(details), kDKIMNoSignature);
    }
    CDKIMVerify verifier(DefaultDKIMLibrary(), lookup);
    // A failed message comes first because it leaves a nonzero result and a domain behind, which
    // Reset must clear.
    EXPECT_EQ(VerifyFed(verifier, corpus->Message("altered-body"), Feeding::Whole).code, kDKIMBadSignature);
    EXPECT_EQ(verifier.Reset(), 0);
    EXPECT_EQ(verifier.result, 0);
    EXPECT_EQ(verifier.domain.length, 0);
    EXPECT_EQ(verifier.GetDetails(details), kDKIMNoSignature) << "nothing read yet";
    // VerifyFed calls Init right after the Reset, so starting twice in a row must work too. The
    // other domain, gmail.com, would expose a stale one.
    DKIMOutcome next = VerifyFed(verifier, corpus->Message("shipped-gmail"), Feeding::Whole);
    EXPECT_EQ(next.code, kDKIMSuccess);
    EXPECT_EQ(next.domain, "gmail.com");
}

TEST(DKIMResultTest, LibraryOutcomesMapToResultCodes)
{
    // The status alone often settles the code, but DKIM_STAT_CANTVRFY does not: its rows give five
    // different codes depending on the signature error. A key of unknown version thus ends as
    // kDKIMNoKey although its record exists, as "key-version" does in the corpus. The bare 99
    // shows that a status without a mapping falls back to kDKIMFailed.
    const struct {
        int status;
        int signatureError;
        int code;
    } cases[] = {
        {DKIM_STAT_OK, DKIM_SIGERROR_OK, kDKIMSuccess},
        {DKIM_STAT_NOSIG, DKIM_SIGERROR_UNKNOWN, kDKIMNoSignature},
        {DKIM_STAT_BADSIG, DKIM_SIGERROR_BADSIG, kDKIMBadSignature},
        {DKIM_STAT_NOKEY, DKIM_SIGERROR_NOKEY, kDKIMNoKey},
        {DKIM_STAT_MULTIDNSREPLY, DKIM_SIGERROR_MULTIREPLY, kDKIMNoKey},
        {DKIM_STAT_REVOKED, DKIM_SIGERROR_KEYREVOKED, kDKIMRevoked},
        {DKIM_STAT_SYNTAX, DKIM_SIGERROR_UNKNOWN, kDKIMSyntax},
        {DKIM_STAT_CANTVRFY, DKIM_SIGERROR_KEYDECODE, kDKIMUnusableKey},
        {DKIM_STAT_CANTVRFY, DKIM_SIGERROR_KEYTOOSMALL, kDKIMUnusableKey},
        {DKIM_STAT_CANTVRFY, DKIM_SIGERROR_KEYHASHMISMATCH, kDKIMUnusableKey},
        {DKIM_STAT_CANTVRFY, DKIM_SIGERROR_KEYVERSION, kDKIMNoKey},
        {DKIM_STAT_CANTVRFY, DKIM_SIGERROR_DNSSYNTAX, kDKIMNoKey},
        {DKIM_STAT_CANTVRFY, DKIM_SIGERROR_KEYREVOKED, kDKIMRevoked},
        {DKIM_STAT_CANTVRFY, DKIM_SIGERROR_KEYFAIL, kDKIMNoSelector},
        {DKIM_STAT_CANTVRFY, DKIM_SIGERROR_UNKNOWN, kDKIMKeyUnavailable},
        {DKIM_STAT_KEYFAIL, DKIM_SIGERROR_KEYFAIL, kDKIMNoSelector},
        {DKIM_STAT_CBERROR, DKIM_SIGERROR_UNKNOWN, kDKIMNoSelector},
        {DKIM_STAT_CBTRYAGAIN, DKIM_SIGERROR_UNKNOWN, kDKIMWaiting},
        {DKIM_STAT_NORESOURCE, DKIM_SIGERROR_UNKNOWN, kDKIMResource},
        {DKIM_STAT_INTERNAL, DKIM_SIGERROR_UNKNOWN, kDKIMInternal},
        {DKIM_STAT_INVALID, DKIM_SIGERROR_UNKNOWN, kDKIMBadArguments},
        {DKIM_STAT_NOTIMPLEMENT, DKIM_SIGERROR_UNKNOWN, kDKIMFailed},
        {DKIM_STAT_CBREJECT, DKIM_SIGERROR_UNKNOWN, kDKIMFailed},
        {99, DKIM_SIGERROR_UNKNOWN, kDKIMFailed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CDKIMVerify::MapResult(c.status, c.signatureError), c.code) << c.status << "/" << c.signatureError;
}

TEST(DKIMResultTest, EveryCodeHasItsText)
{
    // The codes are written as numbers, so the test ties each text to its value and not to a
    // constant's name. Numbers without a text of their own still get one: 1 is a gap among the
    // listed codes, and 16 lies just past the highest.
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "Success"},
        {2, "Partial"},
        {3, "Neutral"},
        {4, "Success, but extra"},
        {5, "Key has been revoked"},
        {6, "Arguments are not usable"},
        {7, "Message is not valid syntax. Signature could not be created/checked"},
        {8, "Cannot get domain key to verify signature (temporary failure)"},
        {9, "Unusable key, public if verifying, private if signing"},
        {10, "No public key available (permanent failure)"},
        {11, "No signature available in message"},
        {12, "Signature was available but failed to verify against domain specified key"},
        {13, "No policy found"},
        {14, "No selector found"},
        {15, "Not initialized"},
        {-2, "Awaiting lookup"},
        {-3, "Internal error"},
        {-4, "Resource failure"},
        {-5, "Permanent error"},
        {-1, "Unknown Error"},
        {1, "Unknown Error"},
        {16, "Unknown Error"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(DKIMResultText(c.code), c.text) << c.code;
}

}  // namespace
