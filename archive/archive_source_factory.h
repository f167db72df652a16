// Where the Archiver gets its import sources and its archive page: a maker
// per kind of source and one for the page, filled by the product as the
// sources and pages are built. A kind without a maker gets a named stand-in
// that takes its set-up and imports nothing; without a page maker the
// archive page is a stand-in that answers 503.
#pragma once

#include "archive/archive_import_source.h"

#include <memory>

class CArchiver;
class CWebPage;

using ArchiveSourceMaker = std::unique_ptr<CArchiveImportSource> (*)(CArchiver& owner);
using ArchivePageMaker = std::unique_ptr<CWebPage> (*)(CArchiver& owner);

class CArchiveSourceFactory {
public:
    ArchiveSourceMaker sources[kSourceKindCount] = {};
    ArchivePageMaker archivePage = nullptr;
    // The program the PST scan runs to extract PST files; the scan is not
    // set up while it is missing.
    const char* pstExtractor = "/usr/bin/readpst";

    // "MDaemonImport", "IMailImport", "HMailImport", "MailDirImport",
    // "ExchangeImport", "TarnwickImport", "PSTImport".
    static const char* SourceName(ArchiveSourceKind kind);

    // The kind's source: its maker's, else a stand-in of the kind's name.
    // Never null.
    std::unique_ptr<CArchiveImportSource> NewSource(ArchiveSourceKind kind, CArchiver& owner) const;
    // The page node "archive" (access inherited from the page above it).
    std::unique_ptr<CWebPage> NewArchivePage(CArchiver& owner) const;
};
