// Maildir tree imports.
#include "archive/imports/maildir_import.h"

#include "archive/readers/maildir_envelope.h"
#include "archive/readers/maildir_names.h"
#include "archive/readers/maildir_source.h"
#include "foundation/text/binstr.h"

CMailDirImport::CMailDirImport(std::unique_ptr<CImportHost> importHost, ClockSource now)
    : CFolderImport(std::move(importHost), "MailDirImport", "maildir", now)
{
}

int32_t CMailDirImport::FindMailboxesIn(const CConfinedFolder& root, const std::string& relative,
                                        std::vector<std::string>& found)
{
    return CMailDirSource::FindMaildirs(root, relative, found) == CMailDirSource::kMailDirOk ? kImportOk
                                                                                            : kImportNoMailboxes;
}

int32_t CMailDirImport::ImportFile(Walk& walk, const std::string& path, const BeneathEntry& entry, CStatFile& state)
{
    if (IsMailDirMetadataFile(entry.name))
        return kImportOk;
    return ImportWholeFile(walk, path, entry, state, ScanMailDirEnvelope);
}

int CMailDirImport::IsMessageFolder(const std::string& folder)
{
    return MailDirIsMessageFolder(folder, Flags() & kMailDirTakeNew);
}

std::string CMailDirImport::FolderName(const std::string& folder)
{
    return MailDirFolderName(folder);
}
