/*
 * Holds the folders together with a hash index from lower-cased name to list position. Add goes
 * through Find first, so a name listed twice, as by LSUB and LIST, becomes one folder with the
 * flags of both.
 */
#include "retrieval/imap_folder.h"

#include "foundation/text/ascii_case.h"

namespace {

std::string NameKey(const char* name) { return AsciiLowerCopy(name ? name : ""); }

}  // namespace

CEmailFolderList::~CEmailFolderList() { Clear(); }

void CEmailFolderList::Clear()
{
    folders.DeleteAll();
    byName.clear();
}

CEmailFolder* CEmailFolderList::Find(const char* name) const
{
    if (!name)
        return nullptr;
    const auto found = byName.find(NameKey(name));
    return found == byName.end() ? nullptr : folders.GetAt(found->second);
}

CEmailFolder* CEmailFolderList::Add(const char* name, int32_t flags)
{
    if (!name)
        return nullptr;
    if (CEmailFolder* known = Find(name)) {
        // Or-ing two kinds would make a third: 1 and 4 give 5.
        if (known->Kind() != 0)
            flags &= ~kFolderKindMask;  // a folder keeps the kind it was first given
        known->flags |= flags;
        return known;
    }
    if (folders.count >= kMaxFolders)
        return nullptr;
    auto* folder = new CEmailFolder(name, flags);
    const int32_t index = folders.SetAt(-1, folder);
    // The list did not take the folder, so it is still owned here.
    if (index < 0) {
        delete folder;
        return nullptr;
    }
    byName.emplace(NameKey(name), index);
    return folder;
}
