// The antivirus process's settings: what it does with disallowed attachment
// types and infected attachments, which attachments it scans, where infected
// mail is kept, and who is told.
#pragma once

#include "foundation/rules/wild_list.h"
#include "mailcore/antivirus/antivirus_notice.h"
#include "mailcore/antivirus/cmd_line_scanner_list.h"

#include <cstdint>
#include <memory>
#include <string>

class CConfig;
class CXMLElement;

// Bits of antivirus:antivirusaction.
enum AntivirusActionBit : uint32_t {
    kAvActionBlock = 2,    // blocking allowed (else a blocked message is only marked)
    kAvActionMark = 4,     // marking allowed (else a marked message passes unmarked)
    kAvActionKeep = 8,     // blocked and marked messages go to the Infected Store
};

// Values of antivirus:attachments and antivirus:scanner; any value other
// than these blocks.
enum AntivirusHandling : int32_t {
    kAvHandlingOff = 0,
    kAvHandlingMark = 1,
    kAvHandlingRemove = 2,  // the attachment is removed (detached) from the message
};

// Bits of antivirus:alertto.
enum AntivirusNoticeTo : uint32_t {
    kAvNoticeAdministrators = 2,
    kAvNoticeSender = 4,
    kAvNoticeRecipients = 8,
};

struct CAntivirusSettings {
    int32_t updateIntervalHours = 1;
    int32_t proxyType = 0;
    std::string proxyHost;
    int32_t proxyPort = 0;
    std::string proxyUser;
    std::string proxyPassword;
    uint32_t action = 0xFFFF;
    std::string infectedFolder;  // read only with kAvActionKeep
    std::string markString = "Potential SPAM:";
    int32_t attachmentHandling = kAvHandlingOff;
    std::unique_ptr<CWildList> disallowed;  // null: no disallowed types
    int32_t scannerHandling = kAvHandlingOff;
    std::unique_ptr<CWildList> scanned;     // null: nothing is scanned
    bool quarantineAlert = false;
    int32_t alertAfter = 0;
    bool notify = false;
    AntivirusNoticeSetup notice;
    std::string adviceVirus;
    std::string adviceType;
    CmdLineScannerChoice scanners;

    // Reads the update interval and the proxy keys.
    void ReadEngineKeys(CConfig& config, CXMLElement* root);
    // Reads every other key. The pattern lists are replaced (dropped when no
    // pattern is given, or when their handling is off and, for the scanned
    // extensions, no command-line scanner is chosen either); the
    // notification keys are read only while notifications are on.
    void ReadProcessKeys(CConfig& config, CXMLElement* root);
    // Bytes of the texts and pattern lists, for the memory report.
    int64_t TextBytes() const;
};

// Bytes of a pattern list: its patterns' lengths plus 8 per pattern; 0 for none.
int64_t WildListBytes(const CWildList* list);
