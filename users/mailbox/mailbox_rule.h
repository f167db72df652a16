// A mailbox filter rule as the mailbox keeps it in "rules.dat": a named rule
// read from and written as its XML element `rule`. The rule class itself
// belongs to the mail server library above this one; it implements this
// interface and hands the mail root a maker of such rules.
#pragma once

#include "foundation/text/binstr.h"

#include <memory>

class CXMLElement;

class CMailboxRule {
public:
    virtual ~CMailboxRule() = default;

    // The rule's name, or null for a rule without one.
    virtual const char* RuleName() const = 0;
    // Sets the name and the description, and a new id made from the name.
    virtual void NameRule(const char* name, const char* description) = 0;
    // Sets the name and a new id made from it; the description stays.
    virtual void RenameRule(const char* name) = 0;
    // Reads the rule from its `rule` element.
    virtual void ReadRule(CXMLElement& element) = 0;
    // Appends the `rule` element; the rule then counts as unchanged.
    virtual void WriteRule(CStr& out) = 0;
    // Whether the rule changed since it was read or written.
    virtual bool RuleChanged() const = 0;
};

class CMailboxRuleMaker {
public:
    virtual ~CMailboxRuleMaker() = default;
    // A new rule with the initial conditions and no actions.
    virtual std::unique_ptr<CMailboxRule> NewRule() = 0;
};
