// A mailbox's filter rules "rules.dat": the XML root "rules" with the
// attribute "process" (read as a flag, written as a decimal number), one
// `rule` element per rule in list order, and the closing tag with CR LF.
// The rules are made by the maker the mail root was given.
//
// Thread safety: none; the mailbox's owner uses it from the main loop thread.
#pragma once

#include "users/mailbox/mailbox_rule.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CMailboxRuleList {
public:
    explicit CMailboxRuleList(CMailboxRuleMaker& maker);
    ~CMailboxRuleList();
    CMailboxRuleList(const CMailboxRuleList&) = delete;
    CMailboxRuleList& operator=(const CMailboxRuleList&) = delete;

    // Reads path: false (nothing read) when the file is missing or not XML;
    // else one rule per `rule` child and the process flag (1 when absent).
    bool Load(const std::string& path);
    // Writes path whole (through a temporary file) when the list or a rule
    // changed. false when the write failed (the list stays changed).
    bool Save(const std::string& path);

    bool GetProcess() const { return process; }
    void SetProcess(bool on);
    const std::vector<std::unique_ptr<CMailboxRule>>& Rules() const { return rules; }
    // kMailboxBadArgument for an empty name or one holding '='; else a new
    // rule with that name and description is appended and *rule (when
    // given) set to it.
    int32_t Add(const char* name, const char* description, CMailboxRule** rule);
    // kMailboxBadArgument when newName is empty or holds '=',
    // kMailboxNotFound when no rule has the name; else renamed with a new id.
    int32_t Rename(const char* name, const char* newName);
    // kMailboxBadArgument for an empty name, kMailboxNotFound when absent.
    int32_t Delete(const char* name);
    // By name, exact case; a rule without a name matches only a null name.
    CMailboxRule* Find(const char* name) const;

private:
    CMailboxRuleMaker& maker;
    std::vector<std::unique_ptr<CMailboxRule>> rules;
    bool process = true;
    bool changed = false;

    size_t Place(const char* name) const;
};
