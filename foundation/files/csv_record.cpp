// RFC 4180 records.
#include "foundation/files/csv_record.h"

#include <algorithm>

namespace {

bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

}  // namespace

void AppendCsvField(std::string& out, std::string_view field)
{
    // An empty field is quoted because a record of one bare empty field would be an empty line,
    // which Next passes over. As an example of the doubling, a"b comes out as "a""b".
    if (!field.empty() && field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(field);
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

void CCsvReader::CountLines(size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i) {
        // CR LF counts once, at its LF. The look-ahead reads the whole text and not just the
        // range, so Next can pass a CR alone and the pair is still counted once.
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
            ++line;
    }
}

void CCsvReader::ReadLiteral(size_t start, CsvField& field)
{
    // Quotes only keep commas inside the field; a line end always ends it.
    bool inQuotes = false;
    size_t end = start;
    while (end < text.size() && !IsLineEnd(text[end]) && (inQuotes || text[end] != ',')) {
        if (text[end] == '"')
            inQuotes = !inQuotes;
        ++end;
    }
    // No line end can be inside this text, so there is nothing for CountLines to add.
    field.text.assign(text.substr(start, end - start));
    field.quoted = false;
    position = end;
}

void CCsvReader::ReadField(CsvField& field)
{
    const size_t start = position;
    if (position >= text.size() || text[position] != '"') {
        ReadLiteral(start, field);
        return;
    }
    // The value is built apart from field: when the quotes turn out not to close the field, it is
    // dropped and ReadLiteral starts over from the opening quote.
    std::string value;
    size_t at = position + 1;
    for (;;) {
        const size_t quote = text.find('"', at);
        if (quote == std::string_view::npos) {
            ReadLiteral(start, field);  // never closed
            return;
        }
        value.append(text.substr(at, quote - at));
        if (quote + 1 < text.size() && text[quote + 1] == '"') {
            value += '"';
            at = quote + 2;
            continue;
        }
        const size_t after = quote + 1;
        if (after < text.size() && text[after] != ',' && !IsLineEnd(text[after])) {
            ReadLiteral(start, field);  // text after the closing quote
            return;
        }
        CountLines(start, after);
        field.text = std::move(value);
        field.quoted = true;
        position = after;
        return;
    }
}

bool CCsvReader::Next(std::vector<CsvField>& fields)
{
    fields.clear();
    while (position < text.size() && IsLineEnd(text[position])) {
        CountLines(position, position + 1);
        ++position;
    }
    if (position >= text.size())
        return false;
    recordLine = line;
    for (;;) {
        CsvField field;
        ReadField(field);
        fields.push_back(std::move(field));
        if (position < text.size() && text[position] == ',') {
            // After a comma one more field is read even at the end of the text, so "a," gives two
            // fields, the second empty.
            ++position;
            continue;
        }
        break;
    }
    return true;
}
