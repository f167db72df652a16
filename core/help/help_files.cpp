// The images, style sheet and shared pages that the help pages link to:
// found in the help folder or copied there from the developers' tree.
#include "core/help/help_generator.h"

#include "foundation/files/file_ops.h"
#include "core/help/help_text.h"
#include "core/logs/message_box.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using help::IsRegularFile;

namespace {

// Relative to the working directory, like the ./hlp/ and ../docs/ paths below.
constexpr const char* kSharedDocs = "../../shared/docs/";

// True when target is missing or older than source.
bool Stale(const std::string& target, const std::string& source)
{
    std::error_code error;
    if (!IsRegularFile(target))
        return true;
    // Without a source there is nothing newer to fetch, so an existing target counts as current.
    // Equal times count as current too.
    if (!IsRegularFile(source))
        return false;
    return fs::last_write_time(target, error) < fs::last_write_time(source, error);
}

bool Copy(const std::string& source, const std::string& target)
{
    return CopyFileWithOptions(source.c_str(), target.c_str(), 1, 1, 1, 0);
}

// The file name is appended to target as it stands, so target has to end in a slash. An empty
// extension takes every regular file, and subfolders are not entered. A folder that cannot be
// opened sets error and ends the loop before the first copy. The copied list receives only names
// whose copy succeeded.
void CopyMatching(const std::string& folder, const std::string& extension, const std::string& target,
                  std::vector<std::string>* copied = nullptr)
{
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code kind;
        if (it->is_regular_file(kind) && (extension.empty() || it->path().extension() == extension)) {
            const std::string name = it->path().filename().string();
            if (Copy(it->path().string(), target + name) && copied)
                copied->push_back(name);
        }
    }
}

}  // namespace

bool CHelpGenerator::CopyWithRetries(const std::string& source, const std::string& target,
                                     const std::string& question)
{
    // This makes up to kMaxRetries + 1 attempts. The question follows each failure, the last one
    // included, where even a Retry answer ends in false.
    for (int attempt = 0; attempt <= kMaxRetries; ++attempt) {
        if (Copy(source, target))
            return true;
        if (ShowMessageBox(nullptr, kBoxErrorRetry, "Help", question.c_str(), nullptr) != kButtonRetry)
            return false;
    }
    return false;
}

// Appends the link for name, relative to hlp/, and tries to put the file behind it. The link is
// written whether or not the copy succeeds, so the page is completed either way.
void CHelpGenerator::ResolveHelpFile(std::string& out, const std::string& name)
{
    const std::string shared = std::string(kSharedDocs) + "hlp/" + name;
    if (IsRegularFile("./hlp/" + name) && !Stale("./hlp/" + name, shared)) {
        out += name;
        return;
    }
    out += "shared/" + name;
    const std::string target = "./hlp/shared/" + name;
    if (IsRegularFile(shared)) {
        if (!Copy(shared, target)) {
            const std::string text = "COULD NOT COPY HLP FILE '" + shared + "' to '" + target + "'";
            ShowMessageBox(nullptr, kBoxError, "Help", text.c_str(), nullptr);
        }
        return;
    }
    // A name such as "icons/a.gif" is looked up directly under the shared docs folder. For other
    // names this is the same path as shared, just found absent, so the loop succeeds only if
    // someone supplies the file meanwhile.
    const std::string source =
        std::string(kSharedDocs) + (name.find("icons") != std::string::npos ? name : "hlp/" + name);
    if (missing_.count(name))
        return;
    // Without anyone to put the file in place, asking again changes nothing.
    const bool attended = GetBoxConsole().CanAsk();
    for (int attempt = 0; attempt <= kMaxRetries; ++attempt) {
        const bool present = IsRegularFile(source);
        if (present && Copy(source, target))
            return;
        if (!present && !attended)
            break;
        const std::string text = present ? "COULD NOT COPY HLP FILE '" + source + "' to '" + target + "'"
                                         : "MISSING HLP FILE '" + name + "'";
        if (ShowMessageBox(nullptr, kBoxErrorRetry, "Help", text.c_str(), nullptr) != kButtonRetry)
            break;
    }
    // Only an absent source is remembered. One that exists but could not be copied is tried again
    // at the next link to it.
    if (!IsRegularFile(source))
        missing_.insert(name);
}

void CHelpGenerator::ReportMissingFiles()
{
    if (missing_.empty())
        return;
    std::string text = std::string("The help pages link to files in neither hlp/ nor ") + kSharedDocs +
                       "hlp/ and were written without them:";
    for (const std::string& name : missing_)
        text += " " + name;
    // Clearing the set keeps a name from being reported twice and lets ResolveHelpFile search for
    // it again.
    missing_.clear();
    ShowMessageBox(nullptr, kBoxWarning, "Help", text.c_str(), nullptr);
}

// Searches the page as plain text, without an HTML parser: the tag is matched as upper-case
// "<IMG", its attribute as "SRC=" or "src=". A page that cannot be opened is passed over.
void CHelpGenerator::CheckPageImages(const std::string& file)
{
    const fs::path page = fs::path("hlp") / file;
    std::ifstream in(page, std::ios::binary);
    if (!in)
        return;
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    for (size_t at = text.find("<IMG"); at != std::string::npos; at = text.find("<IMG", at + 4)) {
        const size_t close = text.find('>', at);
        const std::string tag = text.substr(at, close == std::string::npos ? std::string::npos : close - at);
        size_t src = tag.find("SRC=");
        if (src == std::string::npos)
            src = tag.find("src=");
        if (src == std::string::npos)
            continue;
        src += 4;
        std::string value;
        if (src < tag.size() && (tag[src] == '"' || tag[src] == '\'')) {
            const size_t end = tag.find(tag[src], src + 1);
            value = tag.substr(src + 1, end == std::string::npos ? std::string::npos : end - src - 1);
        } else {
            // When no delimiter is found, the count becomes very large and substr stops at the end
            // of the tag.
            value = tag.substr(src, tag.find_first_of("\r\t\n >", src) - src);
        }
        if (value.empty())
            continue;
        for (char& c : value)
            if (c == '\\')
                c = '/';
        // For the page hlp/shared/mailserver/a.html and the value "../img/x.gif", local is
        // hlp/shared/img/x.gif and the source is img/x.gif under the shared hlp/ folder.
        const std::string local = (page.parent_path() / value).lexically_normal().string();
        std::string relative = value;
        while (relative.rfind("../", 0) == 0)
            relative.erase(0, 3);
        // A link that points into the developers' tree is cut down to its part below hlp/:
        // "../../shared/docs/hlp/x.gif" gives "x.gif". The 16 is the length of the text searched
        // for.
        for (size_t cut = relative.find("shared/docs/hlp/"); cut != std::string::npos;
             cut = relative.find("shared/docs/hlp/"))
            relative.erase(cut, 16);
        const std::string source = std::string(kSharedDocs) + "hlp/" + relative;
        // The result is not used, so one missing image does not stop the check of the others.
        if (Stale(local, source))
            CopyWithRetries(source, local, "Missing image " + local + " from file " + page.string());
    }
}

void CHelpGenerator::CopyDeveloperImages()
{
    CopyMatching("../docs/hlp/", ".gif", "./hlp/shared/");
    if (product_.shortName != "mailserver")
        CopyMatching("../docs/hlp/" + product_.shortName + "/", ".gif", "./hlp/shared/");
    CopyMatching("../docs/hlp/webui", "", "./hlp/shared/webui/");
    // Pages are checked only after all the copies above, so images that have just arrived are not
    // asked for. Pages whose copy failed are not in the list.
    std::vector<std::string> pages;
    CopyMatching("../docs/hlp/mailserver", "", "./hlp/shared/mailserver/", &pages);
    for (const std::string& name : pages)
        CheckPageImages("shared/mailserver/" + name);
}
