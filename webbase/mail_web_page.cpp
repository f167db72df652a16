/*
 * Builds the mail component base: it takes over the template path and merely points to its owner.
 */
#include "webbase/mail_web_page.h"

#include <utility>

CMailWebPage::CMailWebPage(CWebPage* ownerPage, const std::string& componentName, std::string templatePath)
    : CWebComponent(componentName.c_str(), false), owner(ownerPage), componentTemplate(std::move(templatePath))
{
}

CMailWebPage::~CMailWebPage() = default;
