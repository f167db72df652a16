// libFuzzer harness for the vCard and xCard readers: the input is read as
// cards, the contacts are written in each version and as xCard, each text
// written is read again, and the input is also read as xCard. Beyond crashes
// it checks that reading our own text never finds more contacts than were
// written.
#include "users/contacts/contact_vcard_format.h"
#include "users/contacts/contact_xcard_format.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CContactVCardFormat reader;
    reader.IsFormat("x.vcf", &text);
    reader.Read(text);
    ContactList contacts;
    if (reader.TakeContacts(contacts) != 0)
        return 0;
    for (auto& contact : contacts) {
        std::string derived;
        contact->DisplayAddress(derived);
        contact->Summary(derived);
    }
    for (int version = 0; version < 3; version++) {
        for (auto& contact : contacts)
            contact->MarkAll(false);
        for (auto& contact : contacts) {
            for (size_t i = 0; i < contact->Count(); i++)
                contact->At(i)->flags &= ~kContactFieldWritten;
        }
        CContactVCardFormat writer;
        writer.version = version;
        std::string written;
        writer.Write(&contacts, &written);
        CContactVCardFormat again;
        again.Read(written);
        ContactList back;
        again.TakeContacts(back);
        if (back.size() > contacts.size())
            std::abort();
    }
    CContactXCardFormat xcard;
    std::string xml;
    xcard.Write(&contacts, &xml);
    CContactXCardFormat xcardAgain;
    xcardAgain.Read(xml);
    ContactList xcardBack;
    xcardAgain.TakeContacts(xcardBack);
    if (xcardBack.size() > contacts.size())
        std::abort();
    CContactXCardFormat xcardInput;
    xcardInput.Read(text);
    return 0;
}
