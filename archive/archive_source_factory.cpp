#include "archive/archive_source_factory.h"

#include "archive/archive_page_stand_in.h"
#include "archive/archive_source_stand_in.h"
#include "webbase/web_page.h"

namespace {

// Indexed by ArchiveSourceKind, so the order must follow that enum.
const char* const kSourceNames[kSourceKindCount] = {
    "MDaemonImport", "IMailImport", "HMailImport", "MailDirImport", "ExchangeImport", "TarnwickImport", "PSTImport",
};

}  // namespace

const char* CArchiveSourceFactory::SourceName(ArchiveSourceKind kind)
{
    return kind >= 0 && kind < kSourceKindCount ? kSourceNames[kind] : "";
}

std::unique_ptr<CArchiveImportSource> CArchiveSourceFactory::NewSource(ArchiveSourceKind kind, CArchiver& owner) const
{
    if (kind >= 0 && kind < kSourceKindCount && sources[kind]) {
        if (std::unique_ptr<CArchiveImportSource> made = sources[kind](owner))
            return made;
    }
    return std::make_unique<CArchiveSourceStandIn>(SourceName(kind));
}

std::unique_ptr<CWebPage> CArchiveSourceFactory::NewArchivePage(CArchiver& owner) const
{
    if (archivePage) {
        if (std::unique_ptr<CWebPage> made = archivePage(owner))
            return made;
    }
    return std::make_unique<CArchivePageStandIn>();
}
