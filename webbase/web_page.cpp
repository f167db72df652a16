// A page of the web interface.
#include "webbase/web_page.h"

CWebPage::CWebPage(const char* pageName, Kind pageKind) : name(pageName ? pageName : ""), kind(pageKind) {}

CWebPage::~CWebPage() = default;

std::string CWebPage::Path() const
{
    return "/" + std::string(GetName()) + "/";
}
