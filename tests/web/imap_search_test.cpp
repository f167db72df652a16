// The search criteria of the webmail message list compiled into postfix
// tokens: phrases, IMAP keys with their arguments, operators without
// precedence, NOT on what follows, and the errors of unfinished criteria.
#include "web/imap_search.h"

#include "foundation/time/date_parse.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The output as text: each criterion as its key name with its arguments in
// brackets (free words as "=word" or "*word"), operators as AND, OR, NOT
// and XOR.
std::string Postfix(const CIMAPSearch& search)
{
    std::string text;
    for (const SearchToken& token : search.output) {
        if (!text.empty())
            text += ' ';
        if (token.IsOperator()) {
            text += token.code == '&' ? "AND" : token.code == '|' ? "OR" : token.code == '!' ? "NOT" : "XOR";
            continue;
        }
        const SearchKey* key = nullptr;
        for (const SearchKey& candidate : search.keys)
            if (candidate.code == token.code && candidate.kind == token.kind && !key)
                key = &candidate;
        if (!key) {
            text += token.code + token.text;
            continue;
        }
        text += key->name;
        if (token.kind == kSearchHeaderString)
            text += "[" + token.header + "]";
        if (token.kind != kSearchNoArgument)
            text += "[" + token.text + "]";
        if (token.kind == kSearchNumber || token.kind == kSearchDate)
            text += "=" + std::to_string(token.number);
    }
    return text;
}

struct CompileCase {
    const char* criteria;
    int result;
    const char* postfix;
};


TEST(IMAPSearch, CompilesCriteriaToPostfix)
{
    const CompileCase cases[] = {
        // Phrases are searched in subjects, whole and as they are.
        {"quarterly report", kSearchOk, "SUBJECT[quarterly report]"},
        {"say \"hi\" (now", kSearchOk, "SUBJECT[say \"hi\" (now]"},
        {"UNSEEN", kSearchOk, "SUBJECT[UNSEEN]"},
        {"", kSearchOk, ""},
        // Criteria after the marked beginnings; keys in any case.
        {"FROM bob SUBJECT plans", kSearchOk, "FROM[bob] SUBJECT[plans] AND"},
        {"from bob or from carol", kSearchOk, "FROM[bob] FROM[carol] OR"},
        {"FROM bob OR FROM carol", kSearchOk, "FROM[bob] FROM[carol] OR"},
        {"SUBJECT \"two words\" unseen", kSearchOk, "SUBJECT[two words] UNSEEN AND"},
        {"TO ann HEADER X-Tag \"a b\"", kSearchOk, "TO[ann] HEADER[X-Tag][a b] AND"},
        {"TEXT x LARGER 1024 SMALLER 9", kSearchOk, "TEXT[x] LARGER[1024]=1024 AND SMALLER[9]=9 AND"},
        // No precedence: left to right.
        {"FROM a OR FROM b FROM c", kSearchOk, "FROM[a] FROM[b] OR FROM[c] AND"},
        {"FROM a FROM b OR FROM c", kSearchOk, "FROM[a] FROM[b] AND FROM[c] OR"},
        // Parentheses group; NOT takes the criterion or group after it.
        {"FROM a (FROM b OR FROM c)", kSearchOk, "FROM[a] FROM[b] FROM[c] OR AND"},
        {"FROM a NOT SEEN", kSearchOk, "FROM[a] SEEN NOT AND"},
        {"FROM a OR NOT SEEN", kSearchOk, "FROM[a] SEEN NOT OR"},
        {"FROM a NOT (SEEN OR DELETED) FLAGGED", kSearchOk, "FROM[a] SEEN DELETED OR NOT AND FLAGGED AND"},
        {"FROM a NOT NOT SEEN", kSearchOk, "FROM[a] SEEN NOT NOT AND"},
        {"FROM a ((DRAFT))", kSearchOk, "FROM[a] DRAFT AND"},
        // Other words are free text.
        {"TO ann inv?ice budget", kSearchOk, "TO[ann] *inv?ice AND =budget AND"},
        {"DATE 2026", kSearchOk, "=DATE =2026 AND"},
        // Unfinished criteria keep what was compiled.
        {"FROM a (FROM b", kSearchUnbalanced, "FROM[a] FROM[b] AND"},
        {"FROM a) SEEN", kSearchUnbalanced, "FROM[a] SEEN AND"},
        {"FROM a OR", kSearchOperandExpected, "FROM[a] OR"},
        {"FROM a NOT", kSearchOperandExpected, "FROM[a] NOT AND"},
        {"FROM a ()", kSearchOperandExpected, "FROM[a] AND"},
        {"FROM a (OR SEEN", kSearchUnbalanced, "FROM[a] SEEN OR AND"},
        {"FROM a TO", kSearchOperandExpected, "FROM[a] TO[] AND"},
        {"TEXT x LARGER big", kSearchBadArgument, "TEXT[x] LARGER[big]=0 AND"},
        {"TEXT x LARGER -5", kSearchBadArgument, "TEXT[x] LARGER[-5]=-5 AND"},
    };
    for (const CompileCase& test : cases) {
        CIMAPSearch search;
        EXPECT_EQ(search.Compile("inbox", test.criteria), test.result) << test.criteria;
        EXPECT_EQ(Postfix(search), test.postfix) << test.criteria;
        EXPECT_EQ(search.name, "inbox.search");
        EXPECT_TRUE(search.operatorStack.empty()) << test.criteria;
    }
}

TEST(IMAPSearch, BlankCriteriaExpectAnOperand)
{
    for (const char* criteria : {" ", "   "}) {
        CIMAPSearch search;
        EXPECT_EQ(search.Compile("inbox", criteria), kSearchOperandExpected) << '"' << criteria << '"';
        EXPECT_TRUE(search.output.empty());
    }
    CIMAPSearch search;
    EXPECT_EQ(search.CompileInfix("   "), kSearchOperandExpected);
}

TEST(IMAPSearch, DatesAreReadAsDays)
{
    CIMAPSearch search;
    ASSERT_EQ(search.Compile("inbox", "FROM a SINCE 1-Feb-2026 SENTBEFORE \"3-Mar-2026\""), kSearchOk);
    ASSERT_EQ(search.output.size(), 5u);
    EXPECT_EQ(search.output[1].number, ParseDateString("1 Feb 2026 00:00:00 +0000"));
    EXPECT_EQ(search.output[3].number, ParseDateString("3 Mar 2026 00:00:00 +0000"));
    EXPECT_GT(search.output[3].number, search.output[1].number);
    EXPECT_EQ(search.Compile("inbox", "FROM a ON notaday"), kSearchBadArgument);
}

TEST(IMAPSearch, ACompileStartsAfresh)
{
    CIMAPSearch search;
    EXPECT_EQ(search.Compile("inbox", "FROM a (FROM b"), kSearchUnbalanced);
    EXPECT_EQ(search.Compile("sent", "TO c"), kSearchOk);
    EXPECT_EQ(Postfix(search), "TO[c]");
    EXPECT_EQ(search.name, "sent.search");
    EXPECT_EQ(search.depth, 0);
}

}  // namespace
