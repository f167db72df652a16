/*
 * Opens a contact file by choosing a format object from its extension, loading the file into
 * memory, and letting the format check the text before it parses it. The self-test functions
 * follow the same path with a format the caller gives or the folder walk creates, and keep just
 * the result.
 */
#include "users/contacts/contact_open.h"

#include "foundation/files/file_data.h"
#include "users/contacts/contact_csv_format.h"
#include "users/contacts/contact_file_format.h"
#include "users/contacts/contact_result.h"
#include "users/contacts/contact_text.h"
#include "users/contacts/contact_vcard_format.h"
#include "users/contacts/contact_wab_format.h"

#include <cstdlib>
#include <filesystem>

namespace {

// The data pointer decides success: length is used just when it is set, and the buffer is freed
// after the copy, so an unread file leaves text empty.
bool ReadWholeFile(const std::string& path, std::string& text)
{
    char* data = nullptr;
    const int32_t length = ReadFileRaw(path.c_str(), &data, nullptr, nullptr, "rb");
    text = data ? std::string(data, static_cast<size_t>(length)) : std::string();
    std::free(data);
    return data != nullptr;
}

}  // namespace

int32_t OpenContactFile(const std::string& path, std::unique_ptr<CContactFormat>& format,
                        std::string& error)
{
    const std::string_view extension = ContactFileExtension(path).substr(0, 3);
    // An earlier format is dropped first, so an unknown extension leaves the caller with null, not
    // with old contacts.
    format.reset();
    if (extension == "vcf")
        format = std::make_unique<CContactVCardFormat>();
    else if (extension == "wab")
        format = std::make_unique<CContactWABFormat>();
    else if (extension == "csv")
        format = std::make_unique<CContactCSVFormat>();
    else if (extension == "dat")
        format = std::make_unique<CContactFileFormat>();
    std::string text;
    ReadWholeFile(path, text);
    if (!format || !format->IsFormat(path, &text)) {
        error = path + ":Format error";
        return kContactNotFormat;
    }
    if (format->Read(text) != kContactOk) {
        error = path + ":Parse error";
        return kContactNotFormat;
    }
    return kContactOk;
}

int32_t ContactSelfTestFile(CContactFormat& format, const std::string& path)
{
    if (!format.IsFormat(path, nullptr))
        return kContactNotFormat;
    std::string text;
    if (!ReadWholeFile(path, text) || !format.IsFormat(path, &text))
        return kContactNotFormat;
    const int32_t result = format.Read(text);
    if (result == kContactOk) {
        ContactList contacts;
        // Taking the list also resets it in the format, so a next file read through the same
        // object starts without these contacts.
        format.TakeContacts(contacts);
    }
    return result;
}

int32_t ContactSelfTestFolder(bool csv, const std::string& folder)
{
    std::error_code failure;
    std::filesystem::directory_iterator entries(folder, failure);
    if (failure)
        return kContactNoFolder;
    int32_t good = 0;
    for (std::filesystem::directory_iterator end; !failure && entries != end; entries.increment(failure)) {
        const std::filesystem::directory_entry& entry = *entries;
        std::error_code kind;
        if (!entry.is_regular_file(kind))
            continue;
        std::unique_ptr<CContactFormat> format;
        if (csv)
            format = std::make_unique<CContactCSVFormat>();
        else
            format = std::make_unique<CContactVCardFormat>();
        if (ContactSelfTestFile(*format, entry.path().string()) == kContactOk)
            good++;
    }
    // The increment reports an error through failure rather than throwing, so a walk broken off
    // midway returns kContactNoFolder instead of a partial count.
    return failure ? kContactNoFolder : good;
}
