// libFuzzer harness for the CSV readers: the input is read as RFC 4180
// records, whose fields written again must read back the same; as a CSV
// address book and as a contact file, and every contact read is written as
// a contact file and read back, which must give the same number of fields.
#include "foundation/files/csv_record.h"
#include "users/contacts/contact_csv_format.h"
#include "users/contacts/contact_file_format.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Reads text as records, writes their fields and reads that again: the
// second reading must give the same texts.
void CheckRecordsRoundTrip(const std::string& text)
{
    CCsvReader reader(text);
    std::vector<std::vector<std::string>> records;
    std::string written;
    std::vector<CsvField> fields;
    while (reader.Next(fields)) {
        records.emplace_back();
        for (size_t i = 0; i < fields.size(); ++i) {
            records.back().push_back(fields[i].text);
            if (i)
                written += ',';
            AppendCsvField(written, fields[i].text);
        }
        written += "\r\n";
    }
    CCsvReader again(written);
    size_t n = 0;
    while (again.Next(fields)) {
        if (n >= records.size() || fields.size() != records[n].size())
            std::abort();
        for (size_t i = 0; i < fields.size(); ++i)
            if (fields[i].text != records[n][i])
                std::abort();
        ++n;
    }
    if (n != records.size())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckRecordsRoundTrip(text);
    CContactCSVFormat csv;
    csv.Read(text);
    ContactList contacts;
    csv.TakeContacts(contacts);
    CContactFileFormat file;
    file.Read(text);
    file.TakeContacts(contacts);
    for (auto& contact : contacts) {
        std::string written;
        contact->WriteContactFile(written);
        CContact back;
        if (back.ReadContactFile(written) != 0 || back.Count() != contact->Count())
            std::abort();
    }
    return 0;
}
