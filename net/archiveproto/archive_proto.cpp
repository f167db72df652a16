// Index names and the add action.
#include "net/archiveproto/archive_proto.h"

int ArchiveIndexFromName(std::string_view name)
{
    if (name == "eml")
        return kArchiveIndexEml;
    if (name == "xml")
        return kArchiveIndexXml;
    return kArchiveIndexNone;
}

const char* ArchiveIndexName(int index)
{
    switch (index) {
    case kArchiveIndexEml:
        return "eml";
    case kArchiveIndexXml:
        return "xml";
    default:
        return "";
    }
}

int ArchiveAddIndex(std::string_view action, std::string_view indexParam)
{
    if (action.substr(0, 3) != "add")
        return kArchiveIndexNone;
    std::string_view rest = action.substr(3);
    return ArchiveIndexFromName(rest.empty() ? indexParam : rest);
}
