// archive_bm25(table, weight per column …, matches per phrase …): FTS5's
// bm25 ranking, the same formula with the same per-row reading, but with
// the number of rows each phrase of the query matches given by the caller
// instead of counted by reading the phrase's whole doclist in every query
// (the larger part of a ranking's time on a big index). A phrase whose
// count is not given is counted as bm25 counts it.
#pragma once

struct sqlite3;

// Makes archive_bm25 known to the FTS5 tables of db. False when it cannot.
bool RegisterRankingFunction(sqlite3* db);
