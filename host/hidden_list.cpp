/*
 * Keeps a component's hidden paths in memory and in a file of one path a line. LoadHiddenList
 * fills the list once; IsHidden, Hide and Unhide then work on memory alone, so a caller that
 * changes the list must call SaveHiddenList for the change to last.
 */
#include "host/hidden_list.h"

#include "foundation/text/binstr.h"
#include "foundation/files/file_data.h"
#include "foundation/files/file_ops.h"
#include "foundation/files/folders.h"
#include "foundation/text/sz_buf.h"
#include "core/service/component.h"
#include "core/logs/log.h"

#include <cstring>
#include <memory>

namespace {

constexpr int32_t kVersionMajor = 1;
constexpr int32_t kVersionMinor = 1;

// Upper and lower case differ, and the whole path has to match.
int ExactCompare(const char* text, const char* item)
{
    return std::strcmp(text, item);
}

void LogFailure(CServiceAppComponent& component, const char* format, const std::string& path)
{
    if (component.GetLog())
        component.GetLog()->Printf(kLogError, kLogGeneral, format, path.c_str());
}

}  // namespace

std::string HiddenListFile(const char* section)
{
    return std::string("./data/") + (section ? section : "") + ".browse";
}

void LoadHiddenList(CServiceAppComponent& component)
{
    if (component.IsHiddenListLoaded())
        return;
    // Set before reading, so a missing or empty file is not tried again on later calls.
    component.SetHiddenListLoaded();
    int32_t major = 0;
    int32_t minor = 0;
    std::unique_ptr<CStr> text(ReadFileData(HiddenListFile(component.GetSectionName()).c_str(), &major, &minor));
    if (!text || text->length <= 0)
        return;
    // One path a line. Paths hold no control bytes, so nothing is quoted: a
    // double quote is part of its path. Lists written on Windows separate
    // folders with '\' and may end lines with CR LF.
    std::string all(text->data, text->length);
    size_t start = 0;
    while (start < all.size()) {
        // The last path needs no line feed: for "a\nb" the second search finds none, end becomes
        // 3, and start moves to 4, which ends the loop.
        size_t end = all.find('\n', start);
        if (end == std::string::npos)
            end = all.size();
        std::string path = all.substr(start, end - start);
        if (!path.empty() && path.back() == '\r')
            path.pop_back();
        for (char& c : path) {
            if (c == '\\')
                c = '/';
        }
        if (!path.empty())
            component.GetHiddenList().AddCopy(path.c_str());
        start = end + 1;
    }
}

void SaveHiddenList(CServiceAppComponent& component)
{
    std::string file = HiddenListFile(component.GetSectionName());
    CXSZList& list = component.GetHiddenList();
    if (list.count == 0) {
        // Leaving the old file would bring its paths back at the next start.
        RemoveFileIfExists(file.c_str());
        return;
    }
    CSZBuf joined;
    list.Join(joined, "\n", 0, 0);
    CreateDirectoryTree("./data/", 0);
    int32_t length = static_cast<int32_t>(joined.length);
    // Any result other than the full length counts as a failure; it is logged, and the list in
    // memory stays as it is.
    if (WriteFileData(file.c_str(), length, joined.data, "wb", kVersionMajor, kVersionMinor) != length)
        LogFailure(component, "Failed to save hidden list %s", file);
}

bool IsHidden(CServiceAppComponent& component, const std::string& path)
{
    return component.GetHiddenList().Find(path.c_str(), ExactCompare) >= 0;
}

bool Hide(CServiceAppComponent& component, const std::string& path)
{
    // Keeps a path from being added twice and tells the caller that nothing changed.
    if (IsHidden(component, path))
        return false;
    component.GetHiddenList().AddCopy(path.c_str());
    return true;
}

bool Unhide(CServiceAppComponent& component, const std::string& path)
{
    return component.GetHiddenList().RemoveString(path.c_str()) != 0;
}
