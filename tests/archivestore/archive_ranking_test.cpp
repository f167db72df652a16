// archive_bm25 against SQLite's own bm25 on the same rows: the same score
// for every row, whether each phrase's count is given or left to it.
#include "archivestore/archive_index.h"
#include "archivestore/ranking_function.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>

namespace {

// Builds 200 messages purely from the row number, so every run scores the same text. The moduli
// vary body length, word frequency and the fields a word appears in. The body loop runs 5 to 21
// times and its period is at least 2, so step 0 always writes "launch plans" and step 1 always
// "budget": both occur in all 200 bodies, while "late" is missing from every fourth message.
std::vector<IndexedMessage> RankedMessages()
{
    std::vector<IndexedMessage> messages;
    for (int i = 0; i < 200; ++i) {
        IndexedMessage m;
        m.ref = i + 1;
        m.arrival = "r" + std::to_string(i);
        m.sent = 1700000000 + i;
        m.from = "from" + std::to_string(i % 7) + "@x.org";
        m.sender = m.from;
        m.subject = (i % 3 ? "budget " : "plans ") + std::to_string(i % 11);
        std::string body;
        for (int w = 0; w < 5 + i % 17; ++w)
            body += (w % (2 + i % 5) ? "budget " : "launch plans ") + std::string(i % 4 ? "late " : "");
        m.body = body;
        m.attachmentNames = i % 9 ? "" : "budget.xlsx";
        m.recipients = {"to" + std::to_string(i % 5) + "@y.org"};
        messages.push_back(std::move(m));
    }
    return messages;
}

// The rows of match with their score by ranking, in rowid order.
std::vector<std::pair<int64_t, double>> Scores(sqlite3* db, const std::string& ranking, const std::string& match)
{
    std::vector<std::pair<int64_t, double>> scores;
    sqlite3_stmt* statement = nullptr;
    // The ranking is an SQL expression and has to be spliced into the text; only the match can be
    // bound. Ordering by rowid lets two result lists be compared position by position.
    std::string sql = "SELECT rowid, " + ranking + " FROM eml_fts WHERE eml_fts MATCH ?1 ORDER BY rowid";
    // If this fails the statement stays null, stepping it yields no row, and the caller gets an
    // empty list.
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_bind_text(statement, 1, match.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(statement) == SQLITE_ROW)
        scores.emplace_back(sqlite3_column_int64(statement, 0), sqlite3_column_double(statement, 1));
    sqlite3_finalize(statement);
    return scores;
}

// Ranking by the constant 1 leaves one entry per matching row, so the size is the number of rows
// that hold the phrase.
int64_t Rows(sqlite3* db, const std::string& match)
{
    return static_cast<int64_t>(Scores(db, "1", match).size());
}

}  // namespace

TEST(ArchiveRanking, ScoresAreThoseOfBm25WithCountsGivenOrNot)
{
    TempFolder folder;
    CArchiveIndex index;
    ASSERT_EQ(index.Open(folder.Path("ostrel.db")), kStoreOk);
    ASSERT_EQ(index.Add(RankedMessages()), kStoreOk);
    sqlite3* db = nullptr;
    ASSERT_EQ(OpenIndexReading(folder.Path("ostrel.db"), &db), kStoreOk);
    // SQLite registers functions per connection, so this must be done on the very handle that runs
    // the queries.
    ASSERT_TRUE(RegisterRankingFunction(db));

    const std::string weights = "eml_fts, 3.0, 1.0, 2.0, 0.0";
    // Each case's phrases alone, in the order of its expression.
    struct Case {
        // The phrases repeat the column filter of the full expression, since a count taken over
        // other columns would be a different number.
        std::string match;
        std::vector<std::string> phrases;
    } cases[] = {
        {"{subject body attnames} : (\"budget\")", {"{subject body attnames} : (\"budget\")"}},
        {"{subject body attnames} : (\"launch plans\" AND \"late\")",
         {"{subject body attnames} : (\"launch plans\")", "{subject body attnames} : (\"late\")"}},
        {"{subject} : (\"plans\") AND {subject body attnames} : (\"budg\" *)",
         {"{subject} : (\"plans\")", "{subject body attnames} : (\"budg\" *)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.match);
        std::string counts;
        for (const std::string& phrase : c.phrases)
            counts += ", " + std::to_string(Rows(db, phrase));
        const auto expected = Scores(db, "bm25(" + weights + ")", c.match);
        // Without any rows the comparisons below would pass without checking anything.
        ASSERT_FALSE(expected.empty());
        for (const std::string& ranking : {"archive_bm25(" + weights + counts + ")", "archive_bm25(" + weights + ")"}) {
            SCOPED_TRACE(ranking);
            const auto scores = Scores(db, ranking, c.match);
            ASSERT_EQ(scores.size(), expected.size());
            for (size_t i = 0; i < scores.size(); ++i) {
                EXPECT_EQ(scores[i].first, expected[i].first);
                // The tolerance follows the size of the score, as a word found in nearly every row
                // scores close to zero; the small constant covers an expected value of zero.
                EXPECT_NEAR(scores[i].second, expected[i].second, 1e-9 * std::fabs(expected[i].second) + 1e-12) << i;
            }
        }
    }
    // A count that is not the phrase's changes the scores: the given ones are used.
    const std::string given = ", " + std::to_string(Rows(db, cases[0].phrases[0]));
    const auto honest = Scores(db, "archive_bm25(" + weights + given + ")", cases[0].match);
    // "budget" is in all 200 rows, so its true count gives it almost no weight, while a claimed
    // count of 1 makes it look rare and moves the score far away.
    const auto skewed = Scores(db, "archive_bm25(" + weights + ", 1)", cases[0].match);
    EXPECT_NE(honest.front().second, skewed.front().second);
    sqlite3_close(db);
}
