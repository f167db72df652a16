// A page of the web interface.
#include "webbase/web_page.h"

#include <algorithm>
#include <utility>

CWebPage::CWebPage(const char* pageName, Kind pageKind) : name(pageName ? pageName : ""), kind(pageKind) {}

CWebPage::~CWebPage() = default;

std::string CWebPage::Path() const
{
    return "/" + std::string(GetName()) + "/";
}

void CWebPage::SetTemplates(std::string login, std::string page)
{
    loginTemplate = std::move(login);
    pageTemplate = std::move(page);
}

void CWebPage::AddStaticFolders(const std::vector<std::string>& folders)
{
    for (const std::string& folder : folders)
        if (std::find(staticFolders.begin(), staticFolders.end(), folder) == staticFolders.end())
            staticFolders.push_back(folder);
}
