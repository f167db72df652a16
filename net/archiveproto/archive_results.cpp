// The query answer as clients read it.
#include "net/archiveproto/archive_results.h"

#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "foundation/containers/sz_list.h"
#include "net/archiveproto/archive_proto.h"

#include <cstdlib>
#include <cstring>

namespace {

// Reads a page of query results into ArchiveResults and writes one back. ParseArchiveResults finds
// the `results` element, takes the counts from its attributes through CountOf and copies its
// matching children into rows. FormatArchiveAnswer goes the other way, with BeginArchiveResults
// for the opening and AppendXmlAttribute for the escaping.
int64_t CountOf(const char* text)
{
    if (!text || !*text)
        return 0;
    char* end = nullptr;
    long long value = strtoll(text, &end, 10);
    // The whole text must be the number: "12x" and "-5" both read as 0.
    return *end == '\0' && value > 0 ? value : 0;
}

}  // namespace

// Returns the first match, as a pointer into this row; it is good only while the row and its
// attributes stay unchanged.
const std::string* ArchiveResultRow::Find(std::string_view name) const
{
    for (const auto& [key, value] : attributes)
        if (key == name)
            return &value;
    return nullptr;
}

bool ParseArchiveResults(std::string_view body, ArchiveResults& results, std::string* error)
{
    results = ArchiveResults();
    CXMLDocument document(1);
    document.keepEmptyAttributes = 1;
    CStr message;
    if (document.Parse(static_cast<int32_t>(body.size()), body.data(), &message) != kXMLParsed || !document.root) {
        if (error)
            *error = message.data ? std::string(message.data, static_cast<size_t>(message.length)) : "no XML";
        return false;
    }
    CXMLElement* list = document.root->name && strcmp(document.root->name, "results") == 0
                            ? document.root
                            : document.root->FindChild("results", kXMLFirstChild, kXMLSubtree);
    // Well-formed XML without a `results` element is a valid answer with no rows, not an error.
    if (!list)
        return true;
    results.total = CountOf(list->GetAttribute("total"));
    // A total that is missing, malformed or 0 falls back to `number`: total 0 with number 20 reads
    // as 20.
    if (results.total == 0)
        results.total = CountOf(list->GetAttribute("number"));
    results.start = CountOf(list->GetAttribute("start"));
    if (const char* sort = list->GetAttribute("sort"))
        results.sort = sort;
    for (CXMLElement* row = list->child; row; row = row->next) {
        // Only direct children are rows; nodes without a name are passed over as well.
        if (!row->name || (strcmp(row->name, "result") != 0 && strcmp(row->name, "file") != 0))
            continue;
        ArchiveResultRow& added = results.rows.emplace_back();
        // Names and values are parallel lists, paired by index. A row without attributes is still
        // added, so rows keeps the count and order of the elements.
        for (int32_t i = 0; row->attributeNames && i < row->attributeNames->count; ++i)
            added.attributes.emplace_back(row->attributeNames->items[i], row->attributeValues->items[i]);
    }
    return true;
}

// Leaves the `results` element open: the caller must append the rows and the closing tag. The sort
// attribute is written even when empty.
std::string BeginArchiveResults(int64_t total, size_t number, int64_t start, const std::string& sort)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<results";
    AppendXmlAttribute(out, "total", std::to_string(total));
    AppendXmlAttribute(out, "number", std::to_string(number));
    AppendXmlAttribute(out, "start", std::to_string(start));
    AppendXmlAttribute(out, "sort", sort);
    out += '>';
    return out;
}

std::string FormatArchiveAnswer(const ArchiveResults& results)
{
    // total and number differ when the rows are one page of more matches: 20 rows of 250 give
    // total 250 and number 20.
    std::string out = BeginArchiveResults(results.total, results.rows.size(), results.start, results.sort);
    for (const ArchiveResultRow& row : results.rows) {
        out += "<result";
        for (const auto& [name, value] : row.attributes)
            AppendXmlAttribute(out, name.c_str(), value);
        out += "/>";
    }
    out += "</results>";
    return out;
}
