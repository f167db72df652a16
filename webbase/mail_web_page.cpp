#include "webbase/mail_web_page.h"

#include <utility>

CMailWebPage::CMailWebPage(CWebPage* ownerPage, std::string componentName, std::string templatePath)
    : owner(ownerPage), name(std::move(componentName)), componentTemplate(std::move(templatePath))
{
}

CMailWebPage::~CMailWebPage() = default;
