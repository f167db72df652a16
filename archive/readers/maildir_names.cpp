// Maildir folder names.
#include "archive/readers/maildir_names.h"

#include "foundation/text/string_trim.h"
#include "foundation/text/ascii_case.h"


namespace {

std::string WithSlashes(std::string_view path)
{
    std::string text(path);
    for (char& c : text)
        if (c == '\\')
            c = '/';
    return text;
}

bool PathEndsWith(const std::string& text, std::string_view tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool PathBeginsWith(const std::string& text, std::string_view head)
{
    // compare cuts the range to the text's length, so a text shorter than head is merely unequal.
    return text.compare(0, head.size(), head) == 0;
}

bool IsFolderOf(const std::string& path, std::string_view leaf)
{
    // The slash in front makes leaf a whole path component: ".Sent/cur" matches "cur",
    // ".Sent/mycur" does not. Deeper paths count only when they begin with leaf, so "cur/a"
    // matches and ".Sent/cur/a" does not.
    const std::string inside = "/" + std::string(leaf);
    return path == leaf || PathEndsWith(path, inside) || PathEndsWith(path, inside + "/") ||
           PathBeginsWith(path, std::string(leaf) + "/");
}

}  // namespace

int MailDirIsMessageFolder(std::string_view relativePath, int32_t flags)
{
    const std::string path = WithSlashes(relativePath);
    // Tested before "new", so a path that fits both, such as "new/cur", counts without the flag.
    if (IsFolderOf(path, "cur"))
        return 1;
    if (IsFolderOf(path, "new"))
        return (flags & kMailDirTakeNew) ? 1 : 0;
    return 0;
}

std::string MailDirFolderName(std::string_view relativePath)
{
    std::string name = WithSlashes(relativePath);
    if (!name.empty() && name.front() == '.')
        name.erase(0, 1);
    struct Tail {
        const char* text;
        size_t longer;  // the name must be longer than this
    };
    // Each tail is tried once, in this order: "A/new/cur" loses "/cur", then "/new", and becomes
    // "A", while "A/cur/new" loses only "/new". The limits are one below the tail's length, so a
    // bare "/cur" is cut to nothing and ends as the inbox.
    static constexpr Tail kTails[] = {{"/cur", 3}, {"/cur/", 4}, {"/new", 3}, {"/new/", 4}};
    for (const Tail& tail : kTails)
        if (name.size() > tail.longer && PathEndsWith(name, tail.text))
            name.resize(name.size() - std::char_traits<char>::length(tail.text));
    if (name == "cur" || name == "new" || name == "cur/" || name == "new/" || PathBeginsWith(name, "cur/") ||
        PathBeginsWith(name, "new/")) {
        name.clear();
    } else {
        std::string joined;
        for (char c : name) {
            if (c == '.')
                c = '/';
            // Tested after the dot has become a slash, so mixed separators merge too:
            // ".Work./Projects" becomes "Work/Projects".
            if (c == '/' && !joined.empty() && joined.back() == '/')
                continue;
            joined += c;
        }
        name = TrimmedView(joined, "/");
    }
    // The special names are compared with the finished name as a whole, so "Work/Sent" stays as it
    // is.
    if (name.empty() || AsciiEqualNoCase(name, "Maildir"))
        return "Inbox";
    if (AsciiEqualNoCase(name, "Sent"))
        return "Sent Items";
    return name;
}

bool IsMailDirMetadataFile(std::string_view fileName)
{
    return AsciiStartsWithNoCase(fileName, "courierimap") || AsciiStartsWithNoCase(fileName, "maildir") ||
           AsciiStartsWithNoCase(fileName, "sqwebmail");
}

std::string_view MailDirUniqueName(std::string_view fileName)
{
    // "123.host:2,S" gives "123.host"; without the mark, find gives npos and the whole name is
    // kept. The result is a view into fileName and lives no longer than its text.
    return fileName.substr(0, fileName.find(":2,"));
}
