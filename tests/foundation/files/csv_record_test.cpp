// RFC 4180 records: every list of fields written comes back exactly
// (commas, quotes, CR, LF, empty fields), loose texts read as written, and
// line numbers count the line breaks inside quoted fields.
#include "foundation/files/csv_record.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Reads every record of text as plain strings, dropping the quoted marks. If lines is given, it
// receives one line number per record, asked for right after Next returned that record.
std::vector<std::vector<std::string>> ReadAll(const std::string& text, std::vector<size_t>* lines = nullptr)
{
    CCsvReader reader(text);
    std::vector<std::vector<std::string>> records;
    std::vector<CsvField> fields;
    while (reader.Next(fields)) {
        std::vector<std::string> texts;
        for (const CsvField& field : fields)
            texts.push_back(field.text);
        records.push_back(texts);
        if (lines)
            lines->push_back(reader.LineNumber());
    }
    return records;
}

TEST(CsvRecord, WrittenFieldsComeBackExactly)
{
    // The NUL needs the length constructor, since a plain "\0" literal would become an empty
    // string. The two-byte item is one UTF-8 letter, which random neighbours must not split.
    const std::string alphabet[] = {"a", ",", "\"", "\r", "\n", " ", "\xC3\xA9", std::string(1, '\0'), "\t"};
    // A fixed seed, so a failing round comes back the same on each run.
    std::mt19937 random(4180);
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::vector<std::string>> records(1 + random() % 4);
        std::string text;
        for (auto& record : records) {
            // At least one field, possibly empty. A lone empty field still survives the trip
            // because it is written as "" in quotes, while a blank line would be skipped by the
            // reader.
            record.resize(1 + random() % 5);
            for (size_t i = 0; i < record.size(); ++i) {
                for (size_t n = random() % 6; n > 0; --n)
                    record[i] += alphabet[random() % std::size(alphabet)];
                if (i)
                    text += ',';
                AppendCsvField(text, record[i]);
            }
            // Rounds alternate between the two line endings, as the reader must take both.
            text += round % 2 ? "\r\n" : "\n";
        }
        ASSERT_EQ(ReadAll(text), records) << text;
    }
}

// Commas, quotes, line breaks and empty fields bring quotes, and an inner quote is doubled.
// Surrounding blanks alone do not.
TEST(CsvRecord, QuotesOnlyWhatNeedsThem)
{
    std::string text;
    for (const char* field : {"plain", "", "a,b", "say \"hi\"", "two\r\nlines", " blank "}) {
        AppendCsvField(text, field);
        text += '|';
    }
    EXPECT_EQ(text, "plain|\"\"|\"a,b\"|\"say \"\"hi\"\"\"|\"two\r\nlines\"| blank |");
}

TEST(CsvRecord, LooseTextsReadAsWritten)
{
    // Blank lines give no record. A field counts as quoted only if its closing quote ends it:
    // "a.n"@example.test keeps its quotes as text, and an unclosed quote makes the rest of that
    // line one literal field. In the last case the doubled quote inside "x""" stands for one,
    // leaving x".
    struct Case {
        std::string text;
        std::vector<std::vector<std::string>> records;
        std::vector<bool> quoted;  // of the first record's fields
    } cases[] = {
        {"a,,b\r\n\r\n\nc", {{"a", "", "b"}, {"c"}}, {false, false, false}},
        {"\"\",x", {{"", "x"}}, {true, false}},
        {"\"a.n\"@example.test,y", {{"\"a.n\"@example.test", "y"}}, {false, false}},
        {"\"open,never closed\nnext", {{"\"open,never closed"}, {"next"}}, {false}},
        {"in\"side,z\"", {{"in\"side,z\""}}, {false}},
        {"\"x\"\"\"", {{"x\""}}, {true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadAll(c.text), c.records) << c.text;
        CCsvReader reader(c.text);
        std::vector<CsvField> fields;
        ASSERT_TRUE(reader.Next(fields));
        ASSERT_EQ(fields.size(), c.quoted.size()) << c.text;
        for (size_t i = 0; i < fields.size(); ++i)
            EXPECT_EQ(fields[i].quoted, c.quoted[i]) << c.text << " field " << i;
    }
}

TEST(CsvRecord, LineNumbersCountBreaksInsideQuotes)
{
    std::vector<size_t> lines;
    ReadAll("one\r\n\"two\r\nstill two\"\r\n\r\nfive\rsix\n", &lines);
    EXPECT_EQ(lines, (std::vector<size_t>{1, 2, 5, 6}));
}

}  // namespace
