/*
 * Keeps a byte copy of the data file current by appending records and patching them at the places
 * noted in their entries. Once stale it takes no changes until Restart, so callers must heed a
 * false result.
 */
#include "smtp/greylist_image.h"

#include "smtp/greylist_file.h"

void CGreylistImage::MarkStale()
{
    // Swapping with a temporary gives the memory back, which clear() need not do.
    std::string().swap(bytes);
    fresh = false;
}

void CGreylistImage::Restart()
{
    bytes.clear();
    fresh = true;
}

bool CGreylistImage::AppendPiece(std::string_view piece)
{
    if (!fresh || bytes.size() + piece.size() > kGreylistLastPlace) {
        MarkStale();
        return false;
    }
    bytes.append(piece);
    return true;
}

bool CGreylistImage::Append(CGreylistEntry& entry)
{
    // Taken before the append, while the size is still the offset at which the new record will
    // start.
    const size_t at = bytes.size();
    if (!fresh || at > kGreylistLastPlace) {
        MarkStale();
        return false;
    }
    AppendGreylistRecord(bytes, entry);
    entry.place = static_cast<uint32_t>(at);
    return true;
}

void CGreylistImage::Patch(const CGreylistEntry& entry)
{
    if (!fresh || entry.place == kGreylistNoPlace || entry.place + kGreylistSmallestRecord > bytes.size())
        return;
    PatchGreylistRecord(bytes.data() + entry.place, entry);
}
