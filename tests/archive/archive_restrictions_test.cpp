// The restriction rules: one table of single tests over the settings, the
// test of whole messages (sizes, senders, recipients without an envelope),
// a list that does not compile, and the restrictions file read back.
#include "archiver_fixture.h"

#include "message/email.h"
#include "tests/support/message/email_samples.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

// Names the check a table row is meant for, so that one table can cover all five.
enum class Test { kSender, kRecipient, kSubject, kMailbox, kFolder };

// The settings are lines of configuration text, and expected is 1 for a value that passes and 0
// for one that is stopped.
struct RuleCase {
    const char* settings;
    Test test;
    const char* value;
    int expected;
};

// Senders, recipients and subjects are checked on the rules object, mailboxes and folders through
// the archiver with the settings it was configured with. A row therefore needs both prepared from
// the same settings.
int RunCheck(CArchiver& archiver, CArchiveRestrictions& rules, Test test, const char* value)
{
    switch (test) {
    case Test::kSender:
        return rules.CheckSender(value);
    case Test::kRecipient:
        return rules.CheckRecipient(value);
    case Test::kSubject:
        return rules.CheckSubject(value);
    case Test::kMailbox:
        return archiver.CheckMailbox(value);
    case Test::kFolder:
        return archiver.CheckFolder(value);
    }
    // No row expects -1, so a test kind without a case above fails its row.
    return -1;
}

const RuleCase kRuleCases[] = {
    // Include over exclude for senders, recipients, subjects and mailboxes;
    // exclude over include for folders.
    {"SenderInclude=boss\nSenderExclude=boss\n", Test::kSender, "boss@local.org", 1},
    {"RecipientInclude=team\nRecipientExclude=team\n", Test::kRecipient, "team@local.org", 1},
    {"SubjectInclude=secret\nSubjectExclude=secret\n", Test::kSubject, "Top secret", 1},
    {"MailboxInclude=ann\nMailboxExclude=ann\n", Test::kMailbox, "ann", 1},
    {"FoldersInclude=Inbox\nFoldersExclude=Inbox\n", Test::kFolder, "Inbox", 0},
    {"FoldersInclude=Inbox\n", Test::kFolder, "Sent Items", 0},
    {"FoldersExclude=Deleted*\n", Test::kFolder, "Deleted Items", 0},
    {"FoldersExclude=Deleted*\n", Test::kFolder, "Inbox", 1},
    // An include list alone lets only its matches through, an exclude list
    // alone stops only its matches; nothing set lets all through.
    {"SenderInclude=ann@local.org\n", Test::kSender, "bob@local.org", 0},
    {"SenderExclude=spam\n", Test::kSender, "SPAM-king@remote.org", 0},
    {"SenderExclude=spam\n", Test::kSender, "ann@remote.org", 1},
    {"", Test::kSender, "anyone@remote.org", 1},
    // An empty value passes whatever the lists hold.
    {"SenderInclude=ann\n", Test::kSender, "", 1},
    {"FoldersInclude=Inbox\n", Test::kFolder, "", 1},
    // Item kinds: a plain item is a substring without case, '*' and '?'
    // make a wildcard over the whole text, blanks around make a word.
    {"SubjectInclude=SALE\n", Test::kSubject, "wholesale prices", 1},
    {"SubjectInclude=\" sale \"\n", Test::kSubject, "big sale today", 1},
    {"SubjectInclude=\" sale \"\n", Test::kSubject, "wholesale prices", 0},
    {"SubjectInclude=*report\n", Test::kSubject, "Monthly REPORT", 1},
    {"SubjectInclude=*report\n", Test::kSubject, "report for May", 0},
    {"SubjectInclude=inv??\n", Test::kSubject, "inv42", 1},
    {"SubjectInclude=inv??\n", Test::kSubject, "inv4", 0},
    // Kind prefixes: upper case keeps case, lower case ignores it.
    {"SubjectInclude=WORD(Sale)\n", Test::kSubject, "Sale now", 1},
    {"SubjectInclude=WORD(Sale)\n", Test::kSubject, "sale now", 0},
    {"SubjectInclude=word(Sale)\n", Test::kSubject, "sale now", 1},
    {"SubjectInclude=reg(^inv[0-9]+$)\n", Test::kSubject, "INV42", 1},
    {"SubjectInclude=cmp(hello)\n", Test::kSubject, "hello there", 0},
    {"SubjectInclude=\"OFF(hello)\", bye\n", Test::kSubject, "hello", 0},
    // Several items: any one of them matches.
    {"RecipientInclude=ann@local.org, bob@local.org\n", Test::kRecipient, "bob@local.org", 1},
};

class ArchiveRestrictions : public ::testing::Test {
protected:
    LoneArchiver lone;
};

TEST_F(ArchiveRestrictions, RuleTable)
{
    for (const RuleCase& c : kRuleCases) {
        SCOPED_TRACE(std::string(c.settings) + " / " + c.value);
        // Each row configures the same archiver anew, so a row's result must depend on its own
        // settings alone.
        ASSERT_TRUE(lone.Configure(c.settings));
        // The rules are read into a new object for every row, so no list of an earlier row can
        // remain in it.
        CArchiveRestrictions rules;
        rules.ReadFromConfig(lone.config, lone.descriptor.root, nullptr);
        EXPECT_EQ(RunCheck(*lone.archiver, rules, c.test, c.value), c.expected);
    }
}

TEST_F(ArchiveRestrictions, SizesInWholeKilobytes)
{
    struct Case {
        int32_t sizeMin;
        int32_t sizeMax;
        int64_t kb;
        int expected;
    };
    // Both bounds are inclusive: with a maximum of 10, 10 KB pass and 11 do not. A maximum of 0
    // means no upper bound, which is why 99999999 KB pass with both at 0.
    const Case cases[] = {{0, 4000000, 0, 1}, {1, 0, 0, 0},  {1, 0, 1, 1},          {0, 0, 99999999, 1},
                          {0, 10, 10, 1},     {0, 10, 11, 0}, {5, 4000000, 4000001, 0}};
    for (const Case& c : cases) {
        CArchiveRestrictions rules;
        rules.sizeMin = c.sizeMin;
        rules.sizeMax = c.sizeMax;
        EXPECT_EQ(rules.CheckSize(c.kb), c.expected) << c.sizeMin << "-" << c.sizeMax << ": " << c.kb;
    }
}

// A message of exactly size bytes.
std::unique_ptr<CEmail> MessageOf(const std::string& headers, size_t size)
{
    // The headers end with a line break already, so this one makes the blank line that separates
    // them from the body.
    std::string raw = headers + "\r\n";
    // The body is filled up to the size asked for. When the headers alone are longer nothing is
    // added, since the unsigned subtraction would wrap round to a huge length.
    raw += std::string(size > raw.size() ? size - raw.size() : 0, 'x');
    auto email = std::make_unique<CEmail>();
    AttachRaw(*email, raw);
    return email;
}

TEST_F(ArchiveRestrictions, WholeMessages)
{
    // The subject is sent encoded, so the items "quarterly" and "report" below can match only once
    // it has been decoded.
    const std::string headers = "From: Ann <ann@remote.org>\r\nTo: bob@local.org\r\nCc: carl@local.org\r\n"
                                "Subject: =?UTF-8?B?UXVhcnRlcmx5IHJlcG9ydA==?=\r\n";
    struct Case {
        const char* settings;
        size_t size;
        const char* envelopeSender;  // null: none
        bool envelopeRecipient;      // dave@local.org as the one envelope recipient
        int expected;
    };
    // Sizes are cut to whole KB before they are compared: 2047 bytes count as 1 and pass a maximum
    // of 1, 2048 count as 2 and do not. The cmp items need the whole address to be equal, so the
    // wrapped sender passes only after its prefix is taken off. Excluding bob alone still lets the
    // message through by carl, and an envelope recipient replaces To: and Cc: altogether.
    const Case cases[] = {
        // 1023 bytes are 0 KB.
        {"SizeMin=1\n", 1023, nullptr, false, 0},
        {"SizeMin=1\n", 1024, nullptr, false, 1},
        {"SizeMax=1\n", 2047, nullptr, false, 1},
        {"SizeMax=1\n", 2048, nullptr, false, 0},
        // The sender: From: without an envelope sender, else the envelope's
        // address past its BATV wrapper.
        {"SenderInclude=cmp(ann@remote.org)\n", 500, nullptr, false, 1},
        {"SenderInclude=cmp(ann@remote.org)\n", 500, "zed@remote.org", false, 0},
        {"SenderInclude=cmp(ann@remote.org)\n", 500, "prvs=0123456789=ann@remote.org", false, 1},
        // Recipients: To: and Cc: without envelope recipients; one passing
        // recipient is enough.
        {"RecipientInclude=carl@\n", 500, nullptr, false, 1},
        {"RecipientExclude=bob@, carl@\n", 500, nullptr, false, 0},
        {"RecipientExclude=bob@\n", 500, nullptr, false, 1},
        {"RecipientInclude=carl@\n", 500, nullptr, true, 0},
        {"RecipientInclude=dave@\n", 500, nullptr, true, 1},
        // The subject decoded.
        {"SubjectInclude=quarterly\n", 500, nullptr, false, 1},
        {"SubjectExclude=report\n", 500, nullptr, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.settings) + std::to_string(c.size));
        ASSERT_TRUE(lone.Configure(c.settings));
        // A new message for each case, because the envelope set below would otherwise stay for the
        // next one.
        std::unique_ptr<CEmail> email = MessageOf(headers, c.size);
        // Confirms that the padding gave the exact size, on which the size cases depend to the
        // byte.
        ASSERT_EQ(static_cast<size_t>(email->GetSize()), c.size);
        if (c.envelopeSender)
            email->SetSender(c.envelopeSender);
        if (c.envelopeRecipient)
            email->envelope.AddRecipient("dave@local.org");
        EXPECT_EQ(lone.archiver->CheckMessage(*email), c.expected);
    }

    // A message without any recipient passes the recipient step.
    ASSERT_TRUE(lone.Configure("RecipientInclude=bob@\n"));
    // There is no To:, no Cc: and no envelope recipient here, so the include list has nothing to
    // test and does not stop the message.
    std::unique_ptr<CEmail> none = MessageOf("From: ann@remote.org\r\nSubject: x\r\n", 100);
    EXPECT_EQ(lone.archiver->CheckMessage(*none), 1);
}

TEST_F(ArchiveRestrictions, ListThatDoesNotCompileKeepsTheItemsThatDo)
{
    ASSERT_TRUE(lone.Configure("SubjectInclude=reg(([), invoice\n"));
    bool logged = false;
    // Only the fixed beginning of the log line is compared; rfind from position 0 makes it a test
    // of how the line starts.
    for (const std::string& line : lone.archiver->Lines().lines)
        logged = logged || line.rfind("Error setting up match list 'archiver:subjectinclude': '", 0) == 0;
    EXPECT_TRUE(logged);
    std::unique_ptr<CEmail> invoice = MessageOf("From: a@remote.org\r\nSubject: your invoice\r\n", 100);
    std::unique_ptr<CEmail> other = MessageOf("From: a@remote.org\r\nSubject: hello\r\n", 100);
    EXPECT_EQ(lone.archiver->CheckMessage(*invoice), 1);
    // The unrelated subject is stopped, so the list still works as an include list with its one
    // good item. Had the whole list been dropped, every subject would pass.
    EXPECT_EQ(lone.archiver->CheckMessage(*other), 0);
}

TEST_F(ArchiveRestrictions, RestrictionsFileReadsBackTheSameRules)
{
    ASSERT_TRUE(lone.Configure("SubjectInclude=*report, \" sale \", WORD(Urgent)\nSenderExclude=spam\n"
                               "FoldersExclude=Junk\nMailboxInclude=ann\nSizeMin=2\nSizeMax=300\n"));
    const std::string path = lone.folder.Path("restrictions.cfg");
    lone.archiver->WriteRestrictionsFile(path.c_str());

    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file names every list, also those that were not configured, such as the recipient lists,
    // and the sizes come last.
    const char* order[] = {"[Archiver]",       "subjectinclude=",   "subjectexclude=", "foldersinclude=",
                           "foldersexclude=",  "recipientinclude=", "recipientexclude=", "senderinclude=",
                           "senderexclude=",   "mailboxinclude=",   "mailboxexclude=", "sizemin=2",
                           "sizemax=300"};
    size_t at = 0;
    for (const char* piece : order) {
        // Each search starts where the previous piece was found, so a piece that stands earlier in
        // the file is not found and fails the order.
        const size_t found = text.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << " in order in\n" << text;
        at = found;
    }
    // A plain item is written with its kind spelled out, "sub" for a substring.
    EXPECT_NE(text.find("sub(spam)"), std::string::npos) << text;

    CConfig file(path.c_str());
    // Load returns 0 on success.
    ASSERT_EQ(file.Load(), 0);
    CArchiveRestrictions read;
    // The rules are read from the file alone, into a new object, so the checks below do not touch
    // the archiver's own settings.
    read.ReadFromSection(file, "Archiver", nullptr);
    EXPECT_EQ(read.sizeMin, 2);
    EXPECT_EQ(read.sizeMax, 300);
    EXPECT_EQ(read.CheckSubject("Monthly report"), 1);
    EXPECT_EQ(read.CheckSubject("big sale today"), 1);
    // "wholesale" contains "sale" but not as a word, so the blanks around the item must have
    // survived the writing. The two "Urgent" checks show the same for the upper-case kind prefix,
    // which keeps case.
    EXPECT_EQ(read.CheckSubject("wholesale"), 0);
    EXPECT_EQ(read.CheckSubject("Urgent: call"), 1);
    EXPECT_EQ(read.CheckSubject("urgent: call"), 0);
    EXPECT_EQ(read.CheckSender("spammer@remote.org"), 0);
    EXPECT_EQ(read.CheckFolder("Junk"), 0);
    // Only an include list for "ann" was written, so any other mailbox is stopped.
    EXPECT_EQ(read.CheckMailbox("bob"), 0);
}

}  // namespace
