// The filter rule as a user's mailbox keeps it: a CFilterRule that the
// mailbox can name, read, write and ask for changes through the mailbox's
// rule interface, and the maker the mail root is given to create them.
#pragma once

#include "mailcore/rules/filter_rule.h"
#include "users/mailbox/mailbox_rule.h"

class CMailboxFilterRule : public CFilterRule, public CMailboxRule {
public:
    CMailboxFilterRule() = default;
    ~CMailboxFilterRule() override;

    // The filter rule behind a rule the mailbox handed out (every rule of a
    // mailbox whose mail root has a CMailboxFilterRuleMaker is one); null for
    // null or a rule of another maker.
    static CFilterRule* From(CMailboxRule* rule);

    const char* RuleName() const override;
    void NameRule(const char* text, const char* descriptionText) override;
    void RenameRule(const char* text) override;
    void ReadRule(CXMLElement& element) override;
    void WriteRule(CStr& out) override;
    bool RuleChanged() const override;
};

class CMailboxFilterRuleMaker : public CMailboxRuleMaker {
public:
    std::unique_ptr<CMailboxRule> NewRule() override;
};
