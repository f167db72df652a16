// libFuzzer harness for the files a mail folder reads back from the disk:
// the index "refmap.dat", the access-control list "acl.dat" and a message
// entry's record. Whatever parses must encode back to the same bytes (the
// index) or keep working under lookups and changes (the list), and an
// entry must hand out its text and headers without reading past its data.
#include "storage/store_entry.h"
#include "users/mailfolder/data_acl.h"
#include "users/mailfolder/message_cache_entry.h"
#include "users/mailfolder/refmap_file.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);

    SRefMapImage image;
    if (ParseRefMap(bytes, size, image) == RefMapRead::kLoaded) {
        std::string encoded = EncodeRefMap(image);
        if (encoded.size() > size || encoded != std::string(bytes, encoded.size()))
            std::abort();
    }

    CDataACL acl("/nonexistent/");
    std::string text(bytes, size);
    acl.LoadText(text);
    std::string rights;
    std::string identifier = text.substr(0, text.find(' '));
    acl.FindEntry(identifier, &rights);
    acl.HasRight(identifier, 'l');
    acl.SetRights(identifier, "+lrd");
    acl.SetRights("USER", rights.empty() ? "-x" : rights);
    acl.RemoveEntry(identifier);
    std::string normalised = rights;
    CDataACL::NormalizeRights(normalised);
    if (!CDataACL::HasAllRights(normalised, rights))
        std::abort();

    CStoreEntry stored(EntryKind::kMessage);
    if (stored.Decode(data, static_cast<int32_t>(size))) {
        if (stored.PayloadSize() > static_cast<int32_t>(size))
            std::abort();
        CMessageCacheEntry entry;
        entry.FromStoreEntry(stored);
        CStr out;
        entry.GetText(out);
        CStr headerText;
        std::unique_ptr<CTextBuffer> headers = entry.ParseHeaders(headerText);
        (void)headers;
    }
    return 0;
}
