// libFuzzer harness for the CSV address-book reader and the contact-file
// reader: the input is read as a CSV book and as a contact file, and every
// contact read is written as a contact file and read back, which must give
// the same number of fields.
#include "users/contacts/contact_csv_format.h"
#include "users/contacts/contact_file_format.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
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
