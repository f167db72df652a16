#include "core/service/template_place.h"

#include "platform/confined_file.h"
#include "platform/confined_folder.h"
#include "foundation/text/ascii_case.h"

#include <algorithm>
#include <cstdint>
#include <strings.h>
#include <unistd.h>

namespace {

// The largest file a template reads: what a counted string can hold.
constexpr int64_t kTemplateFileMax = INT32_MAX - 1;

std::string WithSlashes(std::string_view text)
{
    std::string slashed(text);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    return slashed;
}

// fileName with '/' separators and without a leading "./".
std::string PlainFileName(std::string_view fileName)
{
    std::string plain = WithSlashes(fileName);
    if (plain.rfind("./", 0) == 0)
        plain.erase(0, 2);
    return plain;
}

// The folders a template's files are read from: its top folder, that
// folder's "my" copy (empty when none applies) and the template's folder
// below the top one ("" for the top itself).
struct TemplateFolders {
    std::string top;
    std::string customTop;
    std::string below;
};

TemplateFolders FoldersOf(const std::string& templatePath, bool custom)
{
    const std::string plain = PlainFileName(templatePath);
    const size_t slash = plain.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : plain.substr(0, slash);
    TemplateFolders folders;
    const size_t firstStep = folder.find('/');
    const std::string first = folder.substr(0, firstStep);
    if (!first.empty() && (AsciiStartsWithNoCase(first, "webui") || AsciiStartsWithNoCase(first, "mywebui"))) {
        folders.top = first;
        folders.below = firstStep == std::string::npos ? std::string() : folder.substr(firstStep + 1);
    } else if (slash == 0) {
        folders.top = "/";
    } else {
        folders.top = folder.empty() ? "." : folder;
    }
    if (custom && AsciiStartsWithNoCase(folders.top, "webui"))
        folders.customTop = "my" + folders.top;
    return folders;
}

// Reads relative beneath the folder top; false when it is not a plain file
// reached there without a link.
bool ReadBeneath(const std::string& top, const std::string& relative, CStr& text, CTemplateFileId* id)
{
    CConfinedFolder folder;
    if (!folder.Open(top, false))
        return false;
    CConfinedFile file;
    if (!folder.OpenFile(relative, kTemplateFileMax, file))
        return false;
    CStr read(static_cast<int32_t>(file.size) + 1);
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (read.length + got > kTemplateFileMax)
            return false;
        read.Append(static_cast<int32_t>(got), buffer);
    }
    text.MoveFrom(read);
    if (id)
        *id = {static_cast<uint64_t>(file.device), static_cast<uint64_t>(file.inode)};
    return true;
}

}  // namespace

std::string CustomCopyPath(const std::string& fileName)
{
    std::string plain(fileName);
    if (plain.rfind("./", 0) == 0 || plain.rfind(".\\", 0) == 0)
        plain.erase(0, 2);
    return AsciiStartsWithNoCase(plain, "webui") ? "my" + plain : std::string();
}

bool ReadBeside(const std::string& templatePath, bool custom, std::string_view name, CStr& text,
                std::string& shown, CTemplateFileId* id)
{
    const TemplateFolders folders = FoldersOf(templatePath, custom);
    const std::string wanted = WithSlashes(name);
    const std::string relative = folders.below.empty() ? wanted : folders.below + "/" + wanted;
    shown = (folders.top == "/" ? std::string() : folders.top) + "/" + relative;
    if (!IsPlainRelativePath(relative))
        return false;
    if (!folders.customTop.empty() && ReadBeneath(folders.customTop, relative, text, id))
        return true;
    return ReadBeneath(folders.top, relative, text, id);
}
