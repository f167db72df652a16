// The built import sources' makers.
#include "archive/imports/import_sources.h"

#include "archive/imports/archiver_import_host.h"
#include "archive/imports/hmail_import.h"
#include "archive/imports/imail_import.h"
#include "archive/imports/maildir_import.h"
#include "archive/imports/mdaemon_import.h"
#include "archive/imports/pst_import.h"
#include "archive/imports/tarnwick_import.h"
#include "foundation/files/folders.h"
#include "foundation/text/binstr.h"

#include <string>

namespace {

template <class Source>
std::unique_ptr<CArchiveImportSource> MakeSource(CArchiver& owner)
{
    return std::make_unique<Source>(std::make_unique<CArchiverImportHost>(owner));
}

// The PST extractor: "pstextract" beside the service's program.
const std::string& PstExtractorPath()
{
    static const std::string path = [] {
        CStr folder;
        GetExecutableFolder(folder);
        std::string text(folder.data ? folder.data : "", static_cast<size_t>(folder.length));
        if (!text.empty() && text.back() != '/')
            text += '/';
        return text + "pstextract";
    }();
    return path;
}

std::unique_ptr<CArchiveImportSource> MakePstScan(CArchiver& owner)
{
    return std::make_unique<CPSTImport>(std::make_unique<CArchiverImportHost>(owner), PstExtractorPath());
}

}  // namespace

void AddImportSources(CArchiveSourceFactory& factory)
{
    factory.sources[kSourceMDaemon] = MakeSource<CMDaemonImport>;
    factory.sources[kSourceIMail] = MakeSource<CIMailImport>;
    factory.sources[kSourceHMail] = MakeSource<CHMailImport>;
    factory.sources[kSourceMailDir] = MakeSource<CMailDirImport>;
    factory.sources[kSourceTarnwick] = MakeSource<CTarnwickImport>;
    factory.sources[kSourcePstScan] = MakePstScan;
    factory.pstExtractor = PstExtractorPath().c_str();
}
