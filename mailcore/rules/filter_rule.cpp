// A mailbox filter rule and its XML form.
#include "mailcore/rules/filter_rule.h"

#include "core/xml/xml_element.h"
#include "core/xml/xml_writer.h"
#include "mailcore/rules/rule_result.h"

#include <cstring>

namespace {

// The texts of a rule element, in the order they are written.
struct RuleText {
    const char* element;
    CStr CFilterRule::*field;
};
// LoadXML and WriteXML both walk this table, so a row added here is read and written alike. The
// order matters only for writing, as loading looks each element up by name.
const RuleText kRuleTexts[] = {
    {"folder", &CFilterRule::folder},     {"rcpt", &CFilterRule::forwardAddress},
    {"flag", &CFilterRule::flagText},     {"url", &CFilterRule::url},
    {"rsubj", &CFilterRule::replySubject}, {"rcont", &CFilterRule::replyContent},
    {"rsend", &CFilterRule::replySender}, {"cal", &CFilterRule::calendarText},
    {"blog", &CFilterRule::blogText},
};

// The actions in the order they are described, with the text each shows.
struct ActionWords {
    uint32_t bit;
    const char* phrase;
    // Null for an action that has no text to show; Describe then prints the phrase alone.
    CStr CFilterRule::*text;
};
// Describe follows the row order, not the bit values: delete (4) comes near the end, after
// calendar (1024). Move and copy show the same folder, and both forward kinds the same address.
const ActionWords kActionWords[] = {
    {kRuleActionMove, "move to folder", &CFilterRule::folder},
    {kRuleActionCopy, "copy to folder", &CFilterRule::folder},
    {kRuleActionForward, "forward to", &CFilterRule::forwardAddress},
    {kRuleActionForwardAsAttachment, "forward as attachment to", &CFilterRule::forwardAddress},
    {kRuleActionReply, "reply with", &CFilterRule::replySubject},
    {kRuleActionSetImportance, "set importance", nullptr},
    {kRuleActionSetSensitivity, "set sensitivity", nullptr},
    {kRuleActionRequestUrl, "request URL", &CFilterRule::url},
    {kRuleActionBlog, "add entry to the blog", &CFilterRule::blogText},
    {kRuleActionCalendar, "add entry to calendar", &CFilterRule::calendarText},
    {kRuleActionDelete, "delete", nullptr},
    {kRuleActionStop, "stop processing", nullptr},
};

// A null text empties the field, so callers can pass on a missing value as it is.
void SetText(CStr& field, const char* text)
{
    field.Set(text ? static_cast<int32_t>(std::strlen(text)) : 0, text);
}

}  // namespace

CFilterRule::~CFilterRule() = default;

int CFilterRule::LoadXML(CXMLElement& rule)
{
    // Without a `filter` child the conditions are not touched here, while the attributes and texts
    // below are overwritten in any case.
    if (CXMLElement* filter = rule.FindChild("filter"))
        LoadFilterXML(*filter);
    priority = rule.GetAttributeInt("pri");
    actions = static_cast<uint32_t>(rule.GetAttributeInt("act"));
    importanceValue = rule.GetAttributeInt("imp");
    sensitivityValue = rule.GetAttributeInt("sen");
    for (const RuleText& text : kRuleTexts)
        SetText(this->*text.field, rule.GetChildText(text.element));
    return 0;
}

int CFilterRule::WriteXML(CStr& out)
{
    XMLWriteOpenTag(out, nullptr, -1, "rule", 1);
    WriteNumberAttribute(out, "pri", priority);
    WriteNumberAttribute(out, "act", actions);
    WriteNumberAttribute(out, "imp", importanceValue);
    WriteNumberAttribute(out, "sen", sensitivityValue);
    // Ends the start tag opened above, so every attribute must be written before this line and
    // every child element after it.
    out.AppendSz(">\n");
    for (const RuleText& text : kRuleTexts) {
        const CStr& value = this->*text.field;
        // Empty texts are left out; LoadXML turns a missing element back into an empty field, so
        // nothing is lost.
        if (value.length > 0)
            XMLWriteElement(out, -1, text.element, value.length, value.data);
    }
    WriteFilterXML(out);
    out.AppendSz("</rule>\r\n");
    return 0;
}

int CFilterRule::SetAction(uint32_t kind, const char* text)
{
    // The whole value is compared, so kind must be exactly one bit: move and copy together (3)
    // match no case and are refused.
    switch (kind) {
    case kRuleActionMove:
    case kRuleActionCopy:
        SetText(folder, text);
        break;
    case kRuleActionForward:
    case kRuleActionForwardAsAttachment:
        SetText(forwardAddress, text);
        break;
    case kRuleActionRequestUrl:
        SetText(url, text);
        break;
    case kRuleActionBlog:
        SetText(blogText, text);
        break;
    case kRuleActionCalendar:
        SetText(calendarText, text);
        break;
    case kRuleActionReply:
        SetText(replySubject, text);
        SetText(replyContent, text);
        SetText(replySender, text);
        break;
    case kRuleActionDelete:
    case kRuleActionStop:
        break;
    default:
        // Returns before the action bit and the modified mark are set, which keeps a refused call
        // without effect.
        return kRuleBadActionKind;
    }
    // The bit is added to those already set. As move and copy share one folder, a move to "A"
    // followed by a copy to "B" leaves both bits set (3) and the folder "B" for both.
    actions |= kind;
    modified = 1;
    return kRuleOk;
}

int CFilterRule::SetActionValue(uint32_t kind, int32_t value)
{
    if (kind == kRuleActionSetImportance)
        importanceValue = value;
    else if (kind == kRuleActionSetSensitivity)
        sensitivityValue = value;
    else
        return kRuleBadActionKind;
    // Describe and the written `act` attribute go by this bit, not by the value, so a value of 0
    // still counts as a set action.
    actions |= kind;
    modified = 1;
    return kRuleOk;
}

int CFilterRule::Describe(CStr& out) const
{
    // The conditions go into a string of their own first, so that an empty result is noticed
    // before "If " has been appended to out.
    CStr conditions;
    CRule::Describe(conditions);
    // Tested before the actions: a rule that has actions but no conditions is described by this
    // text alone.
    if (conditions.length == 0) {
        out.AppendSz("No checks defined");
        return 0;
    }
    out.AppendSz("If ");
    out.Append(conditions.length, conditions.data);
    out.AppendSz(actions != 0 ? " then " : ", ");
    if (actions == 0) {
        out.AppendSz("no action defined");
        return 0;
    }
    bool first = true;
    // For example, actions 2049 (move 1 + stop 2048) with the folder "Spam" gives "move to folder
    // 'Spam' and stop processing".
    for (const ActionWords& action : kActionWords) {
        if ((actions & action.bit) == 0)
            continue;
        if (!first)
            out.AppendSz(" and ");
        first = false;
        out.AppendSz(action.phrase);
        if (action.text) {
            const CStr& text = this->*action.text;
            out.AppendSz(" '");
            out.Append(text.length, text.data);
            out.AppendChar('\'');
        }
    }
    return 0;
}
