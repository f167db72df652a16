// The system's SQL functions, called from SQL, and incremental blob access.
#include "storage/sql_blob.h"
#include "tests/support/storage/sql_scratch.h"

namespace {

// Exercises SQL functions and blob handles against the scratch database that both fixtures
// inherit. The first fixture registers its functions on the connection and evaluates expressions
// as one-row SELECTs. The second stores a single 1000-byte value and keeps its row id, through
// which the tests read and write pieces of it. Results are SQLite codes: 0 is success, 100 means a
// row is ready and 101 means the statement ran to its end.
class SqlFunctions : public SqlScratch {
protected:
    void SetUp() override
    {
        SqlScratch::SetUp();
        ASSERT_EQ(db->RegisterIWild(), 0);
        ASSERT_EQ(db->RegisterMD5(), 0);
        ASSERT_EQ(db->RegisterEmailFunctions(), 0);
        ASSERT_EQ(db->RegisterEmailSubject(), 0);
    }
    // The value of one SQL expression, "NULL" for NULL.
    std::string Value(const std::string& expression)
    {
        // ifnull makes SQL NULL distinguishable from an empty text, which also occurs among the
        // expected results. The expression is pasted in as SQL, so callers write their own quotes.
        CSQLStatement select(("SELECT ifnull(" + expression + ", 'NULL')").c_str());
        EXPECT_EQ(db->Execute(select), 100) << expression << ": " << select.GetErrorText();
        return select.GetText(0) ? select.GetText(0) : "";
    }
};

TEST_F(SqlFunctions, ResultsOfEveryFunction)
{
    // IWILD takes the pattern first and ignores case. Patterns joined by " + " must all match, so
    // 'spam only' fails on *offer*. A wrong number of arguments to MD5 gives NULL instead of an
    // SQL error.
    const std::pair<const char*, const char*> cases[] = {
        {"IWILD('*bc*', 'ABCD')", "1"},
        {"IWILD('a?c', 'abd')", "0"},
        {"IWILD('a?c', 'AbC')", "1"},
        {"IWILD('', 'x')", "NULL"},
        {"IWILD(NULL, 'x')", "NULL"},
        {"IWILD('*', NULL)", "1"},
        {"IWILD('*spam* + *offer*', 'Spam special OFFER')", "1"},
        {"IWILD('*spam* + *offer*', 'spam only')", "0"},
        // RFC 1321's test suite.
        {"MD5('')", "d41d8cd98f00b204e9800998ecf8427e"},
        {"MD5('a')", "0cc175b9c0f1b6a831c399e269772661"},
        {"MD5('abc')", "900150983cd24fb0d6963f7d28e17f72"},
        {"MD5('message digest')", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"MD5('12345678901234567890123456789012345678901234567890123456789012345678901234567890')",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Every byte counts, also a NUL inside (md5sum of "a\0b").
        {"MD5(x'610062')", "70350f6027bce3713f6b76473084309b"},
        {"MD5(NULL)", "NULL"},
        {"MD5('a', 'b')", "NULL"},
        {"MD5()", "NULL"},
        {"EMAILADDR('\"Ann\" <ann@x.org>')", "ann@x.org>"},
        {"EMAILADDR('ann@x.org')", "ann@x.org"},
        {"EMAILDISP('\"Ann\" <ann@x.org>')", "Ann\" <ann@x.org>"},
        {"EMAILDOM('ann@x.org')", "x.org"},
        {"EMAILDOM('nobody')", "nobody"},
        {"EMAILDOM(NULL)", "NULL"},
        {"EMAILSUBJ('Re: AW: Fwd: word')", "word"},
        {"EMAILSUBJ('RE:RE:twice')", "twice"},
        {"EMAILSUBJ('Red sky')", "Red sky"},
        {"EMAILSUBJ('FW: RE: kept')", "RE: kept"},
        {"EMAILSUBJ('')", ""},
        {"EMAILSUBJ(NULL)", "NULL"},
    };
    for (const auto& [expression, expected] : cases)
        EXPECT_EQ(Value(expression), expected) << expression;
}

TEST_F(SqlFunctions, FunctionsFilterRowsAndNeedAnOpenConnection)
{
    ASSERT_EQ(db->ExecuteSQL("CREATE TABLE t (s TEXT)"), 101);
    ASSERT_EQ(db->ExecuteSQL("INSERT INTO t VALUES ('Invoice 12'), ('invoice'), ('other'), (NULL)"), 101);
    CSQLStatement select;
    select.Query().Select(false);
    select.Query().AddGroupConcat("t", "s", nullptr);
    select.Where().AddText("IWILD('invoice*', t.s)", true);
    select.Query().FinishSelect();
    // An aggregate without GROUP BY yields one row even when nothing matches, so the 100 proves
    // little; the joined text below shows which rows passed the filter.
    ASSERT_EQ(db->Execute(select), 100) << select.GetErrorText();
    EXPECT_STREQ(select.GetText(0), "Invoice 12,invoice");

    CSQLDatabase closed;
    EXPECT_EQ(closed.RegisterIWild(), 2);
    EXPECT_EQ(closed.RegisterMD5(), 2);
    EXPECT_EQ(closed.RegisterEmailFunctions(), 2);
    EXPECT_EQ(closed.RegisterEmailSubject(), 2);
}

class SqlBlobs : public SqlScratch {
protected:
    void SetUp() override
    {
        SqlScratch::SetUp();
        ASSERT_EQ(db->ExecuteSQL("CREATE TABLE t (name TEXT, data BLOB)"), 101);
        // The step of 7 runs through all 256 byte values, since 7 and 256 share no factor. The
        // first byte is already a NUL, so code treating the data as a C string would lose
        // everything.
        for (int i = 0; i < 1000; ++i)
            content.push_back(static_cast<char>(i * 7 % 256));
        CStr* bytes = new CStr(static_cast<int32_t>(content.size()), content.data());
        CSQLStatement insert;
        insert.Change().InsertInto("t");
        insert.Change().SetText("name", "one");
        insert.Change().SetBlob("data", &bytes);
        insert.Change().FinishInsert();
        ASSERT_EQ(db->Execute(insert), 101);
        row = db->LastInsertRowid();
    }
    std::string content;
    int64_t row = 0;
};

TEST_F(SqlBlobs, IncrementalReadsInPieces)
{
    CSQLBlob blob;
    ASSERT_EQ(db->BlobGet("t", "data", row, true, blob), 0);
    EXPECT_EQ(blob.GetSize(), 1000);
    std::string read;
    char piece[300];
    // The loop has no condition of its own and leaves through the break: offsets 0, 300 and 600
    // give full pieces, 900 gives 100 bytes and 1200 lies past the end.
    for (int32_t offset = 0;; offset += 300) {
        // Read overwrites count with the bytes it delivered, so the capacity has to be set again
        // on each pass.
        int32_t count = sizeof piece;
        const int result = blob.Read(offset, piece, &count);
        if (offset >= 1000) {
            EXPECT_EQ(result, 1) << "an offset at or past the end reads nothing";
            break;
        }
        ASSERT_EQ(result, 0);
        EXPECT_EQ(count, offset == 900 ? 100 : 300) << "the last piece is cut to what is left";
        read.append(piece, static_cast<size_t>(count));
    }
    EXPECT_EQ(read, content);
    int32_t count = 10;
    EXPECT_NE(blob.Write(0, "xxxxxxxxxx", &count), 0) << "opened read-only";

    CSZBuf whole;
    int32_t size = -1;
    EXPECT_EQ(db->BlobRead("t", "data", row, whole, &size), 0);
    EXPECT_EQ(size, 1000);
    EXPECT_EQ(SqlTextOf(whole), content);
    // A zero follows the 1000 bytes and is not counted in the size.
    EXPECT_EQ(whole.data[1000], 0);
}

TEST_F(SqlBlobs, WritesStayWithinTheBlob)
{
    CSQLBlob blob;
    ASSERT_EQ(db->BlobGet("t", "data", row, false, blob), 0);
    int32_t count = 4;
    EXPECT_EQ(blob.Write(10, "ABCD", &count), 0);
    count = 8;
    // 996 + 8 would reach 1004, so only the four bytes up to 1000 are written, and count reports
    // them.
    EXPECT_EQ(blob.Write(996, "WXYZwxyz", &count), 1) << "a cut write says so";
    EXPECT_EQ(count, 4);
    blob.Close();
    EXPECT_EQ(blob.handle, nullptr);
    EXPECT_EQ(blob.GetSize(), -1);
    // Blob offsets start at 0 but substr counts from 1, hence 11 for offset 10 and 997 for offset
    // 996.
    EXPECT_EQ(Scalar("SELECT hex(substr(data, 11, 4)) || hex(substr(data, 997)) FROM t"), "41424344" "5758595A");
    EXPECT_EQ(Scalar("SELECT length(data) FROM t"), "1000");
}

TEST_F(SqlBlobs, OpeningFailures)
{
    CSQLBlob blob;
    RecordStatements();
    EXPECT_EQ(db->BlobGet("t", "data", 0, true, blob), 1) << "row id 0 never reaches SQLite";
    EXPECT_EQ(db->BlobGet(nullptr, "data", row, true, blob), 1);
    EXPECT_EQ(db->BlobGet("t", "absent", row, true, blob), SQLITE_ERROR);
    EXPECT_STREQ(db->GetLastError(), "no such column: \"absent\"");
    // SetUp's row has id 1, which makes row + 1 the missing id 2 named in the message.
    EXPECT_EQ(db->BlobGet("t", "data", row + 1, true, blob), SQLITE_ERROR);
    EXPECT_STREQ(db->GetLastError(), "no such rowid: 2");
    // Stale contents and a nonzero size make it visible that reading the empty blob resets both.
    CSZBuf buffer("old");
    int32_t size = 5;
    EXPECT_EQ(db->BlobRead("t", "data", row + 1, buffer, &size), SQLITE_ERROR);
    ASSERT_EQ(db->ExecuteSQL("INSERT INTO t VALUES ('empty', x'')"), 101);
    EXPECT_EQ(db->BlobRead("t", "data", db->LastInsertRowid(), buffer, &size), 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(buffer.length, 0u);
}

}  // namespace
