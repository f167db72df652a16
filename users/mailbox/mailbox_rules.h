// A mailbox's filter rules as its owner uses them: the list "rules.dat" in
// the mailbox directory, loaded on first use with the rule maker the mail
// root gives, saved and dropped with the mailbox. Without a rule maker the
// mailbox has no rules.
//
// Thread safety: none; for the main loop thread, like the list itself.
#pragma once

#include "users/mailbox/mailbox_rule_list.h"

#include <cstdint>
#include <memory>

class CUserMailbox;

class CMailboxRules {
public:
    explicit CMailboxRules(CUserMailbox& mailbox) : mailbox(mailbox) {}
    CMailboxRules(const CMailboxRules&) = delete;
    CMailboxRules& operator=(const CMailboxRules&) = delete;

    // The maker of the rules (not owned; null: no rules).
    void SetRuleMaker(CMailboxRuleMaker* maker) { ruleMaker = maker; }
    void LoadRules();
    // The rule list, or null without a rule maker.
    CMailboxRuleList* GetRules();
    // See CMailboxRuleList; kMailboxNotOpen without a rule maker.
    int32_t AddRule(const char* name, const char* description, CMailboxRule** rule);
    int32_t RenameRule(const char* name, const char* newName);
    int32_t DeleteRule(const char* name);
    CMailboxRule* FindRule(const char* name);
    // Writes "rules.dat" when the rules are loaded and changed.
    bool SaveRules();
    // Saves the rules and drops them; they load again on next use.
    void Unload();

private:
    CUserMailbox& mailbox;
    CMailboxRuleMaker* ruleMaker = nullptr;
    std::unique_ptr<CMailboxRuleList> rules;
};
