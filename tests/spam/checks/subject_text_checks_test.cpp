// The subject and text pattern checks: every check that records a hit as a
// row of one table, run with the weight and the block action; the subject's
// normalised form; the shape words of subjects; the hash buster's blanking
// and the words of gappy matches.
#include "foundation/rules/regexp.h"
#include "message/email_address.h"
#include "message/word_table.h"
#include "spam/checks/subject_checks.h"
#include "spam/checks/text_pattern_checks.h"
#include "spam/spam_context.h"
#include "spam/spam_verdict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Runs one check with an action on a text it may edit.
using TextCheck = std::function<void(SpamHitRecord&, int32_t, CStr&, CSpamContext&)>;

// The run length n is bound here because it's a parameter of the check, not of the text. Blanks,
// tabs and line breaks count alike: " \t\r\n  " is a run of six. A length of 1 records nothing,
// even on a subject with six blanks in a row.
TextCheck Spaces(int32_t n)
{
    return [n](SpamHitRecord& hit, int32_t action, CStr& text, CSpamContext& context) {
        CheckSubjectSpaces(hit, action, n, text.data, context);
    };
}

// Binds the run length as Spaces does. With n at 4, "$$ $$!$$" stays clear because a blank or an
// exclamation mark ends a run, while three Latin-1 letters reach a length of 3 since they count as
// symbols.
TextCheck NonAlpha(int32_t n)
{
    return [n](SpamHitRecord& hit, int32_t action, CStr& text, CSpamContext& context) {
        CheckSubjectNonAlpha(hit, action, n, text.data, context);
    };
}

const TextCheck kPunctuation = [](SpamHitRecord& hit, int32_t action, CStr& text, CSpamContext& context) {
    CheckSubjectPunctuation(hit, action, text.data, context);
};
// Passes the CStr itself rather than its data, since this check writes blanks over the run it
// finds.
const TextCheck kHashBuster = [](SpamHitRecord& hit, int32_t action, CStr& text, CSpamContext& context) {
    CheckHashBuster(hit, action, "xtwgxconthashbuster", text, context);
};
// The token given here is a stem: the check appends the number of the form that matched, so the
// rows expect "xtwgxcontgappy1" to "xtwgxcontgappy4".
const TextCheck kGappy = [](SpamHitRecord& hit, int32_t action, CStr& text, CSpamContext& context) {
    CheckGappyText(hit, action, text.data, "xtwgxcontgappy", context);
};
const TextCheck kNumerical = [](SpamHitRecord& hit, int32_t action, CStr& text, CSpamContext& context) {
    CheckNumericalText(hit, action, text.data, context);
};

struct CheckRow {
    const char* name;
    TextCheck check;
    // Held as a string because some rows build their text from the shared junk words, and the
    // temporary would be gone before the loop reads it.
    std::string text;
    const char* token;   // null when the check records no hit
    int32_t weightCount;  // the token's count after the weight action
    const char* reason;  // the reason of the block action ("" for none)
    // The reason data, compared under the block action alone. It's exact to the blank: "h0me "
    // keeps the one that ended the match.
    const char* data;
};

// Copies into a std::string so that results compare by content and print readably when a test
// fails.
std::string View(const CStr& text)
{
    return std::string(text.View());
}

TEST(SubjectTextChecks, EachCheckRecordsItsTokenOrBlocksWithItsReason)
{
    const std::string junk = "qwrtzp bcdfgh xzkwpl";
    // For punctuation, six symbols among eight non-blank characters, exactly three quarters,
    // record nothing, while 16 among 19 count as mainly punctuation and weigh 1; a subject with
    // nothing else weighs 2. A hash buster run needs three junk words in a row and text that goes
    // on to a full stop after them: the same run followed by "here" without the stop is no hit,
    // and "sdfghk" splits four words so that no three stand together.
    const CheckRow rows[] = {
        {"six blanks", Spaces(6), "Buy      now", "xtwgxsubjspaces", 1,
         "the subject line contained a sequence of whitespaces", "6"},
        {"blanks, tab and line breaks", Spaces(6), "Buy \t\r\n  now", "xtwgxsubjspaces", 1,
         "the subject line contained a sequence of whitespaces", "6"},
        {"five blanks", Spaces(6), "Buy     now", nullptr, 0, "", ""},
        {"run length 1", Spaces(1), "Buy      now", nullptr, 0, "", ""},
        {"seven symbols", NonAlpha(7), "Win $$$$$$$ now", "xtwgxsubjnonalpha", 1,
         "subject line contained a sequence of non alphanumeric characters", "7"},
        {"six symbols", NonAlpha(7), "Win $$$$$$ now", nullptr, 0, "", ""},
        {"symbols broken by a blank or !", NonAlpha(4), "Win $$ $$!$$ now", nullptr, 0, "", ""},
        {"encoded word start", NonAlpha(2), "=?iso", nullptr, 0, "", ""},
        {"latin-1 letters are symbols", NonAlpha(3), "caf\xe9\xe9\xe9", "xtwgxsubjnonalpha", 1,
         "subject line contained a sequence of non alphanumeric characters", "3"},
        {"entirely punctuation", kPunctuation, "!!! ??? !!!", "xtwgxsubjpunct", 2,
         "The subject was entirely punctuation marks", ""},
        {"mainly punctuation", kPunctuation, "$$$$$$$$ win $$$$$$$$", "xtwgxsubjpunct", 1,
         "The subject was mainly punctuation marks", ""},
        {"three quarters exactly", kPunctuation, "$$$$$$ ab", nullptr, 0, "", ""},
        {"words", kPunctuation, "Hello, world", nullptr, 0, "", ""},
        {"hash buster run", kHashBuster, "Look " + junk + " here.", "xtwgxconthashbuster", 7,
         "hash buster text was found", "qwrtzp bcdfgh xzkwpl"},
        {"hash buster run at the end", kHashBuster, "Look " + junk + " here", nullptr, 0, "", ""},
        {"two junk words", kHashBuster, "Look qwrtzp bcdfgh here.", nullptr, 0, "", ""},
        {"sdf breaks the run", kHashBuster, "Look qwrtzp sdfghk xzkwpl bcdfgh more.", nullptr, 0, "", ""},
        {"vowels spoil junk", kHashBuster, "Look qwertz bacdef xazkwp here.", nullptr, 0, "", ""},
        {"gappy 1", kGappy, "Get it f.r.e.e now", "xtwgxcontgappy1", 1, "", ""},
        {"gappy 2", kGappy, "Get buy=cheap=pills now", "xtwgxcontgappy2", 1, "", ""},
        {"gappy 3", kGappy, "Get via~gra now", "xtwgxcontgappy3", 1, "", ""},
        {"gappy 4", kGappy, "Get f . r . e . e now", "xtwgxcontgappy4", 1, "", ""},
        {"gappy at the start", kGappy, ".f.r.e.e.", "xtwgxcontgappy1", 1, "", ""},
        {"gappy rsvp", kGappy, "Please r.s.v.p today", nullptr, 0, "", ""},
        {"gappy with hyphens", kGappy, "Please r-s-v-p today", nullptr, 0, "", ""},
        {"gappy of 20 or more", kGappy, "Get f.r.e.e.m.o.n.e.y.n.o.w now", nullptr, 0, "", ""},
        {"numerical", kNumerical, "Work from h0me today", "xtwgxsubjnumerical", 1, "numerical text found",
         "h0me "},
        {"numerical after a near miss", kNumerical, "ab1cd3ef now", "xtwgxsubjnumerical", 1,
         "numerical text found", "cd3ef "},
        {"numbers apart", kNumerical, "Room 101 and 3 more", nullptr, 0, "", ""},
    };
    for (const CheckRow& row : rows) {
        SCOPED_TRACE(row.name);
        for (const int32_t action : {kSpamActionNone, kSpamActionWeight, kSpamActionBlock}) {
            CSpamContext context;
            SpamHitRecord hit;
            // A new copy for each action: the hash buster blanks its run, and the block action
            // would find nothing in a text the weight action had already edited.
            CStr text(row.text.c_str());
            row.check(hit, action, text, context);
            const bool recorded = row.token && action != kSpamActionNone;
            EXPECT_EQ(hit.hit, recorded ? 1 : 0) << action;
            EXPECT_EQ(context.IsBlocked(), recorded && action == kSpamActionBlock);
            // Without a hit there is no token to look up, and the row's reason and data are empty,
            // so the remaining checks don't apply.
            if (!recorded)
                continue;
            if (action == kSpamActionWeight) {
                EXPECT_EQ(context.GetWords().Find(row.token), row.weightCount);
            } else {
                // No action is ruled out by the test above, so this branch is the block action.
                // The gappy rows block with an empty reason and empty data, which the rows state
                // as "".
                EXPECT_EQ(View(context.GetReason()), row.reason);
                EXPECT_EQ(View(context.GetReasonData()), row.data);
            }
        }
    }
}

TEST(SubjectTextChecks, NormaliseSubject)
{
    // The address supplies what is replaced in the subjects: the whole address, its user part
    // "john" and its domain "example.com", matched in either case.
    CEmailAddress recipient("John Smith <john@example.com>", nullptr);
    struct Row {
        std::string subject;
        const char* normalised;
        int result;
    };
    const Row rows[] = {
        {"RE: Your 2024 invoice for JOHN@example.com", "Re:Your NNNN invoice for <email>", 1},
        {"Hello John, news for john", "Hello <userpart>, news for <userpart>", 1},
        {"Visit EXAMPLE.COM now!!!", "Visit <domain> now", 1},
        // Blanks are trimmed after the punctuation.
        {"..Hi\tthere?!\r\n", "Hi there?!", 0},
        {"Fwd: fw: re:  x", "Fw:Fw:Re:x", 0},
        {std::string(55, 'a') + " abcd", "", 0},
        {std::string(49, 'a') + " " + std::string(10, 'b'), "", 0},
        {"?!.,", "", 0},
    };
    for (const Row& row : rows) {
        CStr subject(row.subject.c_str());
        EXPECT_EQ(NormaliseSubject(recipient, subject), row.result) << row.subject;
        // An empty form means that the row tests the return value alone. The two long subjects
        // among them have their text compared after the loop.
        if (*row.normalised)
            EXPECT_EQ(View(subject), row.normalised) << row.subject;
    }
    // The subject has 60 characters with its blank at index 55. As that is past 49, the text is
    // cut there and "..." takes the place of " abcd".
    CStr cut((std::string(55, 'a') + " abcd").c_str());
    NormaliseSubject(recipient, cut);
    EXPECT_EQ(View(cut), std::string(55, 'a') + "...") << "the last blank past 49 cuts";
    // Also 60 characters, but its blank is at index 49, which isn't past the limit, so there is no
    // place to cut and the subject stays whole.
    CStr kept((std::string(49, 'a') + " " + std::string(10, 'b')).c_str());
    NormaliseSubject(recipient, kept);
    EXPECT_EQ(View(kept), std::string(49, 'a') + " " + std::string(10, 'b'));

    // An address without content has nothing to look for, so "john" stays in the text and the
    // result is 0.
    CEmailAddress nobody;
    CStr plain("Hello john");
    EXPECT_EQ(NormaliseSubject(nobody, plain), 0);
    EXPECT_EQ(View(plain), "Hello john");
    CStr empty;
    EXPECT_EQ(NormaliseSubject(recipient, empty), 0);
}

TEST(SubjectTextChecks, ShapeWordsOfSubjects)
{
    // The full set of words looked up for each row. A row lists those it expects, and the others
    // must be absent, so a new shape word has to be added here before its unwanted appearances are
    // noticed.
    const std::vector<std::string> kShapeWords = {
        "xtwgxsubjpcstart", "xtwgxsubjnumstart", "xtwgxsubjpc",      "xtwgxsubjnum",    "xtwgxsubjusd",
        "xtwgxsubjexc",     "xtwgxsubjq",        "xtwgxsubjcapword", "xtwgxsubjcapall", "^_0x24",
        "^_0xffffff80"};
    struct Row {
        const char* subject;
        std::vector<std::string> words;
    };
    // "Re:fw: 100 \t% more" counts as starting with a percentage: the reply prefixes are skipped
    // and blanks may stand before the sign. A percentage at the start isn't also a number at the
    // start. The word for an unusual first character holds its code: "$" gives 0x24, and byte
    // 0x80, taken as a negative char and widened to 32 bits, gives 0xffffff80.
    const Row rows[] = {
        {"FREE offer 50% off!", {"xtwgxsubjpc", "xtwgxsubjnum", "xtwgxsubjexc", "xtwgxsubjcapword"}},
        {"50% OFF TODAY", {"xtwgxsubjpcstart", "xtwgxsubjpc", "xtwgxsubjnum", "xtwgxsubjcapword"}},
        {"Re:fw: 100 \t% more", {"xtwgxsubjpcstart", "xtwgxsubjpc", "xtwgxsubjnum"}},
        {"100 dollars?", {"xtwgxsubjnumstart", "xtwgxsubjnum", "xtwgxsubjq"}},
        {"HELLO THERE FRIEND", {"xtwgxsubjcapword", "xtwgxsubjcapall"}},
        {"Hello X", {}},
        {"A deal", {"xtwgxsubjcapword"}},
        {"$9 cash", {"^_0x24", "xtwgxsubjusd", "xtwgxsubjnum"}},
        {"\x80 off", {"^_0xffffff80"}},
        {"RE: FW: ", {"xtwgxsubjcapword", "xtwgxsubjcapall"}},
        {"Re: ", {}},
    };
    for (const Row& row : rows) {
        CSpamContext context;
        AddSubjectShapeTokens(row.subject, context);
        for (const std::string& word : kShapeWords) {
            const bool expected = std::find(row.words.begin(), row.words.end(), word) != row.words.end();
            // Find gives -1 for a word the table doesn't hold, so one comparison covers both a
            // shape word's single count and its absence.
            EXPECT_EQ(context.GetWords().Find(word.c_str()), expected ? 1 : -1) << row.subject << ": " << word;
        }
    }
}

TEST(SubjectTextChecks, HashBusterBlanksItsRunAndCountsPhoneCalls)
{
    CSpamContext context;
    SpamHitRecord hit;
    CStr text("Call us now 0-800 1234. Look qwrtzp bcdfgh xzkwpl here. Then qwrtzp bcdfgh xzkwpl");
    CheckHashBuster(hit, kSpamActionMark, "xtwgxsubjhashbuster", text, context);
    // Blanking keeps the length: the 20 characters of "qwrtzp bcdfgh xzkwpl" become 20 blanks
    // between the two that were there. The second run stays, as no full stop follows it.
    EXPECT_EQ(View(text), "Call us now 0-800 1234. Look                      here. Then qwrtzp bcdfgh xzkwpl");
    EXPECT_EQ(context.GetWords().Find("xtwgxsubjhashbuster"), 6);
    // The phone call word comes from the same check but from a different pattern, here "Call"
    // followed later by "0-8".
    EXPECT_EQ(context.GetWords().Find("xtwgxcallphone"), 2);
    EXPECT_TRUE(context.IsMarked());

    CSpamContext quiet;
    // No junk words here, so the count shows that a phone call is looked for whether or not a hash
    // buster is found. "5-55" has the hyphen between digits that the pattern needs.
    CStr phone("call me at 5-55");
    CheckHashBuster(hit, kSpamActionWeight, "xtwgxconthashbuster", phone, quiet);
    EXPECT_EQ(quiet.GetWords().Find("xtwgxcallphone"), 2);
    // Without a hyphen "555" is no match. The context is the one that already holds a count of 2,
    // so a wrong match would show as a higher count.
    CStr notPhone("call me at 555");
    CheckHashBuster(hit, kSpamActionWeight, "xtwgxconthashbuster", notPhone, quiet);
    EXPECT_EQ(quiet.GetWords().Find("xtwgxcallphone"), 2);
}

TEST(SubjectTextChecks, GappyMatchesAddTheirWordsAndKeepTheReason)
{
    CSpamContext context;
    SpamHitRecord hit;
    CheckGappyText(hit, kSpamActionWeight, "Please r.s.v.p and get it f.r.e.e now", "xtwgxcontgappy", context);
    CWordTable& words = context.GetWords();
    // The word, then the words of its even and odd positions: " f.r.e.e "
    // read as "free", its terminator and "e. " gives "fe. " and "free".
    EXPECT_EQ(words.Find("free"), 2);
    EXPECT_EQ(words.Find("fe."), 1);
    // "r.s.v.p" is taken apart into words like any other gappy match, but it's exempt from the
    // hit, so the token's count of 1 below comes from "f.r.e.e" alone.
    EXPECT_EQ(words.Find("rsvp"), 2);
    EXPECT_EQ(words.Find("xtwgxcontgappy1"), 1) << "rsvp records no hit";
    EXPECT_EQ(View(context.GetReason()), "g-a-p-p-y text was found");
    // The data includes the blanks on both sides, since they belong to the match.
    EXPECT_EQ(View(context.GetReasonData()), " f.r.e.e ");
    EXPECT_FALSE(context.IsBlocked());

    // The forms are tried in order, and the next round starts after the
    // match: a form 2 before the form 1 match is passed over.
    CSpamContext ordered;
    CheckGappyText(hit, kSpamActionWeight, "Get buy=cheap=pills or f.r.e.e or via~gra now", "g", ordered);
    EXPECT_EQ(ordered.GetWords().Find("g1"), 1);
    EXPECT_EQ(ordered.GetWords().Find("g2"), -1);
    EXPECT_EQ(ordered.GetWords().Find("g3"), 1);

    // Blocking on gappy text sets the verdict but leaves the reason empty, unlike the weight
    // action above, which records a reason without blocking.
    CSpamContext blocked;
    CheckGappyText(hit, kSpamActionBlock, "Get it f.r.e.e now", "xtwgxcontgappy", blocked);
    EXPECT_TRUE(blocked.IsBlocked());
    EXPECT_EQ(View(blocked.GetReason()), "");
}


// What the checks find, read the plain way: every expression run over the
// whole text from each round's start. The checks look for the places where
// a match can begin first; on texts dense in the expressions' characters the
// answers must be the same.
TEST(SubjectTextChecks, FindsWhatThePlainExpressionsFind)
{
    // The expressions are the ones the checks' own header offers, so this plain search and the
    // checks can't drift apart in what they match. The assertions stop the test if one doesn't
    // compile, as the comparisons below would then mean nothing.
    CRegExp gappy[4];
    for (int k = 0; k < 4; ++k)
        ASSERT_NE(gappy[k].Compile(kGappyExpressions[k]), nullptr) << k;
    CRegExp numerical;
    ASSERT_NE(numerical.Compile(kNumericalExpression), nullptr);
    CRegExp callPhone;
    ASSERT_NE(callPhone.Compile(kCallPhoneExpression), nullptr);

    // A fixed seed gives the same 400 texts on each run, so a failure can be repeated. The numbers
    // are reduced with a plain remainder because the standard fixes the engine's sequence but not
    // that of its distributions.
    std::mt19937 random(145);
    const std::string alphabet = "abAB013 .-=|~#!\n";
    const std::vector<std::string> pieces = {"Call ", "call x ", "all ", "1-2", " f.r.e.e ", "h0me "};
    int gappyTexts = 0;
    int numericalTexts = 0;
    for (int round = 0; round < 400; ++round) {
        // About one step in eight adds a whole piece, because single characters would rarely line
        // up into a match. The loop stops at 60 characters or more; the longest piece has nine, so
        // a text has at most 68.
        std::string text;
        while (text.size() < 60)
            text += random() % 8 == 0 ? pieces[random() % pieces.size()]
                                      : std::string(1, alphabet[random() % alphabet.size()]);
        SCOPED_TRACE(text);
        const int32_t length = static_cast<int32_t>(text.size());

        std::string lastMatch;
        // The plain form of the search: in each round the four expressions are tried in order from
        // the same start, and the first that matches anywhere in the rest wins, even when a later
        // expression would match further left. The next round begins after that match.
        for (int32_t start = 0; start < length;) {
            int32_t offset = -1;
            int k = 0;
            for (; k < 4; ++k)
                if ((offset = gappy[k].Exec(text.c_str(), start, length)) >= 0)
                    break;
            // Leaves before k is used as an index: when no expression matched, k is 4, one past
            // the end of the array.
            if (offset < 0)
                break;
            // The group end is a pointer into the text, so subtracting the text's start turns it
            // into an index comparable with the offset.
            const int32_t end = static_cast<int32_t>(gappy[k].groupEnd[0] - text.c_str());
            lastMatch = text.substr(offset, end - offset);
            // Moves on by at least one character, so that even an empty match couldn't hold the
            // loop in place.
            start = std::max(end, offset + 1);
        }
        CSpamContext context;
        SpamHitRecord hit;
        CheckGappyText(hit, kSpamActionWeight, text.c_str(), "g", context);
        // The check overwrites its reason data with each match, so what remains is the last one,
        // or nothing when the text has no match. A search that skipped a round or started it in
        // the wrong place would end on other data.
        EXPECT_EQ(View(context.GetReasonData()), lastMatch);
        gappyTexts += !lastMatch.empty();

        CSpamContext numbers;
        CheckNumericalText(hit, kSpamActionBlock, text.c_str(), numbers);
        // One search from the start is enough here, because the numerical check reports its first
        // match and stops.
        const int32_t offset = numerical.Exec(text.c_str(), 0, length);
        numericalTexts += offset >= 0;
        EXPECT_EQ(View(numbers.GetReasonData()),
                  offset < 0 ? "" : text.substr(offset, numerical.groupEnd[0] - text.c_str() - offset));

        CSpamContext calls;
        // The hash buster check may blank parts of what it's given, so it gets a copy; the plain
        // search below reads the text as it was built.
        CStr edited(text.c_str());
        CheckHashBuster(hit, kSpamActionWeight, "h", edited, calls);
        // The word's count is 2 however many phone calls a text holds, so the plain side needs
        // just to know whether there is one.
        EXPECT_EQ(calls.GetWords().Find("xtwgxcallphone"), callPhone.Exec(text.c_str(), 0, length) >= 0 ? 2 : -1);
    }
    // Guards against an empty success: if the random texts hardly matched anything, the
    // comparisons above would agree on nothing found. At least 41 of the 400 must match here, and
    // as many for the numerical text.
    EXPECT_GT(gappyTexts, 40) << "the texts hold gappy text";
    EXPECT_GT(numericalTexts, 40) << "the texts hold numerical text";
}

}  // namespace
