// The per-message spam check's test sequence on the envelope, the header and
// after the content: one row per test with its message, settings, the
// weight tokens it leaves, the verdict and its reason, each message run
// through the e-mail processor to where its verdict sends it; and the
// pattern matcher's score against its thresholds.
#include "message/email.h"
#include "message/store_email.h"
#include "message/word_table.h"
#include "net/ip_location.h"
#include "spam/learning/pattern_matcher.h"
#include "spam/spam_blocker.h"
#include "spam/spam_context.h"
#include "spam/spam_entry_check.h"
#include "spam/stages/closing_stage.h"
#include "spam/stages/header_stage.h"
#include "tests/spam/message_check_fixture.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/net/scripted_lookup.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// What a test hive answers when the check asks it for a bee.
struct SequenceBeeAnswer {
    // Besides 1, the rows script 0, with a kind and key to report as a match, and 2, which makes
    // the check leave the message alone and not turn to the other hive.
    int32_t answer = 1;  // no verdict
    // Reported together with answer 0: the rows use 2 for a bee that ends up as "sbj" in the
    // reason text and 1 for one that ends up as "ip".
    int32_t kind = 0;
    // Shown in hexadecimal at the end of the bee's name, so 0xa1 with kind 1 reads "ipa1".
    uint32_t key = 0;
    // The kinds mask of the latest Check call. It stays 0 until the hive is asked, which is how a
    // test tells that a hive was left out.
    int32_t kindsAsked = 0;
};

// The answers of the local and the global hive, by their folders.
std::map<std::string, SequenceBeeAnswer> sequenceBees;

// Answers from sequenceBees instead of searching anything. The hives are built by a plain factory
// function that a test can't hand any state to, so the scripted answer travels through the global
// map, keyed by the folder each hive was made for.
class CSequenceHive : public CRecordingHive {
public:
    explicit CSequenceHive(const char* folder) : folder(folder) {}
    int32_t Check(int32_t kinds, CEmail&, int32_t* kind, uint32_t* key, time_t) override
    {
        // Indexing inserts a default entry for a folder no test has scripted, so such a hive
        // answers 1, no verdict. The reference lets the asked kinds be written back to where the
        // test reads them.
        SequenceBeeAnswer& bee = sequenceBees[folder];
        bee.kindsAsked = kinds;
        *kind = bee.kind;
        *key = bee.key;
        return bee.answer;
    }

private:
    std::string folder;
};

// Has to be put in makers.hive before Start, as the tests here do.
std::unique_ptr<CSpamHive> MakeSequenceHive(const char* folder)
{
    return std::make_unique<CSequenceHive>(folder);
}

// One message through the sequence.
struct SequenceRow {
    // Has to be unique within a test, because messages of earlier rows may still lie in the stores
    // when Outcome searches them by this tag.
    const char* tag;  // the message's unique id and Message-ID
    // Added after kSequenceActions, one "Key=value" line each. A row that needs a key of another
    // section puts that section's header after its spam keys, since the keys below a header belong
    // to it.
    std::string settings;
    // Raw adds just the empty line that ends the header. If the last line here lacked its CR LF,
    // that empty line would be used up and the body would run into the header.
    std::string headers;  // header lines (CR LF each) after Date and Message-ID
    // The envelope sender, independent of the From line in headers; an empty string gives the
    // blank sender that bounces use.
    std::string sender = "ann@sender.example";
    std::vector<std::string> recipients = {"bob@local.org"};
    // Findings that the stages read rather than work out, such as "spf" or "ipcode", set on the
    // message by hand so that no row depends on a real lookup.
    std::map<std::string, std::string> meta;
    std::vector<const char*> tokens;  // weight tokens the message word table holds
    std::vector<const char*> absent;  // and tokens it must not hold
    const char* verdict = "clean";    // clean, allowed, marked, blocked or deleted
    // Compared in full, so the default also demands that clean and weight-only rows leave no
    // reason text at all.
    const char* reason = "";          // the verdict's reason text
    std::string body = "Hello Bob,\r\nthe minutes of the meeting are below.\r\n";
    // Lies inside the 198.51.100.* pattern that the white IP row uses.
    std::string clientIP = "198.51.100.7";
};

// Put in front of every row's settings, hence the closing newline. It is a plain char pointer, so
// adding a literal to it needs one side turned into a std::string first.
constexpr const char* kSequenceActions = "SpamAction=Log,Store,Mark,Block,Delete\n";
// Subject has to stay the last line: the downloaded phrase rows cut this text at "Subject:" and
// append their own.
const std::string kSequenceHeaders = "From: Ann Other <ann@sender.example>\r\nTo: Bob <bob@local.org>\r\n"
                                     "Subject: the minutes\r\n";

class TestSequenceTest : public MessageCheckTest {
protected:
    // Builds the full message text: Date and Message-ID first, then the row's lines, an empty line
    // and the body. RunSequence and the processor run both use it, so the two judge the same
    // bytes.
    static std::string Raw(const SequenceRow& row)
    {
        return "Date: Thu, 17 Dec 2026 12:00:00 +0000\r\nMessage-ID: <" + std::string(row.tag) +
               "@sender.example>\r\n" + row.headers + "\r\n" + row.body;
    }
    // Reduces the context's flags to one word. The first one that holds wins: allowed hides
    // everything else, deleted outranks blocked and blocked outranks marked.
    static const char* VerdictOf(const CSpamContext& context)
    {
        if (context.IsAllowed())
            return "allowed";
        if (context.IsDeleted())
            return "deleted";
        if (context.IsBlocked())
            return "blocked";
        return context.IsMarked() ? "marked" : "clean";
    }
    // Runs the header and the closing tests on the row's message in the
    // blocker's context, as the check does; the context keeps the result.
    void RunSequence(const SequenceRow& row)
    {
        // A new message for each row, so no envelope recipient or meta value carries over from the
        // row before.
        CStoreEmail email;
        AttachRaw(email, Raw(row));
        email.SetSender(row.sender.c_str());
        for (const std::string& recipient : row.recipients)
            email.envelope.AddRecipient(recipient.c_str());
        for (const auto& [name, value] : row.meta)
            email.SetMeta(name.c_str(), value.c_str());
        // Set takes the length first and then the text.
        email.clientIP.Set(static_cast<int32_t>(row.clientIP.size()), row.clientIP.c_str());
        // Filled by the entry check and then handed through both stages, so all three steps must
        // work on the same object.
        SpamCheckState state;
        CSpamEntryCheck(blocker->GetCheckParts()).Read(email, state);
        // The context belongs to the blocker and still holds the previous row's words and verdict.
        // Without this reset an absent token or a clean verdict could fail because of an earlier
        // row.
        blocker->GetCheckParts().context.Reset();
        // The header stage runs first, so that the closing stage works on top of the words and
        // verdict it leaves in the context.
        CSpamHeaderStage(SpamHeaderStageParts::Of(blocker->GetCheckParts())).Run(email, state);
        CSpamClosingStage(SpamClosingStageParts::Of(blocker->GetCheckParts())).Run(email, state);
    }
    // Where the processor left the message of tag: "queued", "queued
    // marked", or the quarantine's "spamblocker" value; "" when nowhere.
    // match (optional) becomes its "match" meta value.
    std::string Outcome(const std::string& tag, std::string* match = nullptr)
    {
        // The queue is searched before the junk store, and the first message with the tag decides
        // the result.
        for (CEmailStore* store : {&flow.Store(CMailStores::kQueue), blocker->GetQuarantine().GetJunkStore()}) {
            // The junk store is handed over as a pointer that may be null; it is then passed over
            // and only the queue counts.
            if (!store)
                continue;
            // The processor has just moved messages about, so the store's file listing is
            // invalidated before the walk begins.
            store->Files().Invalidate();
            for (auto email = store->GetFirst(); email; email = store->GetNext()) {
                // 11 is the length of "Message-ID:" with its colon.
                const char* id = email->FindHeader(11, "Message-ID:");
                // The "<" and "@" around the tag make it match as a whole. Otherwise looking for
                // "sender-phrase" could also find the message of "sender-phrase-off".
                if (!id || std::string(id).find("<" + tag + "@") == std::string::npos)
                    continue;
                const char* score = email->metaValues.Get("match");
                // Written only once the message is found, as an empty string if it has no score;
                // for a message found nowhere the caller's string stays as it was.
                if (match)
                    *match = score ? score : "";
                if (store == blocker->GetQuarantine().GetJunkStore()) {
                    // Holds "blocked" or "deleted" for the rows that expect quarantine. "filed"
                    // stands for a junk message without the value; no row expects it, so it fails
                    // the comparison and shows what happened.
                    const char* meta = email->metaValues.Get("spamblocker");
                    return meta ? meta : "filed";
                }
                // Marking leaves a message in the queue and shows in its subject alone, so the
                // prefix is what separates a marked message from an untouched one.
                const char* subject = email->subjectField.Get();
                return subject && std::string(subject).starts_with("Potential SPAM:") ? "queued marked" : "queued";
            }
        }
        // Differs from every outcome the tests expect, so a lost message fails its row.
        return "";
    }
    // Runs every row in the sequence and, with process, through the processor.
    void CheckRows(const std::vector<SequenceRow>& rows, bool process = true)
    {
        for (const SequenceRow& row : rows) {
            // Names the row in each failure message, since all rows share the same expectations
            // below.
            SCOPED_TRACE(row.tag);
            // Rows rely on settings not carrying over: "dkim-off" has the same failed signature as
            // "dkim-block" before it and is clean only because DomainKeyEnable is no longer set.
            Reconfigure(kSequenceActions + row.settings);
            RunSequence(row);
            // The context is read before the processor runs, because that run checks the message
            // again in the same blocker and would replace these results.
            CSpamContext& context = blocker->GetCheckParts().context;
            for (const char* token : row.tokens)
                EXPECT_GT(context.GetWords().GetCount(token), 0) << token;
            for (const char* token : row.absent)
                EXPECT_EQ(context.GetWords().GetCount(token), 0) << token;
            // Compares the characters, not the pointers.
            EXPECT_STREQ(VerdictOf(context), row.verdict);
            CStr reason;
            context.GetReasonText(reason);
            // The text pointer can be null when there is no reason, and building a std::string
            // from null is undefined.
            EXPECT_EQ(std::string(reason.data ? reason.data : ""), row.reason);
            // Rows run without the processor end here, with only the context checked.
            if (!process)
                continue;

            // The third field, the From text, is left empty because Raw already supplies the whole
            // header.
            CheckInput input{row.tag, row.sender, "", row.recipients, row.meta, row.clientIP};
            PutRaw(input, Raw(row));
            flow.Run();
            const std::string verdict = row.verdict;
            // Turns the verdict into a place: clean and allowed messages both end up plainly
            // queued, while "blocked" and "deleted" are themselves the values the quarantine
            // records.
            const std::string expected = verdict == "marked"                            ? "queued marked"
                                         : verdict == "clean" || verdict == "allowed" ? "queued"
                                                                                        : verdict;
            EXPECT_EQ(Outcome(row.tag), expected);
        }
    }
};

// Several rows come in pairs or show a limit. The country list matches without regard to case
// ("CN" against "cn"), one trap address among two recipients is enough to delete, and the code
// "uu" does not block even when listed. For DNSL, RHSL, DKIM and SPF the action comes with the
// message's meta values, not from the settings.
TEST_F(TestSequenceTest, EnvelopeAndBlockListTestsRecordTheirFindings)
{
    // Set before Start, so that the blocker is built with the scripted hives.
    makers.hive = MakeSequenceHive;
    Start(kSequenceActions);
    std::vector<SequenceRow> rows = {
        {.tag = "blank-weight", .settings = "SenderBlank=Weight\n", .headers = kSequenceHeaders, .sender = "",
         .tokens = {"xtwgxsenderblank", "xtwgxdaylight"}, .absent = {"xtwgxrecipientsnomatch"}},
        {.tag = "blank-block", .settings = "SenderBlank=Block\n", .headers = kSequenceHeaders, .sender = "",
         .verdict = "blocked", .reason = "the sender email address is blank"},
        {.tag = "honeypot-recipient",
         .settings = "Honeypot=1\nHoneypotAddresses=trap@local.org\nHoneypotEmail=Delete\n",
         .headers = kSequenceHeaders, .recipients = {"bob@local.org", "trap@local.org"}, .verdict = "deleted",
         .reason = "Honeypot email address as recipient"},
        {.tag = "country-blocked", .settings = "Geolocate=1\nGeolocateBlk=de,CN\n", .headers = kSequenceHeaders,
         .meta = {{"ipcode", "cn"}}, .verdict = "blocked", .reason = "Email IP country matched (cn)"},
        {.tag = "country-white-ip", .settings = "Geolocate=1\nGeolocateBlk=cn\nGeolocateWhiteIP=198.51.100.*\n",
         .headers = kSequenceHeaders, .meta = {{"ipcode", "cn"}}},
        {.tag = "country-unknown", .settings = "Geolocate=1\nGeolocateBlk=uu\n", .headers = kSequenceHeaders,
         .meta = {{"ipcode", "uu"}}},
        {.tag = "country-weight", .settings = "Geolocate=1\nGeolocateWeight=fr\n", .headers = kSequenceHeaders,
         .meta = {{"ipcode", "fr"}}, .tokens = {"xtwgxccode"}},
        {.tag = "sender-country", .settings = "Geolocate=1\nGeolocateSenderMismatch=Mark\n",
         .headers = kSequenceHeaders, .sender = "ann@example.de", .meta = {{"ipcode", "fr"}}, .verdict = "marked",
         .reason = "Sender domain mismatched IP location ('example.de' != 'fr')"},
        {.tag = "dnsl", .headers = kSequenceHeaders,
         .meta = {{"DNSL", "zen.example 127.0.0.2"}, {"DNSLaction", "block"}}, .verdict = "blocked",
         .reason = "DNSL IP match (zen.example 127.0.0.2)"},
        {.tag = "rhsl", .headers = kSequenceHeaders,
         .meta = {{"RHSL", "dbl.example 127.0.1.2"}, {"RHSLaction", "mark"}}, .verdict = "marked",
         .reason = "RHSBL Sender Domain match (dbl.example 127.0.1.2)"},
        {.tag = "rhsl-weight", .headers = kSequenceHeaders,
         .meta = {{"RHSL", "dbl.example 127.0.1.2"}, {"RHSLaction", "weight"}}, .tokens = {"xtwgxrhsbl"}},
        {.tag = "dkim-block", .settings = "[SMTPServer]\nDomainKeyEnable=1\n", .headers = kSequenceHeaders,
         .meta = {{"dk", "fail"}, {"dkaction", "block"}, {"dkdomain", "sender.example"}, {"dkreason", "bad body hash"}},
         .verdict = "blocked", .reason = "DKIM (sender.example) (bad body hash)"},
        {.tag = "dkim-off", .headers = kSequenceHeaders, .meta = {{"dk", "fail"}, {"dkaction", "block"}}},
        {.tag = "spf", .settings = "[SMTPServer]\nSPFEnable=1\n", .headers = kSequenceHeaders,
         .meta = {{"spf", "fail"}, {"spfaction", "block"}}, .verdict = "blocked", .reason = "SPF (fail)"},
    };
    CheckRows(rows);
    // The log line carries the trap address and the message's subject.
    EXPECT_TRUE(Logged("Honeypot email to <trap@local.org> found, adding 'the minutes'"));
}

// The bees of the kinds whose action applies: the local hive's match, else
// (unless it knows the message for good) the global hive's.
// The entry check's From against envelope sender findings are kept in
// their records, so that the hit signature of the run carries them.
TEST_F(TestSequenceTest, TheEntryChecksSenderFindingsReachTheirHitRecords)
{
    Start(std::string(kSequenceActions) + "SenderFromMatch=Weight\nSenderFromMatchDomain=Weight\n");
    struct Case {
        const char* sender;
        bool differs;
        bool domainDiffers;
    } cases[] = {
        {"ann@corp.example", false, false},
        {"bob@corp.example", true, false},
        {"bounce@mailer.example", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sender);
        CStoreEmail email;
        AttachRaw(email, "From: Ann <ann@corp.example>\r\nTo: carl@local.org\r\nSubject: hello\r\n\r\nHi.\r\n");
        email.SetSender(c.sender);
        email.envelope.AddRecipient("carl@local.org");
        // A new state for each case, so a hit of 0 means this comparison recorded nothing and not
        // that an old value was cleared.
        SpamCheckState state;
        blocker->GetCheckParts().context.Reset();
        // Calls the one comparison directly instead of Read, so the two records can only come from
        // it.
        CSpamEntryCheck(blocker->GetCheckParts()).CompareFromWithSender(email, state);
        EXPECT_EQ(state.hits[kHitFromSenderDiffer].hit, c.differs ? 1 : 0);
        EXPECT_EQ(state.hits[kHitFromSenderDomainDiffer].hit, c.domainDiffers ? 1 : 0);
    }
}

TEST_F(TestSequenceTest, HoneypotBeesAskTheGlobalHiveOnlyWhenTheLocalOneHasNoVerdict)
{
    makers.hive = MakeSequenceHive;
    Start(kSequenceActions);
    // Both kinds get an action, so the hives should be asked for both at once: 1 for the IP and 2
    // for the subject make the mask 3 checked below.
    const std::string bees = "Honeypot=1\nHoneypotSbj=Block\nHoneypotIP=Mark\n";
    struct Case {
        // The four cases are a local subject match, a local IP match, no local verdict with a
        // global match, and a local 2 with a global match that must never be used. A global bee
        // has a "g" before its key: key 5 gives "sbjg5", while the local 0xbee gives "sbjbee".
        SequenceBeeAnswer local;
        SequenceBeeAnswer global;
        SequenceRow row;
    } const cases[] = {
        {{.answer = 0, .kind = 2, .key = 0xbee}, {}, {.tag = "bee-local", .settings = bees,
          .headers = kSequenceHeaders, .verdict = "blocked", .reason = "Honeypot bee matched email (sbjbee)"}},
        {{.answer = 0, .kind = 1, .key = 0xa1}, {}, {.tag = "bee-ip", .settings = bees, .headers = kSequenceHeaders,
          .verdict = "marked", .reason = "Honeypot bee matched email (ipa1)"}},
        {{}, {.answer = 0, .kind = 2, .key = 0x5}, {.tag = "bee-global", .settings = bees,
          .headers = kSequenceHeaders, .verdict = "blocked", .reason = "Honeypot bee matched email (sbjg5)"}},
        {{.answer = 2}, {.answer = 0, .kind = 2, .key = 0x5}, {.tag = "bee-known-good", .settings = bees,
          .headers = kSequenceHeaders}},
    };
    for (const Case& c : cases) {
        // Assigning the whole answer also puts kindsAsked back to 0, so the checks after the run
        // see just this case's calls.
        sequenceBees["data/hive"] = c.local;
        sequenceBees["data/hive/global"] = c.global;
        CheckRows({c.row});
        EXPECT_EQ(sequenceBees["data/hive"].kindsAsked, 3) << c.row.tag;
        // Holds in both directions: the global hive is asked when the local one answers 1, and
        // must not be asked after 0 or 2.
        EXPECT_EQ(sequenceBees["data/hive/global"].kindsAsked != 0, c.local.answer == 1) << c.row.tag;
    }
    // Every row is checked twice, once by RunSequence and once by the processor. Two rows match a
    // subject bee, the local and the global one, which makes 4; the single IP row makes 2.
    EXPECT_EQ(Counter("HoneySbjMatch"), 4);
    EXPECT_EQ(Counter("HoneyIPMatch"), 2);
    EXPECT_TRUE(Logged("Honey pot matched email 'the minutes', bee sbjbee"));
}

TEST_F(TestSequenceTest, SenderAndRecipientTestsRecordTheirFindings)
{
    Start(kSequenceActions);
    // Has no From line, so "no-from" can use it as it is and the other rows put their own in
    // front.
    const std::string to = "To: Bob <bob@local.org>\r\nSubject: the minutes\r\n";
    // Builds a header with all names on one To line. The last name is recognised by its pointer
    // and gets the CR LF instead of a comma, so the list must not be empty and its names must be
    // distinct literals.
    const auto recipients = [](const std::vector<const char*>& names) {
        std::string line = "From: Ann Other <ann@sender.example>\r\nSubject: the minutes\r\nTo: ";
        for (const char* name : names)
            line += std::string(name) + (name == names.back() ? "\r\n" : ", ");
        return line;
    };
    // With five addresses starting with "a", four follow the first and the message is marked. With
    // four addresses, or with "b5" as the fifth, only three follow alike and it stays clean.
    const std::string alike = "MultipleSimilarRecipients=Mark\n";
    std::vector<SequenceRow> rows = {
        {.tag = "no-from", .settings = "SenderAddressValid=Mark\n", .headers = to, .verdict = "marked",
         .reason = "the sender email address is empty"},
        {.tag = "numerical", .settings = "NumericalAddresses=Weight\n",
         .headers = "From: Ann <john1975smith@sender.example>\r\n" + to, .tokens = {"xtwgxsendernumerical"}},
        {.tag = "numerical-passes", .settings = "NumericalAddresses=Weight\n",
         .headers = "From: Ann <john.smith1975@sender.example>\r\n" + to, .absent = {"xtwgxsendernumerical"}},
        {.tag = "strange", .settings = "SenderAddressInvalidCharacters=Block\n",
         .headers = "From: Ann <ann%relay@sender.example>\r\n" + to, .verdict = "blocked",
         .reason = "the sender email address contains invalid characters"},
        {.tag = "reply-to", .settings = "SenderIsReplyTo=Weight\n",
         .headers = kSequenceHeaders + "Reply-To: other@elsewhere.example\r\n", .tokens = {"xtwgxsenderreplymatch"}},
        // The "From" list runs with the sender tests, while one of them applies.
        {.tag = "from-list", .settings = "SenderBlank=Weight\nSndrExpBlk=*@sender.example\n",
         .headers = kSequenceHeaders, .verdict = "blocked",
         .reason = "From check blocked (matched on '*@sender.example') (ann@sender.example)"},
        {.tag = "from-list-alone", .settings = "SndrExpBlk=*@sender.example\n", .headers = kSequenceHeaders},
        {.tag = "blocked-sender", .settings = "SenderBlank=Weight\nDisallowedFrom=*@sender.example\n",
         .headers = kSequenceHeaders, .verdict = "deleted",
         .reason = "the sender 'ann@sender.example' was disallowed by the blocked sender list entry "
                   "'*@sender.example'"},
        {.tag = "undisclosed-recipient", .settings = "UndisclosedRecipients=Block\n",
         .headers = recipients({"Undisclosed Recipients <list@local.org>"}), .verdict = "blocked",
         .reason = "a recipient was 'Undisclosed'"},
        {.tag = "no-recipient", .settings = "ValidRecipients=Weight\n",
         .headers = "From: Ann Other <ann@sender.example>\r\nSubject: the minutes\r\n",
         .tokens = {"xtwgxnorecipients"}},
        // The first address sets the character; the four after it start alike.
        {.tag = "similar-five", .settings = alike, .headers = recipients({"a1@x.example", "a2@x.example",
                                                                          "a3@x.example", "a4@x.example",
                                                                          "a5@x.example"}),
         .verdict = "marked",
         .reason = "most recipients started with the same character sequence, characteristic of spamming"},
        {.tag = "similar-four", .settings = alike,
         .headers = recipients({"a1@x.example", "a2@x.example", "a3@x.example", "a4@x.example"})},
        {.tag = "similar-too-few", .settings = alike,
         .headers = recipients({"a1@x.example", "a2@x.example", "a3@x.example", "a4@x.example", "b5@x.example"})},
        {.tag = "group-shown", .settings = "MultipleSimilarRecipients=Weight\n",
         .headers = recipients({"Ann <ann@x.example>", "Bob <bob@x.example>", "Cy <cy@x.example>",
                                "Di <di@x.example>", "Ed <ed@x.example>"}),
         .tokens = {"xtwgxgrouprecipients", "xtwgxrecipientsdisplayed", "xtwgxrecipientsnomatch"},
         .absent = {"xtwgxsimilarrecipients"}},
    };
    CheckRows(rows);
}

// The subject limits are crossed by a small margin: four spaces in a row against a maximum of 3,
// and five "#" against 3. In "subject-allowed" the same four spaces leave no token, and the failed
// SPF result with its block action does not overturn the allow.
TEST_F(TestSequenceTest, HeaderAndSubjectTestsRecordTheirFindings)
{
    Start(kSequenceActions);
    // Ends before the Subject line, so "no-subject" can use it unchanged and the other rows append
    // their own.
    const std::string from = "From: Ann Other <ann@sender.example>\r\nTo: Bob <bob@local.org>\r\n";
    std::vector<SequenceRow> rows = {
        {.tag = "repeated-type", .settings = "HeaderSus=Block\n",
         .headers = kSequenceHeaders + "Content-Type: text/plain\r\nContent-Type: text/html\r\n",
         .verdict = "blocked", .reason = "suspicious header detected"},
        {.tag = "mailer-list", .settings = "MlrExpBlk=*BulkBlaster*\n",
         .headers = kSequenceHeaders + "X-Mailer: BulkBlaster 3.1\r\n", .tokens = {"bulkblaster"},
         .verdict = "blocked", .reason = "Mailer check blocked (matched on '*BulkBlaster*' for 'BulkBlaster 3.1')"},
        {.tag = "base64", .settings = "Base64=Mark\n",
         .headers = kSequenceHeaders + "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n",
         .verdict = "marked", .reason = "The email was entirely base 64 encoded",
         .body = "SGVsbG8gQm9iLCB0aGUgbWludXRlcyBhcmUgYmVsb3cu\r\n"},
        {.tag = "no-subject", .headers = from, .tokens = {"xtwgxsubjmissing"}},
        {.tag = "subject-names-recipient", .headers = from + "Subject: a note for bob@local.org\r\n",
         .tokens = {"xtwgxsubjemail"}},
        {.tag = "subject-spaces", .settings = "SubjectSpaces=Weight\nMaxSubjectSpaces=3\n",
         .headers = from + "Subject: friendly    note\r\n", .tokens = {"xtwgxsubjspaces"}},
        {.tag = "subject-symbols", .settings = "SubjectNonAlpha=Weight\nMaxSubjectNonAlpha=3\n",
         .headers = from + "Subject: deal ##### now\r\n", .tokens = {"xtwgxsubjnonalpha"}},
        {.tag = "subject-punctuation", .settings = "SubjectPunct=Weight\n", .headers = from + "Subject: !!!???\r\n",
         .tokens = {"xtwgxsubjpunct"}},
        {.tag = "subject-numerical", .settings = "NumberText=Weight\n",
         .headers = from + "Subject: Work from h0me today\r\n",
         .tokens = {"xtwgxsubjnumerical"}},
        // The allow list clears the blank sender's block and skips the subject
        // heuristics; the later tests still run.
        {.tag = "subject-allowed",
         .settings = "SenderBlank=Block\nSubjectSpaces=Weight\nMaxSubjectSpaces=3\nSbjExpAllow=*friendly*\n"
                     "[SMTPServer]\nSPFEnable=1\n",
         .headers = from + "Subject: friendly    note $\r\n",
         .sender = "",
         .meta = {{"spf", "fail"}, {"spfaction", "block"}},
         .tokens = {"xtwgxsubjusd", "xtwgxdaylight"},
         .absent = {"xtwgxsubjspaces"},
         .verdict = "allowed",
         .reason = "Subject check allowed (matched on '*friendly*')"},
        {.tag = "subject-list", .settings = "SbjExpBlk=*pills*\n", .headers = from + "Subject: cheap pills\r\n",
         .verdict = "blocked", .reason = "Subject check blocked (matched on '*pills*') (cheap pills)"},
        // Only the raw header holds the encoded form.
        {.tag = "raw-subject", .settings = "SbjExpBlk=utf-8\n",
         .headers = from + "Subject: =?utf-8?Q?pills?=\r\n", .verdict = "blocked",
         .reason = "Subject check blocked (matched on 'utf-8') (=?utf-8?Q?pills?=)"},
        // Backscatter: a delivery report answering mail this server never sent.
        {.tag = "backscatter", .settings = "SpamNDREnable=1\nSpamNDRAction=Block\nSpamNDRAddresses=old@local.org\n",
         .headers = "From: Mail Delivery System <MAILER-DAEMON@relay.example>\r\nTo: old@local.org\r\n"
                    "Subject: Undelivered Mail Returned to Sender\r\n",
         .sender = "", .recipients = {"old@local.org"}, .verdict = "blocked",
         .reason = "NDR sent to address old@local.org"},
    };
    CheckRows(rows);
}

TEST_F(TestSequenceTest, WithoutThePatternMatcherTheMatchIsNA)
{
    Start(kSequenceActions + std::string("PatternMatchEnable=0\n"));
    CheckInput input{"matcher-off", "ann@sender.example", "Ann <ann@sender.example>", {"bob@local.org"}};
    Put(input);
    flow.Run();
    // With the matcher switched off the message still gets a "match" value, but a fixed text in
    // place of a percentage.
    EXPECT_EQ(QueuedMeta("matcher-off", "match"), "NA");
}

// The pattern matcher's score against its three thresholds: above the
// delete threshold deletes, at it (above the block threshold) blocks, at
// the block threshold marks, below the mark threshold leaves the message.
TEST_F(TestSequenceTest, APatternScoreAtTheDeleteThresholdBlocks)
{
    // Both the factory and the training words have to be in place before Start, which builds the
    // matcher.
    makers.patternMatcher = MakeSpamPatternMatcher;
    ASSERT_EQ(WriteSpamRoot({"viagra", "pharmacy"}), 1);
    Start(kSequenceActions);
    // An assertion that stops the test, because without a matcher there is no score to derive the
    // thresholds from.
    ASSERT_NE(blocker->GetCheckParts().features.PatternMatcher(), nullptr);
    // The same text is used for every case, so its score is measured once and the thresholds are
    // then placed around it. The test therefore doesn't depend on the exact number the matcher
    // gives.
    SequenceRow probe{.tag = "score-probe",
                      .headers = kSequenceHeaders,
                      .body = "Cheap viagra from the online pharmacy, viagra and more viagra.\r\n"};
    // Mark and block thresholds of 100 let the probe through to the queue, where its score can be
    // read.
    Reconfigure(kSequenceActions + std::string("SpamMarkThreshold=100\nPatternMatchThreshold=100\n"));
    PutRaw(CheckInput{probe.tag, probe.sender, "", probe.recipients}, Raw(probe));
    flow.Run();
    std::string match;
    ASSERT_EQ(Outcome(probe.tag, &match), "queued");
    ASSERT_TRUE(match.ends_with("%")) << match;
    // stoi stops at the percent sign, so "60%" gives 60.
    const int score = std::stoi(match);
    // The cases go down to two below the score, which must not become negative.
    ASSERT_GE(score, 2);
    const auto thresholds = [](int mark, int block, int remove) {
        return "SpamMarkThreshold=" + std::to_string(mark) + "\nPatternMatchThreshold=" + std::to_string(block) +
               "\nSpamDeleteThreshold=" + std::to_string(remove) + "\n";
    };
    // With a score of 60 the cases are: 58/59/60 blocks, as 60 is above 59 but not above 60;
    // 58/59/59 deletes; 59/60/60 only marks, as 60 is not above the block threshold; 61/61/61
    // leaves the message alone.
    struct Case {
        const char* tag;
        std::string settings;
        const char* outcome;
    } const cases[] = {
        {"score-at-delete", thresholds(score - 2, score - 1, score), "blocked"},
        {"score-above-delete", thresholds(score - 2, score - 1, score - 1), "deleted"},
        {"score-at-block", thresholds(score - 1, score, score), "queued marked"},
        {"score-under-mark", thresholds(score + 1, score + 1, score + 1), "queued"},
    };
    for (const Case& c : cases) {
        Reconfigure(kSequenceActions + c.settings);
        // Only the tag changes, so each message can be found on its own while the scored text
        // stays the same.
        SequenceRow row = probe;
        row.tag = c.tag;
        PutRaw(CheckInput{row.tag, row.sender, "", row.recipients}, Raw(row));
        flow.Run();
        std::string scored;
        EXPECT_EQ(Outcome(c.tag, &scored), c.outcome) << c.tag;
        // The thresholds were derived from the first score, so a case means something only if its
        // own message scores the same.
        EXPECT_EQ(scored, match) << c.tag;
    }
    EXPECT_TRUE(Logged("because pattern matched 'Spam'"));
}

// The linked hosts' countries: each host of "URLHosts" resolved and located
// (192.0.2.0/24 in Germany) against the lists and the message's own
// country; a host that does not resolve, and one still being resolved. Run
// in the sequence alone: the processor's ready gate holds such messages.
TEST_F(TestSequenceTest, LinkedHostsAreJudgedByTheirCountry)
{
    TempFolder ranges;
    CIPLocation table;
    ASSERT_EQ(table.ImportCSV(ranges.Write("ranges.csv", "\"3221225984\",\"3221226239\",\"ripe\",\"0\",\"DE\",\"DEU\","
                                                         "\"GERMANY\"\n\"3325256704\",\"3325256959\",\"ripe\",\"0\","
                                                         "\"FR\",\"FRA\",\"FRANCE\"\n")
                                  .c_str()),
              kLocatorOk);
    ScriptedLookup lookup;
    // Kept in network byte order, as socket addresses are, hence htonl.
    lookup.address = htonl(0xC000020A);  // 192.0.2.10
    // Declared after lookup, so it is destroyed first and never refers to a lookup that is already
    // gone.
    InstalledLookup installed(&lookup);
    Start(kSequenceActions);
    blocker->SetIPLocator(&table);
    // Turns the comparison with the message's own country off, so that in these rows only the
    // country lists or the failure action can decide.
    const std::string on = "URLGeolocate=1\nURLGeolocateMismatch=None\n";
    const std::map<std::string, std::string> linked = {{"URLHosts", "www.shop.example"}};
    struct Case {
        // What the scripted lookup returns: 0 with the German address, -4 for a host that can't be
        // resolved, -3 for one still in progress. The pending row has both a failure action and a
        // matching block list and must trigger neither.
        int answer;
        SequenceRow row;
    } const cases[] = {
        {0, {.tag = "url-blocked", .settings = on + "URLGeolocateBlk=fr,de\n", .headers = kSequenceHeaders,
             .meta = linked, .verdict = "blocked", .reason = "contained URL hosted in Germany"}},
        {0, {.tag = "url-deleted", .settings = on + "URLGeolocateDel=de\n", .headers = kSequenceHeaders,
             .meta = linked, .verdict = "deleted", .reason = "contained URL hosted in Germany"}},
        {0, {.tag = "url-weight", .settings = on + "URLGeolocateWeight=de\n", .headers = kSequenceHeaders,
             .meta = linked, .tokens = {"xtwgxurlgeo"}}},
        {0, {.tag = "url-white", .settings = on + "URLGeolocateBlk=de\nSpamURLWhiteHosts=*.shop.example\n",
             .headers = kSequenceHeaders, .meta = linked}},
        {0, {.tag = "url-mismatch", .settings = "URLGeolocate=1\nURLGeolocateMismatch=Mark\n",
             .headers = kSequenceHeaders, .meta = {{"URLHosts", "www.shop.example"}, {"ipcode", "fr"}},
             .verdict = "marked", .reason = "Contained URL location Germany did not match email location France"}},
        {0, {.tag = "url-same-country", .settings = "URLGeolocate=1\nURLGeolocateMismatch=Mark\n",
             .headers = kSequenceHeaders, .meta = {{"URLHosts", "www.shop.example"}, {"ipcode", "de"}}}},
        {-4, {.tag = "url-unresolvable", .settings = on + "URLGeolocateFail=Block\n", .headers = kSequenceHeaders,
              .meta = linked, .verdict = "blocked",
              .reason = "Contained URL host that could not be resolved (www.shop.example)"}},
        {-3, {.tag = "url-pending", .settings = on + "URLGeolocateFail=Block\nURLGeolocateBlk=de\n",
              .headers = kSequenceHeaders, .meta = linked}},
    };
    for (const Case& c : cases) {
        // Set before the row runs, since the closing stage looks the host up during the run.
        lookup.answer = c.answer;
        CheckRows({c.row}, false);
    }
}

// The downloaded sender and subject phrases (the local update files) with
// their own actions; a subject the Subject list allows skips them.
TEST_F(TestSequenceTest, DownloadedSenderAndSubjectPhrasesRecordTheirFindings)
{
    // The phrase files are written before Start, so they are there when the blocker is started.
    std::filesystem::create_directories(flow.folder.Path("data"));
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before anything reads it.
    std::ofstream(flow.folder.Path("data/sbsndrexp.dat")) << "lottery office\r\n";
    std::ofstream(flow.folder.Path("data/sbsexp.dat")) << "win now\r\n";
    Start(kSequenceActions);
    const std::string to = "To: Bob <bob@local.org>\r\n";
    // The phrases are stored in lower case and still match "Lottery Office" and "Win now"; the
    // sender phrase is found in the display name, not in the address. "sender-phrase-off" has the
    // same From line but no action set, so it stays clean.
    std::vector<SequenceRow> rows = {
        {.tag = "sender-phrase", .settings = "DisallowExpressionsFromCheck=Block\n",
         .headers = "From: Lottery Office <ann@sender.example>\r\n" + to + "Subject: the minutes\r\n",
         .verdict = "blocked",
         .reason = "disallowed phrase (from Internet updated phrases) was found in the sender (lottery office)"},
        {.tag = "sender-phrase-off", .headers = "From: Lottery Office <ann@sender.example>\r\n" + to +
                                                "Subject: the minutes\r\n"},
        {.tag = "subject-phrase", .settings = "DisallowExpressionsSubjectCheck=Mark\n",
         .headers = kSequenceHeaders.substr(0, kSequenceHeaders.find("Subject:")) + "Subject: Win now\r\n",
         .verdict = "marked",
         .reason = "disallowed phrase (from Internet updated phrases) was found in the subject (win now)"},
        {.tag = "subject-phrase-allowed", .settings = "DisallowExpressionsSubjectCheck=Mark\nSbjExpAllow=*win*\n",
         .headers = kSequenceHeaders.substr(0, kSequenceHeaders.find("Subject:")) + "Subject: Win now\r\n",
         .verdict = "allowed", .reason = "Subject check allowed (matched on '*win*')"},
    };
    CheckRows(rows);
}

}  // namespace
