// A mailbox filter rule: a message rule with the actions taken on a message
// that matches, kept as the XML element `rule` in a mailbox's rules file; the
// base of the route and responder rules.
#pragma once

#include "mailcore/rules/rule.h"

// Action bits.
enum : uint32_t {
    kRuleActionMove = 1,
    kRuleActionCopy = 2,
    kRuleActionDelete = 4,
    kRuleActionForward = 8,
    kRuleActionForwardAsAttachment = 16,
    kRuleActionReply = 32,
    kRuleActionSetImportance = 64,
    kRuleActionSetSensitivity = 128,
    kRuleActionRequestUrl = 256,
    kRuleActionBlog = 512,
    kRuleActionCalendar = 1024,
    kRuleActionStop = 2048,
};

class CFilterRule : public CRule {
public:
    int32_t priority = 0;
    uint32_t actions = 0;
    CStr folder;          // of move and copy
    CStr forwardAddress;  // of forward and forward as attachment
    CStr flagText;
    CStr url;             // of request URL
    CStr replySubject;
    CStr replyContent;
    CStr replySender;
    int32_t importanceValue = 0;
    int32_t sensitivityValue = 0;
    CStr calendarText;
    CStr blogText;

    CFilterRule() = default;
    ~CFilterRule() override;

    // Reads the rule from its `rule` element: the conditions from the first
    // `filter` child when there is one, then the attributes and texts
    // (missing ones read as 0 and empty). 0.
    int LoadXML(CXMLElement& rule);
    // Appends the `rule` element, conditions included. 0.
    int WriteXML(CStr& out);
    // Sets the action bit kind and its text: move and copy the folder,
    // forward (as attachment) the address, request URL the URL, blog and
    // calendar their texts, reply its subject, content and sender alike;
    // delete and stop only the bit; the rule is marked modified, so its
    // mailbox writes it again. kRuleOk, or kRuleBadActionKind with nothing
    // changed for any other kind.
    int SetAction(uint32_t kind, const char* text);
    // Sets the bit and the value of set importance or set sensitivity.
    // kRuleOk, or kRuleBadActionKind for any other kind.
    int SetActionValue(uint32_t kind, int32_t value);
    // "If <conditions> then <actions>", or "No checks defined" for a rule
    // without conditions. 0.
    int Describe(CStr& out) const;
};
