/*
 * Adds further envelope recipients to a message according to a table of source and target pairs.
 * Configure rebuilds the table from the settings, and ProcessInPlace looks up each recipient in
 * it, first by whole address and then by domain. Both lower-case the source side, which makes the
 * lookup independent of ASCII case, while targets keep their spelling. Without a table, messages
 * pass through unchanged.
 */
#include "mailcore/splitter/smtp_splitter.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/string_trim.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"
#include "foundation/containers/sz_list.h"
#include "message/email.h"
#include "message/email_address.h"

#include <string>
#include <vector>

CSMTPSplitter::CSMTPSplitter() : CEmailProcess("SMTP Splitter", "smtpsplitter") {}

int CSMTPSplitter::Configure(CConfig* config, CXMLElement* root, int flag)
{
    int result = CEmailProcess::Configure(config, root, flag);
    if (config && GetLog())
        GetLog()->Configure(config, root, GetSectionName());
    // Dropped before anything is read, so a reconfiguration that finds no entries leaves no old
    // rules behind.
    table_.reset();
    if (!config)
        return result;
    CSZList* entries = nullptr;
    config->GetList(root, ConfigKey("smtpsplitter:splitters"), &entries);
    std::unique_ptr<CSZList> owned(entries);
    if (!owned || owned->count == 0)
        return result;
    table_ = std::make_unique<std::unordered_map<std::string, std::string>>();
    for (int32_t i = 0; i < owned->count; ++i) {
        const std::string entry = owned->items[i] ? owned->items[i] : "";
        // Only the first colon divides an entry; later ones belong to the target. When a source is
        // listed twice, the last entry wins.
        const size_t colon = entry.find(':');
        if (colon == std::string::npos)
            continue;
        // Entries are often written ", ": the blanks and tabs around each side go.
        const std::string source(TrimmedView(std::string_view(entry).substr(0, colon), kTrimSpaceTab));
        const std::string target(TrimmedView(std::string_view(entry).substr(colon + 1), kTrimSpaceTab));
        Log(kLogMessage, kLogGeneral, "Enabling splitter for %s->%s", source.c_str(), target.c_str());
        (*table_)[AsciiLowerCopy(source)] = target;
    }
    return result;
}

void CSMTPSplitter::ProcessInPlace(CEmailStore* workStore, CEmail& email)
{
    if (!table_)
        return;
    // The recipients are copied first because the loop below adds to the envelope. Added targets
    // are therefore not looked up themselves: with a to b and b to c, mail for a gains b but not
    // c.
    std::vector<std::string> recipients;
    for (int32_t i = 0; i < email.envelope.GetRecipientCount(); ++i)
        recipients.emplace_back(email.envelope.GetRecipient(i) ? email.envelope.GetRecipient(i) : "");
    for (const std::string& recipient : recipients) {
        auto found = table_->find(AsciiLowerCopy(recipient));
        if (found != table_->end()) {
            Log(kLogMessage, kLogDebug, "Splitting email for %s and adding recipient %s to email", recipient.c_str(),
                found->second.c_str());
            email.SetModified(1);
            email.envelope.AddRecipient(found->second.c_str());
            continue;
        }
        const std::string_view domain = AddressDomainText(recipient);
        if (domain.empty())
            continue;
        found = table_->find(AsciiLowerCopy(domain));
        if (found == table_->end())
            continue;
        // With the entry "a.test:b.test", local part "Joe" at "A.test" gains "Joe" at "b.test".
        const std::string added = std::string(AddressLocalText(recipient)) + "@" + found->second;
        Log(kLogMessage, kLogDebug, "Splitting email by domain for %s and adding recipient %s to email",
            recipient.c_str(), added.c_str());
        email.SetModified(1);
        email.envelope.AddRecipient(added.c_str());
    }
}
