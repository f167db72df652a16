/*
 * Compiles ten include and exclude lists into rule expressions, tests texts and sizes against
 * them, and writes them back as a section of plain keys. Both readers send each list through
 * Compile, which empties it first, so a new reading replaces the old terms and does not add to
 * them. The key tables, the lists and the include/exclude pairs all rest on the numbering of the
 * List enum, so a change to the enum must be carried into the tables here.
 */
#include "archive/archive_restrictions.h"

#include "archive/list_setting.h"
#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"
#include "foundation/containers/sz_list.h"
#include "foundation/rules/rule_kind.h"

#include <memory>
#include <string>

namespace {

// Indexed by List, so the entries must stay in enum order. ReadFromSection and WriteTo share these
// spellings, which lets a written section be read again.
const char* const kKeys[CArchiveRestrictions::kListCount] = {
    "foldersinclude",   "foldersexclude", "senderinclude",  "senderexclude",  "recipientinclude",
    "recipientexclude", "subjectinclude", "subjectexclude", "mailboxinclude", "mailboxexclude",
};

// The descriptor keys, in list order (each written out for the key check).
const char* const kConfigKeys[CArchiveRestrictions::kListCount] = {
    ConfigKey("archiver:foldersinclude"),   ConfigKey("archiver:foldersexclude"),
    ConfigKey("archiver:senderinclude"),    ConfigKey("archiver:senderexclude"),
    ConfigKey("archiver:recipientinclude"), ConfigKey("archiver:recipientexclude"),
    ConfigKey("archiver:subjectinclude"),   ConfigKey("archiver:subjectexclude"),
    ConfigKey("archiver:mailboxinclude"),   ConfigKey("archiver:mailboxexclude"),
};

// The order of the restrictions file.
const CArchiveRestrictions::List kFileOrder[] = {
    CArchiveRestrictions::kSubjectInclude,   CArchiveRestrictions::kSubjectExclude,
    CArchiveRestrictions::kFoldersInclude,   CArchiveRestrictions::kFoldersExclude,
    CArchiveRestrictions::kRecipientInclude, CArchiveRestrictions::kRecipientExclude,
    CArchiveRestrictions::kSenderInclude,    CArchiveRestrictions::kSenderExclude,
    CArchiveRestrictions::kMailboxInclude,   CArchiveRestrictions::kMailboxExclude,
};

constexpr char kFileSection[] = "Archiver";

}  // namespace

const char* CArchiveRestrictions::KeyOf(List list)
{
    // kListCount itself is out of range too; the answer is then an empty string, not null.
    return list >= 0 && list < kListCount ? kKeys[list] : "";
}

void CArchiveRestrictions::Compile(List list, const CSZList* items, const char* key, CLog* log)
{
    // Cleared before the test for items, so a setting that has become empty also drops the terms
    // of the reading before.
    lists[list].Clear();
    if (!items || items->count == 0)
        return;
    CStr errors;
    if (lists[list].Compile(kRuleSubNoCase, items, errors) != 0 && errors.length > 0 && log) {
        std::string text(errors.data, errors.length);
        // The separator left at the end of the error text is cut: "a, b, " is logged as "a, b".
        if (text.size() >= 2 && text.compare(text.size() - 2, 2, ", ") == 0)
            text.resize(text.size() - 2);
        log->Printf(kLogWarning, kLogGeneral, "Error setting up match list '%s': '%s'", key, text.c_str());
    }
}

void CArchiveRestrictions::ReadFromConfig(const CConfig& config, CXMLElement* root, CLog* log)
{
    for (int32_t i = 0; i < kListCount; ++i) {
        // The list read is held by a temporary that lasts until the end of this statement, so
        // Compile may use the raw pointer during the call only.
        Compile(static_cast<List>(i), ReadListSetting(config, root, kConfigKeys[i]).get(), kConfigKeys[i], log);
    }
    // Set before the reads, so that a bound from an earlier reading cannot stay where GetInt
    // stores nothing.
    sizeMin = 0;
    sizeMax = 4000000;
    config.GetInt(root, ConfigKey("archiver:sizemin"), &sizeMin);
    config.GetInt(root, ConfigKey("archiver:sizemax"), &sizeMax);
}

void CArchiveRestrictions::ReadFromSection(const CConfig& config, const char* section, CLog* log)
{
    for (int32_t i = 0; i < kListCount; ++i) {
        Compile(static_cast<List>(i), ReadSectionList(config, section, kKeys[i]).get(), kKeys[i], log);
    }
    config.ReadLong(section, "sizemin", &sizeMin, 0);
    config.ReadLong(section, "sizemax", &sizeMax, 4000000);
}

void CArchiveRestrictions::WriteTo(CConfig& file) const
{
    for (List list : kFileOrder) {
        std::string value;
        if (std::unique_ptr<CSZList> terms{lists[list].ListTerms()}) {
            for (int32_t i = 0; i < terms->count; ++i) {
                // The comma goes in only once value holds something: terms x and y give "x,y", and
                // a list without terms gives an empty value, which is still written under its key.
                if (!value.empty())
                    value += ",";
                value += terms->items[i] ? terms->items[i] : "";
            }
        }
        file.WriteString(kFileSection, kKeys[list], value.c_str());
    }
    file.WriteString(kFileSection, "sizemin", std::to_string(sizeMin).c_str());
    file.WriteString(kFileSection, "sizemax", std::to_string(sizeMax).c_str());
}

bool CArchiveRestrictions::Matches(List list, const char* text)
{
    int position = -1;
    // Match answers 0 for a hit. The count is tested first, so a list without terms matches
    // nothing; the position is not used.
    return lists[list].GetTermCount() > 0 && lists[list].Match(text, &position, nullptr) == 0;
}

int CArchiveRestrictions::IncludeWins(List include, const char* text)
{
    if (!text || !*text)
        return 1;
    // Relies on each exclude list following its include list in the enum: kSenderInclude is 2,
    // kSenderExclude 3.
    const List exclude = static_cast<List>(include + 1);
    // Once there are include terms the exclude list is not asked, so a sender that matches both
    // lists passes.
    if (lists[include].GetTermCount() > 0)
        return Matches(include, text) ? 1 : 0;
    return Matches(exclude, text) ? 0 : 1;
}

int CArchiveRestrictions::CheckFolder(const char* text)
{
    if (!text || !*text)
        return 1;
    // Unlike IncludeWins, a folder that matches the include list must still get past the exclude
    // list: with "Inbox" included and "Spam" excluded, "Inbox/Spam" fails here, where a sender
    // pair would let it pass.
    if (lists[kFoldersInclude].GetTermCount() > 0 && !Matches(kFoldersInclude, text))
        return 0;
    return Matches(kFoldersExclude, text) ? 0 : 1;
}

int CArchiveRestrictions::CheckSender(const char* text)
{
    return IncludeWins(kSenderInclude, text);
}

int CArchiveRestrictions::CheckRecipient(const char* text)
{
    return IncludeWins(kRecipientInclude, text);
}

int CArchiveRestrictions::CheckSubject(const char* text)
{
    return IncludeWins(kSubjectInclude, text);
}

int CArchiveRestrictions::CheckMailbox(const char* text)
{
    return IncludeWins(kMailboxInclude, text);
}

int CArchiveRestrictions::CheckSize(int64_t sizeKB) const
{
    // Both bounds are inclusive: at the default maximum 4000000 passes and 4000001 fails.
    return sizeKB >= sizeMin && (sizeMax == 0 || sizeKB <= sizeMax) ? 1 : 0;
}

std::vector<std::string> CArchiveRestrictions::Terms(List list) const
{
    std::vector<std::string> terms;
    // The list belongs to this function; a null one gives an empty vector.
    std::unique_ptr<CSZList> listed(lists[list].ListTerms());
    for (int32_t i = 0; listed && i < listed->count; ++i)
        if (listed->items[i])
            terms.emplace_back(listed->items[i]);
    return terms;
}

ArchiveExportRules CArchiveRestrictions::ExportRules() const
{
    ArchiveExportRules rules;
    // Sender, recipient and mailbox terms are not carried over, so an export is not restricted by
    // them.
    rules.subjectInclude = Terms(kSubjectInclude);
    rules.subjectExclude = Terms(kSubjectExclude);
    rules.foldersInclude = Terms(kFoldersInclude);
    rules.foldersExclude = Terms(kFoldersExclude);
    rules.sizeMin = sizeMin;
    rules.sizeMax = sizeMax;
    return rules;
}
