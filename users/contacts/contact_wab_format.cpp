/*
 * Answers each address-book request with a fixed refusal: the format recognises no file, Read and
 * Write return kContactNotOffered, and the export stops at the failed Load with its error text
 * set, before ReadAll is reached.
 */
#include "users/contacts/contact_wab_format.h"

#include "users/contacts/contact_result.h"

bool CContactWABFormat::IsFormat(std::string_view, const std::string*)
{
    return false;
}

int32_t CContactWABFormat::Read(std::string_view)
{
    return kContactNotOffered;
}

int32_t CContactWABFormat::Write(ContactList*, std::string*)
{
    return kContactNotOffered;
}

bool CWABReader::Load()
{
    return false;
}

int32_t CWABReader::ReadAll(std::vector<CWABEntry>& entries, std::string&)
{
    entries.clear();
    // The error text is left alone here; ExportAddressBookCSV sets its own.
    return kContactNotOpen;
}

int32_t ExportAddressBookCSV(std::string& error)
{
    CWABReader reader;
    std::vector<CWABEntry> entries;
    if (!reader.Load()) {
        error = "The Windows Address Book is not available on this platform";
        return kContactNotOpen;
    }
    return reader.ReadAll(entries, error);
}
