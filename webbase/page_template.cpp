#include "webbase/page_template.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <utility>

CPageTemplate::CPageTemplate(std::string templatePath) : path(std::move(templatePath)) {}

bool CPageTemplate::Load()
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return false;
    if (loaded && status.st_mtime == loadedModified)
        return true;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::stringstream read;
    read << file.rdbuf();
    const std::string text = read.str();
    literals.clear();
    tokens.clear();
    size_t at = text.find("<?");
    literals.push_back(text.substr(0, at));
    while (at != std::string::npos) {
        const size_t end = text.find("?>", at + 2);
        if (end == std::string::npos) {
            tokens.push_back(text.substr(at + 2));
            break;
        }
        tokens.push_back(text.substr(at + 2, end - at - 2));
        at = text.find("<?", end + 2);
        literals.push_back(text.substr(end + 2, at == std::string::npos ? std::string::npos : at - end - 2));
    }
    loadedModified = status.st_mtime;
    loaded = true;
    return true;
}

bool CPageTemplate::Render(CStr& out, const Expand& expand)
{
    if (!Load())
        return false;
    for (size_t i = 0; i < literals.size(); ++i) {
        out.Append(static_cast<int32_t>(literals[i].size()), literals[i].data());
        if (i < tokens.size() && expand)
            expand(tokens[i], out);
    }
    return true;
}
