#include "mailcore/rules/mailbox_filter_rule.h"

CMailboxFilterRule::~CMailboxFilterRule() = default;

CFilterRule* CMailboxFilterRule::From(CMailboxRule* rule)
{
    // A mailbox's rule of any kind is handed in: only the run time knows
    // whether it is also a filter rule.
    return dynamic_cast<CMailboxFilterRule*>(rule);
}

const char* CMailboxFilterRule::RuleName() const
{
    return name.data;
}

void CMailboxFilterRule::NameRule(const char* text, const char* descriptionText)
{
    SetName(text, descriptionText);
}

void CMailboxFilterRule::RenameRule(const char* text)
{
    SetNameOnly(text);
    MakeId(text);
}

void CMailboxFilterRule::ReadRule(CXMLElement& element)
{
    LoadXML(element);
    modified = 0;
}

void CMailboxFilterRule::WriteRule(CStr& out)
{
    WriteXML(out);
}

bool CMailboxFilterRule::RuleChanged() const
{
    return modified != 0;
}

std::unique_ptr<CMailboxRule> CMailboxFilterRuleMaker::NewRule()
{
    return std::make_unique<CMailboxFilterRule>();
}
