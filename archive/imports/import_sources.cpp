// The built import sources' makers.
#include "archive/imports/import_sources.h"

#include "archive/imports/archiver_import_host.h"
#include "archive/imports/hmail_import.h"
#include "archive/imports/imail_import.h"
#include "archive/imports/maildir_import.h"
#include "archive/imports/mdaemon_import.h"
#include "archive/imports/tarnwick_import.h"

namespace {

template <class Source>
std::unique_ptr<CArchiveImportSource> MakeSource(CArchiver& owner)
{
    return std::make_unique<Source>(std::make_unique<CArchiverImportHost>(owner));
}

}  // namespace

void AddImportSources(CArchiveSourceFactory& factory)
{
    factory.sources[kSourceMDaemon] = MakeSource<CMDaemonImport>;
    factory.sources[kSourceIMail] = MakeSource<CIMailImport>;
    factory.sources[kSourceHMail] = MakeSource<CHMailImport>;
    factory.sources[kSourceMailDir] = MakeSource<CMailDirImport>;
    factory.sources[kSourceTarnwick] = MakeSource<CTarnwickImport>;
}
