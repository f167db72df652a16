// The ranking function of the archive's full-text tables.
#include "archivestore/ranking_function.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// What one query's rows share: each phrase's weight of rarity and the
// mean length of a row in tokens.
struct RankingData {
    std::vector<double> idf;
    std::vector<double> frequency;  // of the row in hand, per phrase
    double meanLength = 0;
};

int CountRow(const Fts5ExtensionApi*, Fts5Context*, void* count)
{
    // Called by xQueryPhrase once for each row that matches the phrase, so the sum is the phrase's
    // row count.
    ++*static_cast<sqlite3_int64*>(count);
    return SQLITE_OK;
}

// The query's shared data, made at its first row: phrases past the
// given counts (args from first on) are counted through the table.
int GetRankingData(const Fts5ExtensionApi* api, Fts5Context* fts, int given, sqlite3_value** counts,
                   RankingData*& data)
{
    // The 0 leaves the data attached, so that the query's later rows find it here and skip the
    // counting below.
    data = static_cast<RankingData*>(api->xGetAuxdata(fts, 0));
    if (data)
        return SQLITE_OK;
    auto made = std::make_unique<RankingData>();
    const int phrases = api->xPhraseCount(fts);
    sqlite3_int64 rows = 0, tokens = 0;
    int rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK)
        rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc != SQLITE_OK)
        return rc;
    // An empty table gets a mean of 1, so that RankRow does not divide by zero.
    made->meanLength = rows > 0 ? static_cast<double>(tokens) / static_cast<double>(rows) : 1;
    made->frequency.assign(static_cast<size_t>(phrases), 0);
    for (int i = 0; i < phrases; ++i) {
        sqlite3_int64 hits = 0;
        if (i < given)
            hits = sqlite3_value_int64(counts[i]);
        else if ((rc = api->xQueryPhrase(fts, i, &hits, CountRow)) != SQLITE_OK)
            return rc;
        // With 1000 rows and 10 hits this is ln(990.5 / 10.5), about 4.55. A phrase in more than
        // half the rows would come out negative and make a match lower the score, so it gets a
        // tiny positive weight instead.
        double idf = std::log((static_cast<double>(rows - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
        made->idf.push_back(idf <= 0.0 ? 1e-6 : idf);
    }
    rc = api->xSetAuxdata(fts, made.get(), [](void* p) { delete static_cast<RankingData*>(p); });
    if (rc != SQLITE_OK)
        return rc;
    data = made.release();
    return SQLITE_OK;
}

void RankRow(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int count,
             sqlite3_value** args)
{
    constexpr double k1 = 1.2, b = 0.75;
    const int columns = api->xColumnCount(fts);
    // The leading arguments are column weights, one per column, and the rest are phrase counts:
    // with 3 columns and 5 arguments, 3 are weights and 2 are counts. With fewer arguments than
    // columns, no counts are given.
    const int weights = count < columns ? count : columns;
    RankingData* data = nullptr;
    int rc = GetRankingData(api, fts, count - weights, args + weights, data);
    int instances = 0;
    if (rc == SQLITE_OK) {
        // The vector is shared by all rows of the query, so the previous row's sums have to be
        // cleared first.
        std::fill(data->frequency.begin(), data->frequency.end(), 0.0);
        rc = api->xInstCount(fts, &instances);
    }
    for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
        int phrase = 0, column = 0, offset = 0;
        rc = api->xInst(fts, i, &phrase, &column, &offset);
        // Each occurrence adds its column's weight rather than 1, so two hits in a column of
        // weight 5 give a frequency of 10. Columns without a given weight count 1.
        if (rc == SQLITE_OK)
            data->frequency[static_cast<size_t>(phrase)] += column < weights ? sqlite3_value_double(args[column]) : 1.0;
    }
    int length = 0;
    // Column -1 asks for the row's tokens over all columns, to match the mean length, which is
    // taken over all columns too.
    if (rc == SQLITE_OK)
        rc = api->xColumnSize(fts, -1, &length);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
        return;
    }
    double score = 0;
    for (size_t i = 0; i < data->idf.size(); ++i) {
        double f = data->frequency[i];
        // In a row of mean length the last bracket is 1, so a frequency of 2 gives 2 * 2.2 / (2 +
        // 1.2) = 1.375 times idf. Longer rows score less, and growing frequencies add less and
        // less.
        score += data->idf[i] * (f * (k1 + 1.0)) / (f + k1 * (1 - b + b * length / data->meanLength));
    }
    // Negated so that the best match has the smallest value and an ascending sort puts it first.
    sqlite3_result_double(context, -1.0 * score);
}

}  // namespace

bool RegisterRankingFunction(sqlite3* db)
{
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK)
        return false;
    // FTS5 hands out its API by writing through this pointer when the statement is stepped. If
    // that does not happen, api stays null and the registration answers false.
    sqlite3_bind_pointer(statement, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
    return api && api->xCreateFunction(api, "archive_bm25", nullptr, &RankRow, nullptr) == SQLITE_OK;
}
