// The SMTP splitter: copies mail to further recipients. A recipient whose
// whole address, or else whose domain, is named in the splitter table gets
// one more envelope recipient beside it: the target address, or the same
// local part at the target domain. Only the envelope changes.
#pragma once

#include "mailcore/pipeline/email_process.h"

#include <memory>
#include <string>
#include <unordered_map>

class CSMTPSplitter : public CEmailProcess {
public:
    // "SMTP Splitter", section "smtpsplitter".
    CSMTPSplitter();

    // Reads "splitters": entries "source:target" separated by ",", each
    // side trimmed of blanks; an entry without ':' is left out. An empty setting removes the table.
    int Configure(CConfig* config, CXMLElement* root, int flag) override;
    // Adds the targets of the recipients the message came with.
    void ProcessInPlace(CEmailStore* workStore, CEmail& email) override;
    bool MayTakeMessage() const override { return false; }

    // Number of sources in the table; 0 without one.
    size_t SourceCount() const { return table_ ? table_->size() : 0; }

private:
    // Lower-cased source (address or domain) to target.
    std::unique_ptr<std::unordered_map<std::string, std::string>> table_;
};
