// The archiving restriction rules: which senders, recipients, subjects,
// mailboxes and folders are archived, and the size range. Read from the
// Archiver's settings or from a restrictions file (one section of plain
// keys, the form a PST extractor is given), and written into one. Each list
// is a rule list of case-insensitive substrings by default: an item with
// '*' or '?' is a wildcard, one that begins and ends with a blank a whole
// word, and any item may carry a kind prefix ("WORD(", "reg(" ...). A list
// with no terms imposes nothing. Not locked: its owner serialises the use.
#pragma once

#include "foundation/rules/rule_expr.h"

#include <cstdint>
#include <string>
#include <vector>

class CConfig;
class CLog;
class CXMLElement;

// The rules a mailbox export outside the system is restricted by: the
// terms of four lists, each "kind(text)", and the size range in KB.
struct ArchiveExportRules {
    std::vector<std::string> subjectInclude;
    std::vector<std::string> subjectExclude;
    std::vector<std::string> foldersInclude;
    std::vector<std::string> foldersExclude;
    int64_t sizeMin = 0;
    int64_t sizeMax = 0;
};

class CArchiveRestrictions {
public:
    enum List : int32_t {
        kFoldersInclude,
        kFoldersExclude,
        kSenderInclude,
        kSenderExclude,
        kRecipientInclude,
        kRecipientExclude,
        kSubjectInclude,
        kSubjectExclude,
        kMailboxInclude,
        kMailboxExclude,
        kListCount
    };

    int32_t sizeMin = 0;        // KB
    int32_t sizeMax = 4000000;  // KB; 0: no upper bound

    // The plain key of a list: "foldersinclude" ... "mailboxexclude".
    static const char* KeyOf(List list);

    // Compiles the ten lists from the archiver: keys and reads the sizes.
    // A list whose items do not all compile logs "Error setting up match
    // list '%s': '%s'" (Warning, General) and keeps the items that did.
    void ReadFromConfig(const CConfig& config, CXMLElement* root, CLog* log);
    // The same from the plain keys of section (a restrictions file).
    void ReadFromSection(const CConfig& config, const char* section, CLog* log);
    // Writes the section "Archiver" of file: the ten lists ("kind(text)"
    // per term, joined with ","; empty for an empty list) in the order
    // subjects, folders, recipients, senders, mailboxes, then "sizemin" and
    // "sizemax".
    void WriteTo(CConfig& file) const;

    // 1 pass, 0 fail. An empty or null text passes. Senders, recipients,
    // subjects and mailboxes: with include terms the text passes exactly
    // when it matches them; else it fails when it matches an exclude term.
    // Folders: it fails when include terms exist and none matches, or when
    // an exclude term matches.
    int CheckFolder(const char* text);
    int CheckSender(const char* text);
    int CheckRecipient(const char* text);
    int CheckSubject(const char* text);
    int CheckMailbox(const char* text);
    // size (KB) >= sizeMin and (sizeMax 0 or size <= sizeMax).
    int CheckSize(int64_t sizeKB) const;

    int32_t TermCount(List list) const { return lists[list].GetTermCount(); }
    // The list's terms, each "kind(text)".
    std::vector<std::string> Terms(List list) const;
    // The subject and folder terms and the sizes.
    ArchiveExportRules ExportRules() const;

private:
    void Compile(List list, const CSZList* items, const char* key, CLog* log);
    bool Matches(List list, const char* text);
    // The include-over-exclude test of a pair.
    int IncludeWins(List include, const char* text);

    CRuleExpr lists[kListCount];
};
