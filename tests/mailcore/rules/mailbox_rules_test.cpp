// A mailbox's filter rules "rules.dat", made by the mail server's rule maker:
// names, renames with new ids, the process flag, and the file written whole
// and read back into rules that keep their conditions and actions.
#include "foundation/containers/sz_list.h"
#include "mailcore/rules/mailbox_filter_rule.h"
#include "tests/support/mailcore/rule_patterns.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tests/support/users/mail_root_with_mailbox.h"
#include "users/mailbox/mail_root.h"
#include "users/mailbox/mailbox_result.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Gives a test one mail root in a temporary folder with one open mailbox. Members are built in the
// order they are declared and destroyed in reverse, so temp and maker must stay above root:
// OpenRoot uses both while root is being initialised, and the root is handed a pointer to maker.
class MailboxRulesTest : public ::testing::Test {
protected:
    TempFolder temp;
    CMailboxFilterRuleMaker maker;
    std::unique_ptr<CMailRoot> root = OpenRoot();
    // Borrowed from root, so it must be fetched again when root is replaced.
    CUserMailbox* box = root->OpenMailbox(kTestMailboxAddress);

    std::unique_ptr<CMailRoot> OpenRoot()
    {
        return OpenRootWithMailbox(temp.Path("mailroot"), [this](CMailRoot& opened) { opened.SetRuleMaker(&maker); });
    }
    // The new root is opened before the assignment releases the old one, so rules have to be saved
    // before this call. Rule pointers taken earlier belong to the old root and must not be used
    // afterwards.
    void Reopen()
    {
        root = OpenRoot();
        box = root->OpenMailbox(kTestMailboxAddress);
    }
    std::string RulesPath() const { return box->GetDirectory() + "rules.dat"; }
    // Keeps the order of the rule list, so comparisons check the order too. A null name becomes a
    // marker because a std::string cannot be built from a null pointer.
    std::vector<std::string> Names()
    {
        std::vector<std::string> out;
        for (const auto& rule : box->Rules().GetRules()->Rules())
            out.push_back(rule->RuleName() ? rule->RuleName() : "<null>");
        return out;
    }
};

}  // namespace

TEST_F(MailboxRulesTest, NamesAreCheckedAndRenamesTakeNewIds)
{
    EXPECT_TRUE(box->Rules().GetRules()->Rules().empty());  // no file yet
    CMailboxRule* added = nullptr;
    for (const char* bad : {"", "a=b"})
        EXPECT_EQ(box->Rules().AddRule(bad, "x", &added), kMailboxBadArgument) << bad;
    EXPECT_EQ(box->Rules().AddRule(nullptr, "x", &added), kMailboxBadArgument);
    EXPECT_EQ(added, nullptr);
    ASSERT_EQ(box->Rules().AddRule("Lists", "mailing lists", &added), kMailboxOk);
    ASSERT_NE(added, nullptr);
    ASSERT_EQ(box->Rules().AddRule("Boss", nullptr, nullptr), kMailboxOk);
    // Copied into a string because the rename below replaces the id inside the same rule object.
    std::string firstId = CMailboxFilterRule::From(added)->id.data;
    EXPECT_STREQ(CMailboxFilterRule::From(added)->description.data, "mailing lists");

    EXPECT_EQ(CMailboxFilterRule::From(nullptr), nullptr);
    EXPECT_EQ(box->Rules().FindRule("lists"), nullptr);  // names compare exactly
    EXPECT_EQ(box->Rules().FindRule(nullptr), nullptr);
    EXPECT_EQ(box->Rules().FindRule("Lists"), added);
    // "Lists" exists here, so the refusal can come only from the new name. The rename that
    // succeeds keeps the object: FindRule returns the old pointer under the new name.
    EXPECT_EQ(box->Rules().RenameRule("Lists", "a=b"), kMailboxBadArgument);
    EXPECT_EQ(box->Rules().RenameRule("Lists", ""), kMailboxBadArgument);
    EXPECT_EQ(box->Rules().RenameRule("Nope", "New"), kMailboxNotFound);
    EXPECT_EQ(box->Rules().RenameRule("Lists", "Newsletters"), kMailboxOk);
    EXPECT_EQ(box->Rules().FindRule("Newsletters"), added);
    EXPECT_STRNE(CMailboxFilterRule::From(added)->id.data, firstId.c_str());
    EXPECT_EQ(box->Rules().DeleteRule(""), kMailboxBadArgument);
    EXPECT_EQ(box->Rules().DeleteRule("Lists"), kMailboxNotFound);
    EXPECT_EQ(box->Rules().DeleteRule("Boss"), kMailboxOk);
    EXPECT_EQ(Names(), std::vector<std::string>{"Newsletters"});
}

TEST_F(MailboxRulesTest, RulesFileIsWrittenWholeAndReadBack)
{
    CMailboxRule* added = nullptr;
    // The name holds three characters that XML must escape. They have to survive both the lint run
    // and the reading back.
    ASSERT_EQ(box->Rules().AddRule("Move <lists> & more", "desc", &added), kMailboxOk);
    CFilterRule* rule = CMailboxFilterRule::From(added);
    SetRulePatterns(*rule, &CRule::SetSubjectPatterns, {"[list]", "digest"});
    rule->SetAction(kRuleActionMove, "Lists/Daily");
    rule->SetAction(kRuleActionStop, nullptr);
    rule->minimumSize = 2048;
    ASSERT_EQ(box->Rules().AddRule("Second", nullptr, nullptr), kMailboxOk);
    box->Rules().GetRules()->SetProcess(false);
    ASSERT_TRUE(box->Rules().SaveRules());

    std::string text = temp.ReadPath(RulesPath());
    // Searching backwards from position 0 tests the start of the text alone. The act number joins
    // the two actions set above as bits: 2048 + 1 = 2049.
    EXPECT_EQ(text.rfind("<rules process=\"0\">\n<rule act=\"2049\">\n<folder>Lists/Daily</folder>\r\n", 0), 0u)
        << text;
    EXPECT_EQ(text.substr(text.size() - 10), "</rules>\r\n");
    EXPECT_FALSE(std::filesystem::exists(RulesPath() + ".tmp"));
    ToolResult lint = RunTool({"xmllint", "--noout", RulesPath()}, 20000);
    // An exit code of -1 is let pass only where xmllint is not at /usr/bin/xmllint, so machines
    // without the tool still run the rest of the test.
    if (lint.exitCode != -1 || std::filesystem::exists("/usr/bin/xmllint")) {
        EXPECT_EQ(lint.exitCode, 0) << lint.output;
    }

    Reopen();
    EXPECT_FALSE(box->Rules().GetRules()->GetProcess());
    EXPECT_EQ(Names(), (std::vector<std::string>{"Move <lists> & more", "Second"}));
    CFilterRule* read = CMailboxFilterRule::From(box->Rules().FindRule("Move <lists> & more"));
    EXPECT_STREQ(read->folder.data, "Lists/Daily");
    EXPECT_EQ(read->actions, kRuleActionMove | kRuleActionStop);
    EXPECT_EQ(read->minimumSize, 2048);
    ASSERT_NE(read->SubjectPatterns(), nullptr);
    EXPECT_EQ(read->SubjectPatterns()->count, 2);
    CStr described;
    read->Describe(described);
    EXPECT_NE(std::string(described.data).find("move to folder 'Lists/Daily' and stop processing"),
              std::string::npos)
        << described.data;

    // Rules read and not changed are not written again; a changed rule is,
    // also when the mailbox is only unloaded.
    std::filesystem::remove(RulesPath());
    // The file was removed so that a write would show. Saving unchanged rules succeeds and leaves
    // the file absent.
    ASSERT_TRUE(box->Rules().SaveRules());
    EXPECT_FALSE(std::filesystem::exists(RulesPath()));
    // Copy and move share one folder field, so "Archive" replaces "Lists/Daily". Unload then has
    // to write the change; the pointer is not used after it.
    read->SetAction(kRuleActionCopy, "Archive");
    box->Unload();
    EXPECT_NE(temp.ReadPath(RulesPath()).find("<folder>Archive</folder>"), std::string::npos);
}

TEST_F(MailboxRulesTest, ProcessFlagReadsTheUsualWordsAndMissingMeansOn)
{
    struct Case {
        const char* root;
        bool process;
    } cases[] = {
        {"<rules process=\"y\">", true}, {"<rules process=\"true\">", true}, {"<rules process=\"on\">", true},
        {"<rules process=\"3\">", true}, {"<rules process=\"0\">", false},  {"<rules process=\"no\">", false},
        {"<rules>", true},
    };
    for (const Case& c : cases) {
        // Unloading first drops the rules held in memory, so the next call to Rules reads the file
        // written here and not the previous case's.
        box->Unload();
        temp.Write("mailroot/example.com/u/user1/rules.dat",
                   std::string(c.root) + "\n<rule><filter uid=\"u\" name=\"R\" desc=\"\">\n</filter>\r\n</rule>\r\n"
                                         "</rules>\r\n");
        EXPECT_EQ(box->Rules().GetRules()->GetProcess(), c.process) << c.root;
        EXPECT_EQ(Names(), std::vector<std::string>{"R"}) << c.root;
    }
}

// With no rule maker set there is no rule list: adding reports that the mailbox is not open and
// finding gives null. Saving still succeeds.
TEST(MailboxRulesWithoutMakerTest, MailboxWithoutMakerHasNoRules)
{
    TempFolder temp;
    std::unique_ptr<CMailRoot> root = OpenRootWithMailbox(temp.Path("mailroot"), [](CMailRoot&) {});
    CUserMailbox* box = root->OpenMailbox(kTestMailboxAddress);
    EXPECT_EQ(box->Rules().GetRules(), nullptr);
    EXPECT_EQ(box->Rules().AddRule("R", nullptr, nullptr), kMailboxNotOpen);
    EXPECT_EQ(box->Rules().FindRule("R"), nullptr);
    EXPECT_TRUE(box->Rules().SaveRules());
}
