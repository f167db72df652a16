// Check lists: which list wins, the reason and excerpt of a match, the
// strongest action, and lists read from configuration with their errors.
#include "spam/spam_check.h"

#include "core/config/config.h"
#include "core/xml/xml_document.h"
#include "foundation/containers/sz_list.h"
#include "spam/spam_verdict.h"
#include "tests/support/core/lines_log.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

namespace {

// The check's Add methods take their list by unique_ptr, so each call builds a fresh one and no
// two slots share entries.
std::unique_ptr<CSZList> Entries(std::initializer_list<const char*> items)
{
    auto list = std::make_unique<CSZList>();
    for (const char* item : items)
        list->AddCopy(item);
    return list;
}

std::string Str(const CStr& text)
{
    return std::string(text.View());
}

// Lists added weakest first, so that only the evaluation order can make the
// stronger ones win.
void AddEveryList(CSpamCheck& check)
{
    CStr errors;
    ASSERT_TRUE(check.AddWeight('_', Entries({"free"}), errors));
    // The expression takes one or more n before ers, so it finds "winners"; the reason prints it
    // without the REG( ) around it.
    ASSERT_TRUE(check.AddMark('_', Entries({"offer", "REG(win+ers)"}), errors));
    // Each word operand needs a whole word. "Cheap meds, free" has both, but in "cheap medsoffer"
    // meds only starts a longer word, so that text falls to the Mark list's offer.
    ASSERT_TRUE(check.AddBlock('_', Entries({"pills", "BOOL(word cheap AND word meds)"}), errors));
    ASSERT_TRUE(check.AddDelete('_', Entries({"casino", "*lottery*"}), errors));
    // The spaces tie the entry to a whole word: it matches in "a trusted casino with pills" but
    // not in "untrusted casino", which the Delete list then takes. The reason shows it trimmed.
    ASSERT_TRUE(check.AddAllow('_', Entries({" trusted "}), errors));
    EXPECT_EQ(Str(errors), "");
}

TEST(SpamCheck, TheStrongestMatchingListWins)
{
    CSpamCheck check;
    AddEveryList(check);
    // Where entries of several lists occur, the strongest list decides: "free offer at the casino"
    // hits Weight, Mark and Delete and comes out deleted.
    const struct {
        const char* text;
        int result;
        const char* reason;
    } cases[] = {
        {"free offer", kSpamCheckMarked, "Subject check marked (matched on 'offer' for 'free offer')"},
        {"winners get a FREE gift", kSpamCheckMarked,
         "Subject check marked (matched on 'win+ers' for 'winners get a FREE gift')"},
        {"free offer at the casino", kSpamCheckDeleted,
         "Subject check deleted (matched on 'casino' for 'free offer at the casino')"},
        {"pills and offer", kSpamCheckBlocked, "Subject check blocked (matched on 'pills' for 'pills and offer')"},
        {"Cheap meds, free", kSpamCheckBlocked,
         "Subject check blocked (matched on 'word cheap AND word meds' for 'Cheap meds, free')"},
        {"cheap medsoffer", kSpamCheckMarked, "Subject check marked (matched on 'offer' for 'cheap medsoffer')"},
        {"big LOTTERY win", kSpamCheckDeleted,
         "Subject check deleted (matched on '*lottery*' for 'big LOTTERY win')"},
        {"a trusted casino with pills", kSpamCheckAllowed,
         "Subject check allowed (matched on 'trusted' for 'a trusted casino with pills')"},
        {"untrusted casino", kSpamCheckDeleted,
         "Subject check deleted (matched on 'casino' for 'untrusted casino')"},
        {"FREE", kSpamCheckWeighted, "Subject check weighted (matched on 'free' for 'FREE')"},
        {"nothing here", kSpamCheckNoMatch, "kept"},
    };
    // With null for the descriptor and all five list keys, this call sets the name that opens each
    // reason and leaves the lists added before it in place.
    check.Configure("Subject", '_', CConfig(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr);
    for (const auto& c : cases) {
        CStr reason("kept");
        EXPECT_EQ(check.Evaluate(c.text, &reason, nullptr, nullptr), c.result) << c.text;
        EXPECT_EQ(Str(reason), c.reason) << c.text;
    }
}

TEST(SpamCheck, TheReasonShowsAnExcerptOfAtMost120Bytes)
{
    CSpamCheck check;
    CStr errors;
    check.Configure("Content", '_', CConfig(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr);
    ASSERT_TRUE(check.AddBlock('_', Entries({"spam"}), errors));
    const std::string head = "spam\r\nline\ttab ";
    for (size_t length : {119u, 120u, 200u}) {
        std::string text = head + std::string(length - head.size(), 'x');
        // CR, LF and tab each become one space, so the head keeps its 15 bytes and the shown text
        // is as long as the input.
        std::string shown = "spam  line tab " + std::string(length - head.size(), 'x');
        // At exactly 120 bytes substr cuts nothing, yet the dots are still expected. They come on
        // top of the 120, so the longest excerpt has 123 bytes.
        if (length >= 120)
            shown = shown.substr(0, 120) + "...";
        CStr reason;
        ASSERT_EQ(check.Evaluate(text.c_str(), &reason, nullptr, nullptr), kSpamCheckBlocked);
        EXPECT_EQ(Str(reason), "Content check blocked (matched on 'spam' for '" + shown + "')") << length;

        // When the caller passes an excerpt, the text goes there and the reason ends after the
        // matched entry.
        CStr excerpt;
        ASSERT_EQ(check.Evaluate(text.c_str(), &reason, &excerpt, nullptr), kSpamCheckBlocked);
        EXPECT_EQ(Str(reason), "Content check blocked (matched on 'spam')") << length;
        EXPECT_EQ(Str(excerpt), shown) << length;
    }
}

TEST(SpamCheck, OnlyTheGivenBytesOfANonEmptyTextAreMatched)
{
    CSpamCheck check;
    CStr errors;
    ASSERT_TRUE(check.AddDelete('_', Entries({"*", "tail"}), errors));
    CStr reason("kept");
    EXPECT_EQ(check.Evaluate("", &reason, nullptr, nullptr), kSpamCheckNoMatch);
    EXPECT_EQ(check.Evaluate(0, "text", &reason, nullptr, nullptr), kSpamCheckNoMatch);
    EXPECT_EQ(check.Evaluate(5, nullptr, &reason, nullptr, nullptr), kSpamCheckNoMatch);
    EXPECT_EQ(check.Evaluate(CStr(), &reason, nullptr, nullptr), kSpamCheckNoMatch);
    // The six bytes are a NUL followed by atail. The NUL comes first, so the text counts as empty
    // despite its length.
    EXPECT_EQ(check.Evaluate(CStr(6, "\0atail"), &reason, nullptr, nullptr), kSpamCheckNoMatch);
    EXPECT_EQ(Str(reason), "kept");

    CSpamCheck tailOnly;
    ASSERT_TRUE(tailOnly.AddBlock('_', Entries({"tail"}), errors));
    const char text[] = "head tail";
    // Six bytes reach only to "head t", which cuts the entry short; the nine bytes below complete
    // it.
    EXPECT_EQ(tailOnly.Evaluate(6, text, nullptr, nullptr, nullptr), kSpamCheckNoMatch)
        << "bytes past the length are not looked at";
    EXPECT_EQ(tailOnly.Evaluate(9, text, nullptr, nullptr, nullptr), kSpamCheckBlocked);
    EXPECT_EQ(tailOnly.Evaluate(CStr(12, "head\0 tail!!"), nullptr, nullptr, nullptr), kSpamCheckNoMatch)
        << "a NUL ends the text";
}

TEST(SpamCheck, TheStrongestActionIsKeptUntilAListIsCompiled)
{
    CSpamCheck check;
    CStr errors;
    // Strength rises from None through Weight, Mark, Block and Delete to Allow. The answer is the
    // strongest slot that holds terms, whatever the order of adding.
    EXPECT_EQ(check.GetStrongestAction(), kSpamActionNone);
    ASSERT_TRUE(check.AddWeight('_', Entries({"a"}), errors));
    EXPECT_EQ(check.GetStrongestAction(), kSpamActionWeight);
    ASSERT_TRUE(check.AddMark('_', Entries({"b"}), errors));
    EXPECT_EQ(check.GetStrongestAction(), kSpamActionMark);
    ASSERT_TRUE(check.AddDelete('_', Entries({"c"}), errors));
    ASSERT_TRUE(check.AddBlock('_', Entries({"d"}), errors));
    EXPECT_EQ(check.GetStrongestAction(), kSpamActionDelete);
    ASSERT_TRUE(check.AddAllow('_', Entries({"e"}), errors));
    EXPECT_EQ(check.GetStrongestAction(), kSpamActionAllow);
    // A second list replaces the first; one of disabled entries alone leaves
    // the slot without terms.
    EXPECT_TRUE(check.AddAllow('_', Entries({"OFF(e)"}), errors));
    EXPECT_FALSE(check.HasAllow());
    EXPECT_EQ(check.GetStrongestAction(), kSpamActionDelete);
    // A null list is refused, but it also empties the slot: the earlier entry c is gone and Block
    // becomes the strongest.
    EXPECT_FALSE(check.AddDelete('_', nullptr, errors));
    EXPECT_EQ(check.GetStrongestAction(), kSpamActionBlock);
    // The text still holds c and e from the dropped Delete and Allow lists, so only d may decide.
    EXPECT_EQ(check.Evaluate("c d e", nullptr, nullptr, nullptr), kSpamCheckBlocked);
}

// A descriptor of one section "chk" whose five list settings are stored as
// Allow, Weight, Mark, Block and Delete.
class SpamCheckConfigure : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string xml = "<configdescriptor><config><section uid=\"chk\" name=\"Chk\">";
        for (const char* name : {"Allow", "Weight", "Mark", "Block", "Delete"}) {
            std::string uid(name);
            // Lowers the first letter, Allow to allow, to give the uid that keys such as chk:allow
            // refer to; the stored name keeps its capital.
            uid[0] = static_cast<char>(uid[0] - 'A' + 'a');
            xml += "<parameter uid=\"" + uid + "\" name=\"" + name +
                   "\"><type>text</type><default></default></parameter>";
        }
        xml += "</section></config><types/></configdescriptor>";
        ASSERT_EQ(descriptor.Parse(static_cast<int32_t>(xml.size()), xml.data(), nullptr), 0);
        log.SetLevel(kLogDebug);
        // One bit per log type. The test compares the logged lines as a whole, so a line of
        // another type would break it.
        log.SetTypeMask(1u << kLogWarning | 1u << kLogConfig);
    }

    // Returns false when no setting yields a compiled entry, be it unset or wholly invalid. The
    // load is checked with EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    bool Configure(CSpamCheck& check, const char* stored)
    {
        EXPECT_EQ(config.LoadText(stored), 0);
        return check.Configure("Header", '_', config, descriptor.root, nullptr, "chk:allow", "chk:weight",
                               "chk:mark", "chk:block", "chk:delete", &log);
    }

    CXMLDocument descriptor;
    CConfig config;
    LinesLog log;
};

TEST_F(SpamCheckConfigure, ListsAreReadFromTheirKeysAndErrorsLogged)
{
    CSpamCheck check;
    EXPECT_FALSE(Configure(check, "[Chk]\n"));
    EXPECT_EQ(check.GetStrongestAction(), kSpamActionNone);

    // The quotes keep the comma inside one entry. In Block the group opened in x-(spam is never
    // closed, so that entry is rejected while X-Spam after it compiles.
    EXPECT_TRUE(Configure(check, "[Chk]\nMark=X-Bulk,\"a, b\"\nBlock=REG(x-(spam),X-Spam\n"));
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "Error setting up Header check: REGEXP(x-(spam) is an invalid expression"}));
    EXPECT_TRUE(check.HasMark());
    EXPECT_TRUE(check.HasBlock()) << "the entries that compiled are kept";
    EXPECT_FALSE(check.HasAllow() || check.HasWeight() || check.HasDelete());
    EXPECT_EQ(check.Evaluate("X-Spam: yes", nullptr, nullptr, nullptr), kSpamCheckBlocked);
    EXPECT_EQ(check.Evaluate("x-bulk: 1", nullptr, nullptr, nullptr), kSpamCheckMarked);
    EXPECT_EQ(check.Evaluate("list a, b", nullptr, nullptr, nullptr), kSpamCheckMarked);
    // The rejected expression must not live on as plain text, which this input would match
    // literally.
    EXPECT_EQ(check.Evaluate("x-(spam", nullptr, nullptr, nullptr), kSpamCheckNoMatch);
    log.lines.clear();
    CStr reason;
    check.Evaluate("x-bulk: 1", &reason, nullptr, &log);
    EXPECT_EQ(log.lines, (std::vector<std::string>{Str(reason)})) << "a Debug log is told the reason";

    // Only errors: not configured. A key without a value keeps its list.
    EXPECT_FALSE(Configure(check, "[Chk]\nDelete=REG(()\n"));
    EXPECT_FALSE(check.HasDelete());
    EXPECT_TRUE(check.HasMark());
    // Mark and Block are still held from the previous call, so Block is the strongest.
    EXPECT_EQ(check.GetStrongestAction(), kSpamActionBlock);
    EXPECT_EQ(Str(check.GetName()), "Header");
}

} // namespace
