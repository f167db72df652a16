// One shared web folder: definition text, cached size.
#include "web/dav/web_folder.h"

#include "core/xml/xml_element.h"
#include "core/xml/xml_writer.h"
#include "foundation/files/atomic_file.h"
#include "foundation/files/dir_list.h"
#include "foundation/files/file_info.h"
#include "foundation/text/binstr.h"

#include <cstdlib>
#include <string_view>

namespace {

constexpr const char* kDefinitionElement = "webfolder";

// The texts of list joined with ",".
std::string JoinedList(const std::vector<std::string>& list)
{
    // Items must not hold a comma themselves, as SplitList would read such an item back as two.
    std::string joined;
    for (const std::string& item : list) {
        if (!joined.empty())
            joined += ',';
        joined += item;
    }
    return joined;
}

// The items of text split at ","; empty items are dropped.
std::vector<std::string> SplitList(const char* text)
{
    std::vector<std::string> items;
    // A null text, as from a missing child element, counts as empty and gives no items.
    std::string_view rest = text ? text : "";
    while (!rest.empty()) {
        // For a,,b the rest becomes ,b and then b, so the empty middle item is skipped. Without a
        // comma the item is the whole rest.
        const size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        if (!item.empty())
            items.emplace_back(item);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return items;
}

void WriteTextAttribute(CStr& out, const char* name, const std::string& value)
{
    XMLWriteAttribute(out, -1, name, static_cast<int32_t>(value.size()), value.data());
}

void WriteNumberAttribute(CStr& out, const char* name, int64_t value)
{
    WriteTextAttribute(out, name, std::to_string(value));
}

// The element's text of the first child called name; "" when there is none.
std::string ChildText(CXMLElement& root, const char* name)
{
    const char* text = root.GetChildText(name);
    return text ? text : "";
}

int64_t NumberAttribute(const CXMLElement& root, const char* name)
{
    const char* text = root.GetAttribute(name);
    // A missing attribute and a text that does not start with a number both read as 0.
    return text ? std::strtoll(text, nullptr, 10) : 0;
}

}  // namespace

void CWebFolder::SetLocalPath(const std::string& path)
{
    localPath = path;
    for (char& character : localPath)
        if (character == '\\')
            character = '/';
    // The cached total belongs to the old directory; -1 makes the next GetSizeKB scan the new one.
    sizeKB = -1;
}

int32_t CWebFolder::GetSizeKB()
{
    if (sizeKB != -1)
        return sizeKB;
    // One computation fills the size, the count and both times together, replacing times that
    // ReadDefinition took from the definition.
    createdUtc = GetPathCreatedTime(localPath.c_str());
    int64_t newest = 0;
    int64_t bytes = 0;
    int32_t files = 0;
    GetDirectoryTotals(localPath.c_str(), 1, &newest, &files, &bytes);
    modifiedUtc = newest;
    count = files;
    // Whole KB, rounded down: 1535 bytes count as 1 and 1023 as 0.
    sizeKB = static_cast<int32_t>(bytes / 1024);
    return sizeKB;
}

void CWebFolder::AddSizeKB(int32_t delta)
{
    // A size not computed yet needs no adjusting, because the later scan counts the files as they
    // then are.
    if (sizeKB == -1)
        return;
    sizeKB += delta;
    // Held at 0, since a result of -1 would read as not computed.
    if (sizeKB < 0)
        sizeKB = 0;
}

void CWebFolder::WriteDefinition(CStr& out)
{
    // Must come before the attributes are written, since it also refreshes modifiedUtc, createdUtc
    // and count when the size is unknown.
    const int64_t size = GetSizeKB();
    // The 64-bit size keeps the product from overflowing: 512 KB of a 2048 KB quota gives 51200 /
    // 2048 = 25. A quota of 0 skips the division.
    const int64_t percent = quota != 0 ? size * 100 / quota : size * 100;
    XMLWriteOpenTag(out, "", -1, kDefinitionElement, 1);
    WriteTextAttribute(out, "uid", uid);
    WriteNumberAttribute(out, "login", login);
    WriteNumberAttribute(out, "enable", enable);
    WriteNumberAttribute(out, "browse", browse);
    WriteTextAttribute(out, "uri", uri);
    WriteTextAttribute(out, "name", name);
    WriteTextAttribute(out, "owner", owner);
    WriteNumberAttribute(out, "modutc", modifiedUtc);
    WriteNumberAttribute(out, "createutc", createdUtc);
    WriteNumberAttribute(out, "count", count);
    WriteNumberAttribute(out, "size", size);
    WriteNumberAttribute(out, "quota", quota);
    WriteNumberAttribute(out, "quotapc", percent);
    WriteNumberAttribute(out, "submit", submit);
    WriteNumberAttribute(out, "notify", notify);
    out.AppendSz(">\n\t");
    XMLWriteElement(out, -1, "path", static_cast<int32_t>(localPath.size()), localPath.data());
    if (!aliases.empty()) {
        const std::string joined = JoinedList(aliases);
        XMLWriteElement(out, -1, "alias", static_cast<int32_t>(joined.size()), joined.data());
    }
    if (!notifyTo.empty()) {
        const std::string joined = JoinedList(notifyTo);
        XMLWriteElement(out, -1, "notifyto", static_cast<int32_t>(joined.size()), joined.data());
    }
    XMLWriteCloseTag(out, "", -1, kDefinitionElement);
    out.AppendSz("\r\n");
}

void CWebFolder::ReadDefinition(CXMLElement& root)
{
    enable = root.GetAttributeBool("enable");
    browse = root.GetAttributeBool("browse");
    login = root.GetAttributeBool("login");
    submit = root.GetAttributeBool("submit");
    notify = root.GetAttributeBool("notify");
    const char* text = root.GetAttribute("uid");
    uid = text ? text : "";
    text = root.GetAttribute("uri");
    SetURI(text ? text : "");
    text = root.GetAttribute("name");
    name = text ? text : "";
    text = root.GetAttribute("owner");
    owner = text ? text : "";
    modifiedUtc = NumberAttribute(root, "modutc");
    createdUtc = NumberAttribute(root, "createutc");
    quota = static_cast<int32_t>(NumberAttribute(root, "quota"));
    // Goes through the setter so that a size cached for the previous path is dropped as well.
    SetLocalPath(ChildText(root, "path"));
    aliases = SplitList(root.GetChildText("alias"));
    notifyTo = SplitList(root.GetChildText("notifyto"));
}

void CWebFolder::SetURI(std::string_view text)
{
    uri = text;
    // The slash goes in first, so back() below has a character to read. The text shared/ becomes
    // /shared, while both / and an empty text end up empty.
    if (uri.empty() || uri.front() != '/')
        uri.insert(uri.begin(), '/');
    if (uri.back() == '/')
        uri.pop_back();
}

bool CWebFolder::SaveDefinition()
{
    CStr text;
    WriteDefinition(text);
    // On failure changed keeps its value, so a folder marked as changed stays marked and can be
    // saved again.
    if (!WriteFileAtomic(definitionPath, text.View(), 0644))
        return false;
    changed = false;
    return true;
}
