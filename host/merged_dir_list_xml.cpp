/*
 * Lists two folder trees as one in XML: the walked folder and an optional override folder laid
 * over it. The work is done in two steps that share one map. During the walk, Item only notes each
 * entry by its path below its own tree; Finish then turns the notes back into full paths and
 * writes them. The override folder has to stay the same from Walk to Finish, because both steps
 * use it to tell the trees apart.
 */
#include "host/dir_list_xml.h"

#include "foundation/files/std_file.h"
#include "core/xml/xml_writer.h"
#include "host/host_result.h"

#include <cstring>

int CMergedDirListXML::SetOverrideFolder(const char* path)
{
    // A null or empty path drops an earlier override folder and still returns kServiceFailed.
    if (!path || !*path) {
        overrideFolder.reset();
        return kServiceFailed;
    }
    overrideFolder = std::make_unique<CDirList>(path);
    return 0;
}

int CMergedDirListXML::SetDisabledList(const CXSZList* list)
{
    // A null list keeps the earlier disabled set, while an empty one clears it.
    if (!list)
        return 0;
    disabled.clear();
    for (int32_t i = 0; i < list->count; ++i) {
        if (list->items[i])
            disabled.insert(list->items[i]);
    }
    return 0;
}

void CMergedDirListXML::Walk(CDirList& folder)
{
    collected.clear();
    // The override folder first, so that its files win.
    if (overrideFolder)
        WalkRoot(*overrideFolder);
    WalkRoot(folder);
}

void CMergedDirListXML::Item(CFileObject* entry)
{
    std::string part = PartOf(entry->GetPath());
    // The first entry noted for a part wins. The override tree is walked first, so a base file
    // with the same part is dropped here.
    if (part.empty() || collected.count(part))
        return;
    // Kind and origin share one value, since Finish has only this and the part to rebuild the
    // entry from.
    int32_t value = entry->Kind() == kFileObjectFolder ? kCollectedFolder : kCollectedFile;
    const char* overridePath = overrideFolder ? overrideFolder->GetPath() : nullptr;
    if (overridePath && std::strncmp(entry->GetPath(), overridePath, std::strlen(overridePath)) == 0)
        value |= kFromOverride;
    collected.emplace(part, value);
}

void CMergedDirListXML::Finish()
{
    // The map keeps the parts in byte order.
    for (const auto& [part, value] : collected) {
        CDirList* from = (value & kFromOverride) ? overrideFolder.get() : root.get();
        std::string path = std::string(from->GetPath()) + part;
        if (value & kCollectedFolder) {
            // The entry may have gone since it was noted, so its existence is checked again before
            // it is written.
            CDirList folder(path.c_str());
            if (folder.Exists())
                WriteItem(&folder);
        } else {
            CStdFile file(path.c_str());
            if (file.Exists())
                WriteItem(&file);
        }
    }
    collected.clear();
}

void CMergedDirListXML::ExtraAttributes(CFileObject* entry)
{
    // The lookup takes the entry's full path, not its part, so the disabled list must hold full
    // paths.
    if (disabled.count(entry->GetPath()))
        XMLWriteAttribute(output, -1, "enable", -1, "off");
}

std::string CMergedDirListXML::PartOf(const char* path) const
{
    std::string part = CDirListXML::PartOf(path);
    const char* base = overrideFolder ? overrideFolder->GetPath() : nullptr;
    size_t length = base ? std::strlen(base) : 0;
    // With the override folder "/o", a part still reading "/o/a.txt" becomes "/a.txt", the same
    // key as that file in the base tree. The length test also keeps a null base out of compare.
    if (length && part.compare(0, length, base) == 0)
        part.erase(0, length);
    return part;
}
