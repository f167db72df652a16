/*
 * Keeps the filter rules in file order and turns them to and from XML. Rules are made by the maker
 * and owned by the list; lookups by name go through Place, which the editing methods share. Edits
 * only mark the list as changed, and nothing reaches the disk until Save is called.
 */
#include "users/mailbox/mailbox_rule_list.h"

#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "core/xml/xml_writer.h"
#include "foundation/files/file_data.h"
#include "users/mailbox/mailbox_names.h"
#include "users/mailbox/mailbox_result.h"

#include <cstring>

namespace {

bool UsableRuleName(const char* name)
{
    return name && *name && !std::strchr(name, '=');
}

}  // namespace

CMailboxRuleList::CMailboxRuleList(CMailboxRuleMaker& ruleMaker) : maker(ruleMaker) {}

CMailboxRuleList::~CMailboxRuleList() = default;

bool CMailboxRuleList::Load(const std::string& path)
{
    std::unique_ptr<CStr> text(ReadFileData(path.c_str(), nullptr, nullptr, "rb"));
    CXMLDocument document(1);
    // All checks come before the old rules are cleared, so a failed load leaves the list as it
    // was.
    if (!text || text->length <= 0 || document.Parse(text->length, text->data, nullptr) != kXMLParsed ||
        !document.root)
        return false;
    rules.clear();
    process = !document.root->GetAttribute("process") || document.root->GetAttributeBool("process");
    for (CXMLElement* element = document.root->FindChild("rule"); element; element = element->Next("rule")) {
        std::unique_ptr<CMailboxRule> rule = maker.NewRule();
        rule->ReadRule(*element);
        rules.push_back(std::move(rule));
    }
    changed = false;
    return true;
}

bool CMailboxRuleList::Save(const std::string& path)
{
    // A rule can be edited through its pointer without the list knowing, so each rule is asked as
    // well.
    bool due = changed;
    for (const auto& rule : rules)
        due = due || rule->RuleChanged();
    if (!due)
        return true;
    CStr text;
    XMLWriteOpenTag(text, nullptr, -1, "rules", 1);
    XMLWriteAttribute(text, -1, "process", -1, process ? "1" : "0");
    text.AppendSz(">\n");
    for (const auto& rule : rules)
        rule->WriteRule(text);
    text.AppendSz("</rules>\r\n");
    if (!WriteMailboxFile(path, std::string(text.data, static_cast<size_t>(text.length)))) {
        // WriteRule has already made the rules count as unchanged; without this flag the next Save
        // would find nothing due and the edits would stay unwritten.
        changed = true;
        return false;
    }
    changed = false;
    return true;
}

void CMailboxRuleList::SetProcess(bool on)
{
    changed = changed || on != process;
    process = on;
}

size_t CMailboxRuleList::Place(const char* name) const
{
    for (size_t n = 0; n < rules.size(); ++n) {
        const char* ruleName = rules[n]->RuleName();
        // With a null on either side the pointers are compared, which match only when both are
        // null. Otherwise the first rule of equal name wins.
        if (ruleName && name ? std::strcmp(ruleName, name) == 0 : ruleName == name)
            return n;
    }
    return rules.size();
}

CMailboxRule* CMailboxRuleList::Find(const char* name) const
{
    size_t place = Place(name);
    return place < rules.size() ? rules[place].get() : nullptr;
}

// An existing rule of the same name is not looked for; a second one is appended, and Find keeps
// giving the first. The pointer handed out stays valid while the list grows, until the rule is
// deleted or the list is reloaded or dropped.
int32_t CMailboxRuleList::Add(const char* name, const char* description, CMailboxRule** rule)
{
    if (rule)
        *rule = nullptr;
    if (!UsableRuleName(name))
        return kMailboxBadArgument;
    std::unique_ptr<CMailboxRule> added = maker.NewRule();
    added->NameRule(name, description);
    if (rule)
        *rule = added.get();
    rules.push_back(std::move(added));
    changed = true;
    return kMailboxOk;
}

int32_t CMailboxRuleList::Rename(const char* name, const char* newName)
{
    if (!UsableRuleName(newName))
        return kMailboxBadArgument;
    // A null name finds a rule without one, so such a rule can be given its first name here.
    CMailboxRule* rule = Find(name);
    if (!rule)
        return kMailboxNotFound;
    rule->RenameRule(newName);
    changed = true;
    return kMailboxOk;
}

int32_t CMailboxRuleList::Delete(const char* name)
{
    if (!name || !*name)
        return kMailboxBadArgument;
    size_t place = Place(name);
    if (place == rules.size())
        return kMailboxNotFound;
    rules.erase(rules.begin() + static_cast<std::ptrdiff_t>(place));
    changed = true;
    return kMailboxOk;
}
