/*
 * Reads contacts from comma or tab separated text whose first record holds column titles. The
 * header is scored against four title tables, and the one that knows the most titles decides which
 * contact field each column fills. Each later record is then split into tokens and becomes one
 * contact, provided it yields a field. Read keeps its choice in chosen_ and dictionary_, and
 * gathers the labels of a row in labels_ until the row is complete. IsFormat is only a rough first
 * test, as the real decision falls in Read when the titles are matched.
 */
#include "users/contacts/contact_csv_format.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/quoting.h"
#include "foundation/text/string_trim.h"
#include "users/contacts/contact_result.h"
#include "users/contacts/contact_text.h"

#include <algorithm>

namespace {

// One known column title and the field it leads to. FillTable stores title as the name of a table
// field and code as its value, so in Read entry->name is the column title and entry->value the
// name of the contact field to add.
struct CsvTitle {
    const char* title;
    const char* code;
    const char* group;
    const char* type;
    bool preferred;
};

// Several titles may share a code: "Full Name" and "Name" both lead to FULL, whichever of them a
// file uses.
constexpr CsvTitle kTable1[] = {
    {"Full Name", "FULL", "", "text", false}, {"First Name", "FIRST", "", "text", false},
    {"Last Name", "LAST", "", "text", false}, {"Middle Name", "MID", "", "text", false},
    {"Name", "FULL", "", "text", false}, {"Nickname", "NICK", "", "text", false},
    {"E-mail Address", "EA", "", "ea", false}, {"Home Street", "ADDRLST", "Home", "text", false},
    {"Home City", "ADDRLLOCAL", "Home", "text", false}, {"Home Postal Code", "ADDRLPC", "Home", "text", false},
    {"Home State", "ADDRLREG", "Home", "text", false}, {"Home Country/Region", "ADDRLCC", "Home", "text", false},
    {"Home Phone", "ADDRPHONE", "Home", "text", false}, {"Business Street", "ADDRLST", "Work", "text", false},
    {"Business City", "ADDRLLOCAL", "Work", "text", false}, {"Business Postal Code", "ADDRLPC", "Work", "text", false},
    {"Business State", "ADDRLREG", "Work", "text", false}, {"Business Country/Region", "ADDRLCC", "Work", "text", false},
    {"Business Web Page", "ADDRURL", "Work", "text", false}, {"Business Phone", "ADDRPHONE", "Work", "text", false},
    {"Business Fax", "ADDRFAX", "Work", "text", false}, {"Pager", "PAGER", "", "text", false},
    {"Company", "CO", "", "text", false}, {"Job Title", "JOB", "", "text", false},
    {"Department", "DEPT", "", "text", false}, {"Office Location", "ADDR", "", "text", false},
    {"Notes", "NOTES", "", "text", false},
};

// Order matters because MatchTitle takes the first prefix that fits: "Company Main Phone" has to
// stand before "Company", which would otherwise claim that column as CO. A numbered title such as
// "Home Phone 2" is already caught by "Home Phone", with the same code, group and type.
constexpr CsvTitle kTable2[] = {
    {"Full Name", "FULL", "", "text", false}, {"Name", "FULL", "", "text", false},
    {"First Name", "FIRST", "", "text", false}, {"Middle Name", "MID", "", "text", false},
    {"Last Name", "LAST", "", "text", false}, {"Title", "TITLE", "", "text", false},
    {"Web Page", "URL", "", "text", false}, {"Gender", "GENDER", "", "text", false},
    {"Birthday", "BDAY", "", "text", false}, {"Anniversary", "ANNIV", "", "text", false},
    {"Location", "ADDRLLL", "", "text", false}, {"Language", "LANG", "", "text", false},
    {"Internet Free Busy", "FBURL", "", "text", false}, {"Notes", "NOTES", "", "text", false},
    {"E-mail Address", "EA", "", "ea", true}, {"E-mail 2 Address", "EA", "", "ea", false},
    {"E-mail 3 Address", "EA", "", "ea", false}, {"Primary Phone", "ADDRPHONE", "Home", "phone", true},
    {"Home Phone", "ADDRPHONE", "Home", "phone", false}, {"Home Phone 2", "ADDRPHONE", "Home", "phone", false},
    {"Mobile Phone", "PHONEMOB", "", "phone", false}, {"Pager", "PAGER", "", "text", false},
    {"Home Fax", "ADDRFAX", "Home", "phone", false}, {"Home Address", "ADDRL", "Home", "text", false},
    {"Home Street", "ADDRLST", "Home", "text", false}, {"Home Street 2", "ADDRLST", "Home", "text", false},
    {"Home Street 3", "ADDRLST", "Home", "text", false}, {"Home Address PO Box", "ADDRLPOBOX", "Home", "text", false},
    {"Home City", "ADDRLLOCAL", "Home", "text", false}, {"Home State", "ADDRLREG", "Home", "text", false},
    {"Home Postal Code", "ADDRLPC", "Home", "text", false}, {"Home Country", "ADDRLCC", "Home", "text", false},
    {"Company Main Phone", "ADDRPHONE", "Work", "phone", false}, {"Business Phone", "ADDRPHONE", "Work", "phone", false},
    {"Business Phone 2", "ADDRPHONE", "Work", "phone", false}, {"Business Fax", "ADDRFAX", "Work", "phone", false},
    {"Assistant's Phone", "ADDRPHONE", "Work", "phone", false}, {"Company", "CO", "", "text", false},
    {"Job Title", "JOB", "", "text", false}, {"Department", "DEPT", "", "text", false},
    {"Office Location", "ADDRL", "Work", "text", false}, {"Business Address", "ADDRL", "Work", "text", false},
    {"Business Street", "ADDRLST", "Work", "text", false}, {"Business Street 2", "ADDRLST", "Work", "text", false},
    {"Business Street 3", "ADDRLST", "Work", "text", false}, {"Business Address PO Box", "ADDRLPOBOX", "Work", "text", false},
    {"Business City", "ADDRLLOCAL", "Work", "text", false}, {"Business State", "ADDRLREG", "Work", "text", false},
    {"Business Postal Code", "ADDRLPC", "Work", "text", false}, {"Business Country", "ADDRLCC", "Work", "text", false},
    {"Other Phone", "ADDRPHONE", "Other", "phone", false}, {"Other Fax", "ADDRFAX", "Other", "phone", false},
    {"Other Address", "ADDRL", "Other", "text", false}, {"Other Street", "ADDRLST", "Other", "text", false},
    {"Other Street 2", "ADDRLST", "Other", "text", false}, {"Other Street 3", "ADDRLST", "Other", "text", false},
    {"Other Address PO Box", "ADDRLPOBOX", "Other", "text", false}, {"Other City", "ADDRLLOCAL", "Other", "text", false},
    {"Other State", "ADDRLREG", "Other", "text", false}, {"Other Postal Code", "ADDRLPC", "Other", "text", false},
    {"Other Country", "ADDRLCC", "Other", "text", false}, {"Callback", "ADDRPHONE", "Callback", "phone", false},
    {"User", "CUSTOM", "", "text", false}, {"Categories", "LABELS", "", "text", false},
};

// Short titles such as "E-mail" and "Phone" stand for numbered columns like "E-mail 1 - Type" and
// "E-mail 1 - Value", which Read takes apart. The "Address 1" and "Organization 1" titles are
// matched with their number, so "Address 2 - City" finds no entry.
constexpr CsvTitle kTable3[] = {
    {"Name", "FULL", "", "text", false}, {"Given Name", "FIRST", "", "text", false},
    {"Additional Name", "MID", "", "text", false}, {"Family Name", "LAST", "", "text", false},
    {"Name Prefix", "TITLE", "", "text", false}, {"Nickname", "NICK", "", "text", false},
    {"Birthday", "BDAY", "", "text", false}, {"Gender", "GENDER", "", "text", false},
    {"Location", "ADDRL", "", "text", false}, {"Occupation", "JOB", "", "text", false},
    {"Notes", "NOTES", "", "text", false}, {"E-mail", "EA", "", "ea", false},
    {"Phone", "ADDRPHONE", "", "phone", false}, {"Address 1 - Type", "ADDRNICK", "", "text", false},
    {"Address 1 - Formatted", "ADDRL", "", "text", false}, {"Address 1 - Street", "ADDRLST", "", "text", false},
    {"Address 1 - City", "ADDRLLOCAL", "", "text", false}, {"Address 1 - PO Box", "ADDRLPOBOX", "", "text", false},
    {"Address 1 - Region", "ADDRLREG", "", "text", false}, {"Address 1 - Postal Code", "ADDRLPC", "", "text", false},
    {"Address 1 - Country", "ADDRLCC", "", "text", false}, {"Organization 1 - Name", "CO", "", "text", false},
    {"Organization 1 - Title", "JOB", "", "text", false}, {"Organization 1 - Department", "DEPT", "", "text", false},
    {"Organization 1 - Job Description", "ROLE", "", "text", false}, {"Website", "URL", "", "url", false},
    {"Custom Field", "CUSTOM", "", "text", false},
};

// The three "Birth" titles share the code BDAY because Read joins their columns into a single
// date.
constexpr CsvTitle kTable4[] = {
    {"Full Name", "FULL", "", "text", false}, {"First Name", "FIRST", "", "text", false},
    {"Last Name", "LAST", "", "text", false}, {"Display Name", "FULL", "", "text", false},
    {"Nickname", "NICK", "", "text", false}, {"Primary Email", "EA", "", "ea", true},
    {"Secondary Email", "ADDREA", "", "ea", false}, {"Screen Name", "NICK", "", "text", false},
    {"Work Phone", "ADDRPHONE", "Work", "phone", false}, {"Home Phone", "ADDRPHONE", "Home", "phone", false},
    {"Fax Number", "ADDRFAX", "", "text", false}, {"Pager Number", "PAGER", "", "text", false},
    {"Mobile Number", "PHONEMOB", "", "text", false}, {"Home Address", "ADDRLST", "Home", "text", false},
    {"Home Address 2", "ADDRLST", "Home", "text", false}, {"Home City", "ADDRLLOCAL", "Home", "text", false},
    {"Home State", "ADDRLREG", "", "text", false}, {"Home ZipCode", "ADDRLPC", "", "text", false},
    {"Home Country", "ADDRLCC", "", "text", false}, {"Work Address", "ADDRLST", "Work", "text", false},
    {"Work Address 2", "ADDRLST", "Work", "text", false}, {"Work City", "ADDRLLOCAL", "Work", "text", false},
    {"Work State", "ADDRLREG", "Work", "text", false}, {"Work ZipCode", "ADDRLPC", "Work", "text", false},
    {"Work Country", "ADDRLCC", "Work", "text", false}, {"Job Title", "JOB", "", "text", false},
    {"Department", "DEPT", "", "text", false}, {"Organization", "CO", "", "text", false},
    {"Web Page 1", "URL", "", "url", true}, {"Web Page 2", "URL", "", "url", false},
    {"Birth Year", "BDAY", "", "text", false}, {"Birth Month", "BDAY", "", "text", false},
    {"Birth Day", "BDAY", "", "text", false}, {"Custom 1", "CUSTOM", "", "text", false},
    {"Custom 2", "CUSTOM", "", "text", false}, {"Custom 3", "CUSTOM", "", "text", false},
    {"Custom 4", "CUSTOM", "", "text", false}, {"Notes", "NOTES", "", "text", false},
};

// Adds the entries in array order, on which the first match in MatchTitle depends. The array is
// taken by reference so that its length N is deduced and a table can grow without a count to
// maintain.
template <size_t N>
void FillTable(CContactFieldList& table, const CsvTitle (&entries)[N])
{
    for (const CsvTitle& entry : entries)
        table.Add(entry.title, entry.code, entry.group, entry.type,
                  entry.preferred ? kContactFieldPreferred : 0, false);
}

// The first entry whose title is a case-insensitive prefix of title.
const CContactField* MatchTitle(const CContactFieldList& table, std::string_view title)
{
    // An empty title matches nothing, since no table holds an empty entry. The pointer returned
    // leads into the table, so the table must stay unchanged while it is in use.
    for (size_t i = 0; i < table.Count(); i++) {
        if (AsciiStartsWithNoCase(title, table.At(i)->name))
            return table.At(i);
    }
    return nullptr;
}

// Records: leading blanks and line breaks skipped, a record ending at the
// next LF outside double quotes; a CR before that LF is dropped.
std::vector<std::string_view> CsvRecords(std::string_view text)
{
    std::vector<std::string_view> records;
    size_t i = 0;
    while (i < text.size()) {
        // Blank lines vanish here and give no record. What follows is neither a blank nor a line
        // break, so each record has at least one character and the outer loop always moves on.
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
            i++;
        if (i >= text.size())
            break;
        const size_t start = i;
        bool quoted = false;
        // A doubled quote flips the state twice and leaves it as it was. A quote that is not
        // closed carries the record on to the end of the text, line breaks included.
        while (i < text.size() && (quoted || text[i] != '\n')) {
            if (text[i] == '"')
                quoted = !quoted;
            i++;
        }
        size_t end = i;
        if (end > start && text[end - 1] == '\r')
            end--;
        // The records are views into text, which has to outlive them.
        records.push_back(text.substr(start, end - start));
    }
    return records;
}

// A data record's tokens: split at the separator outside double quotes,
// quoted tokens unquoted, empty tokens kept.
std::vector<std::string> CsvTokens(std::string_view record, char separator)
{
    std::vector<std::string> tokens;
    std::string token;
    bool quoted = false;
    // Runs one step past the last character so that the final token is closed by the same branch
    // as the others: "a,,b" gives a, an empty token and b, and "a," gives a and an empty token.
    for (size_t i = 0; i <= record.size(); i++) {
        if (i == record.size() || (!quoted && record[i] == separator)) {
            // The quotes were kept in the token until now so that this test can see them; the size
            // check keeps a lone quote from counting as both ends.
            if (token.size() > 1 && token.front() == '"' && token.back() == '"') {
                const int32_t length = Unquote(static_cast<int32_t>(token.size()), token.data());
                token.resize(static_cast<size_t>(length));
            }
            tokens.push_back(std::move(token));
            // A moved-from string has no specified content, so it is emptied before the next token
            // is collected.
            token.clear();
            continue;
        }
        if (record[i] == '"')
            quoted = !quoted;
        token += record[i];
    }
    return tokens;
}

}  // namespace

// The order fixes the numbers in chosen_, which is the index plus one. Read treats 3 (kTable3) and
// 4 (kTable4) specially, so moving a table means changing those tests too.
CContactCSVFormat::CContactCSVFormat()
{
    FillTable(tables_[0], kTable1);
    FillTable(tables_[1], kTable2);
    FillTable(tables_[2], kTable3);
    FillTable(tables_[3], kTable4);
}

bool CContactCSVFormat::IsFormat(std::string_view fileName, const std::string* text)
{
    const std::string_view extension = ContactFileExtension(fileName);
    for (const char* known : {"csv", "tsv", "tab"}) {
        // Only the first three characters are compared, so a longer extension that begins with one
        // of these passes as well.
        if (extension.substr(0, 3) == known)
            return true;
    }
    // With another extension, text holding a line feed is enough; Read can still refuse it with
    // kContactNotFormat. A null text gives false.
    return text && text->find('\n') != std::string::npos;
}

int32_t CContactCSVFormat::Read(std::string_view text)
{
    // Stays 0 when the text is empty or no title is known, so a failed read does not keep the
    // choice of an earlier one.
    chosen_ = 0;
    const std::vector<std::string_view> records = CsvRecords(text);
    if (records.empty())
        return kContactNothing;
    const std::string_view header = records[0];
    const auto tabs = std::count(header.begin(), header.end(), '\t');
    const auto commas = std::count(header.begin(), header.end(), ',');
    // A tie goes to the tab. That covers a header with a single title and no separator at all,
    // where commas in the data below then remain part of the value.
    const char separator = tabs >= commas ? '\t' : ',';
    const std::vector<std::string_view> titles = ContactSplit(header, std::string_view(&separator, 1));

    size_t best = 0;
    size_t bestCount = 0;
    for (size_t t = 0; t < tables_.size(); t++) {
        size_t count = 0;
        for (std::string_view title : titles)
            count += MatchTitle(tables_[t], title) ? 1 : 0;
        // Only a higher count replaces the best, so a tie goes to the earlier table: the header
        // "Name,Notes" scores 2 in each of the first three tables and 1 in the fourth, and the
        // first is used.
        if (count > bestCount) {
            bestCount = count;
            best = t;
        }
    }
    if (bestCount == 0)
        return kContactNotFormat;
    chosen_ = static_cast<int>(best) + 1;
    dictionary_ = &tables_[best];
    // Runs parallel to titles, with null for an unknown column, so titles are matched once and not
    // again for every row.
    std::vector<const CContactField*> columns;
    for (std::string_view title : titles)
        columns.push_back(MatchTitle(tables_[best], title));

    // Becomes kContactOk with the first contact added; a header without usable rows leaves it at
    // kContactNothing.
    int32_t result = kContactNothing;
    std::unique_ptr<CContact> contact;
    for (size_t r = 1; r < records.size(); r++) {
        // Labels belong to one row. Keys such as "E-mail 1" return in each row, so a label left
        // behind could be applied to the next contact.
        labels_.DeleteAll();
        const std::vector<std::string> tokens = CsvTokens(records[r], separator);
        // A row that gave no fields leaves its empty contact here, and the next row uses it.
        if (!contact)
            contact = std::make_unique<CContact>();
        std::string birthDate;
        // Stops at the shorter of the two: tokens beyond the header are dropped, and a short row
        // simply leaves its last columns without fields.
        for (size_t c = 0; c < tokens.size() && c < columns.size(); c++) {
            const CContactField* entry = columns[c];
            if (!entry)
                continue;
            const std::string& value = tokens[c];
            const std::string_view title = titles[c];
            auto add = [&](const std::string& text, const std::string& group, uint32_t flags) {
                contact->Add(entry->value.c_str(), text.c_str(), group.c_str(), entry->type.c_str(),
                             flags, false);
            };
            // Holds for titles longer than their entry, such as "E-mail 1 - Value" against
            // "E-mail". "Address 1 - Type" equals its entry in length and is therefore added
            // further down as a plain ADDRNICK field.
            if (chosen_ == 3 && title.size() > entry->name.size()) {
                const size_t typeMark = title.find(" - Type");
                const size_t valueMark = title.find(" - Value");
                if (typeMark != std::string_view::npos) {
                    std::string_view label = TrimmedView(value);
                    uint32_t flags = 0;
                    // A leading asterisk marks the preferred entry and is not part of the label:
                    // "* Home" gives the label "Home" with the preferred flag.
                    if (!label.empty() && label[0] == '*') {
                        label = TrimmedView(label.substr(1));
                        flags = kContactFieldPreferred;
                    }
                    AddLabel(std::string(TrimmedView(title.substr(0, typeMark))), std::string(label), flags);
                } else if (valueMark != std::string_view::npos && !value.empty()) {
                    // The text before the mark, here "E-mail 1", serves as the group for now. The
                    // Type column files its label under that same text, which is what ties the two
                    // columns together.
                    add(value, std::string(TrimmedView(title.substr(0, valueMark))), entry->flags);
                }
            } else if (chosen_ == 4 && AsciiStartsWithNoCase(title, "Birth")) {
                // Joins the parts in column order, with a slash after the first and second: 1990,
                // 5 and 17 grow from "1990/" through "1990/5/" to "1990/5/17". Only then are two
                // slashes present before the check, and the field is added.
                birthDate += value;
                if (std::count(birthDate.begin(), birthDate.end(), '/') < 2)
                    birthDate += '/';
                else
                    add(birthDate, entry->group, entry->flags);
            } else if (!value.empty()) {
                add(value, entry->group, entry->flags);
            }
        }
        // Labels wait until the whole row is read, so a Type column may stand before or after its
        // Value column.
        if (contact->Count() > 0) {
            ApplyLabels(*contact);
            result = kContactOk;
            AddContact(contact);
        }
    }
    return result;
}

// Produces no text: neither argument is used, and the result is the same code Read gives for empty
// input.
int32_t CContactCSVFormat::Write(ContactList*, std::string*)
{
    return kContactNothing;
}
