/*
 * Puts lazy loading in front of the rule list: the editing and lookup calls go through GetRules,
 * which reads the file once. SaveRules and Unload work only on what is already loaded.
 */
#include "users/mailbox/mailbox_rules.h"

#include "users/mailbox/mailbox_result.h"
#include "users/mailbox/user_mailbox.h"

namespace {

constexpr const char* kRulesName = "rules.dat";

}  // namespace

void CMailboxRules::LoadRules()
{
    if (rules || !ruleMaker)
        return;
    rules = std::make_unique<CMailboxRuleList>(*ruleMaker);
    // The result is not needed: without a readable file the list stays empty with processing on,
    // and it still counts as loaded, so the file is not tried again before Unload.
    rules->Load(mailbox.GetDirectory() + kRulesName);
}

CMailboxRuleList* CMailboxRules::GetRules()
{
    LoadRules();
    return rules.get();
}

int32_t CMailboxRules::AddRule(const char* name, const char* description, CMailboxRule** rule)
{
    CMailboxRuleList* list = GetRules();
    return list ? list->Add(name, description, rule) : kMailboxNotOpen;
}

int32_t CMailboxRules::RenameRule(const char* name, const char* newName)
{
    CMailboxRuleList* list = GetRules();
    return list ? list->Rename(name, newName) : kMailboxNotOpen;
}

int32_t CMailboxRules::DeleteRule(const char* name)
{
    CMailboxRuleList* list = GetRules();
    return list ? list->Delete(name) : kMailboxNotOpen;
}

CMailboxRule* CMailboxRules::FindRule(const char* name)
{
    CMailboxRuleList* list = GetRules();
    return list ? list->Find(name) : nullptr;
}

bool CMailboxRules::SaveRules()
{
    // Rules that were not loaded cannot have changed, so this is a success without reading the
    // file.
    return !rules || rules->Save(mailbox.GetDirectory() + kRulesName);
}

void CMailboxRules::Unload()
{
    SaveRules();
    rules.reset();
}
