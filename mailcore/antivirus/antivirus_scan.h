// The antivirus check of one message: its attachments (and the names
// inside zip and RAR attachments, read in memory) tested against the disallowed types, and
// the attachments with a scanned extension decoded and handed to the
// embedded engine (in memory) and, saved as files removed after the scan, to
// the command-line scanners. The result is the message's
// verdict (allowed, marked, kept) with the texts the process logs, stores
// and reports; disallowed or infected attachments may have been removed.
#pragma once

#include "mailcore/antivirus/cmd_line_scanner.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CAntivirusEngine;
class CEmail;
class CLog;
class CMimeMessage;
class CStatistic;
struct CAntivirusSettings;

// What the check of a message needs from the process; nothing owned.
struct AntivirusScanContext {
    const CAntivirusSettings* settings = nullptr;
    CAntivirusEngine* engine = nullptr;
    // Scanners that turn out not to be available are dropped from it.
    std::vector<std::unique_ptr<CCmdLineScanner>>* scanners = nullptr;
    CLog* log = nullptr;                // may be null
    CStatistic* detached = nullptr;     // "EmailInfectedDetached", may be null
    std::string scanFolder;             // where attachments are saved to be scanned
};

class CAntivirusScan {
public:
    // How the type test of one name ended.
    enum TypeVerdict { kTypeAllowed, kTypeRemoved, kTypeStop };

    bool allowed = true;
    bool marked = false;
    bool keep = false;                  // an attachment was removed, or the message is kept
    std::string scannerName = "Generic";
    std::string virusName;
    int32_t resultCode = 0;
    std::string blockedFile;
    std::string actionText;
    std::string reasonText;
    std::vector<std::string> infectedNames;
    std::vector<std::string> virusNames;

    explicit CAntivirusScan(const AntivirusScanContext& context);

    // Walks the message's attachments, attached messages entered, until the
    // end or the first attachment that blocks or marks the whole message by
    // its type, or blocks it by a virus.
    void Run(CEmail& email);

    // The type test of name (with extension, from its last '.') for the
    // attachment part: a disallowed type is removed, marks or blocks.
    TypeVerdict CheckAttachmentType(CEmail& email, CMimeMessage& part, const std::string& name,
                                    const char* extension);
    // The type test of the attachment itself and, for a zip or RAR
    // attachment, of every name inside it.
    TypeVerdict CheckAttachmentTypes(CEmail& email, CMimeMessage& part);

private:
    // Scans one attachment; false when the walk stops (the message is blocked).
    bool ScanAttachment(CEmail& email, CMimeMessage& part, const std::string& name);
    // Runs the command-line scanners on path until one finds a virus.
    bool ScanWithCommandLines(const std::string& path, const std::string& name);
    // Every name in the archive part, read from its decoded bytes in
    // memory: zip when zip is set, else RAR.
    std::vector<std::string> ArchiveNames(CMimeMessage& part, bool zip);
    // Walks the attachments below root; false once the walk stopped.
    bool Walk(CEmail& email, CMimeMessage& root, int32_t depth);

    AntivirusScanContext context;
    std::string subject;
    std::string messageName;
};

// A unique new file in folder whose name ends with "_" and name made safe
// for the file system; empty when none could be made.
std::string MakeAntivirusScratchFile(const std::string& folder, const std::string& name);
