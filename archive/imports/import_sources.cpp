// The built import sources' makers.
#include "archive/imports/import_sources.h"

#include "archive/exchange/directory_exchange_organisation.h"
#include "archive/exchange/exoledb_store.h"
#include "archive/exchange/power_shell_exchange_shell.h"
#include "archive/imports/archiver_import_host.h"
#include "archive/imports/exchange_import.h"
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

// Registers, for each source kind, a function that builds the source when called; registering
// itself builds none. Each maker gives its source a new CArchiverImportHost over the Archiver
// passed in, and the source owns that host. Sources that need only a host share the template,
// while the PST and Exchange makers also pass the extractor's path, which is worked out once and
// kept for the life of the program.
template <class Source>
std::unique_ptr<CArchiveImportSource> MakeSource(CArchiver& owner)
{
    return std::make_unique<Source>(std::make_unique<CArchiverImportHost>(owner));
}

// The PST extractor: "pstextract" beside the service's program.
const std::string& PstExtractorPath()
{
    // The static is filled on the first call, and later calls return the same string.
    static const std::string path = [] {
        CStr folder;
        GetExecutableFolder(folder);
        std::string text(folder.data ? folder.data : "", static_cast<size_t>(folder.length));
        // "/opt/x" gives "/opt/x/pstextract". An empty folder gets no "/", since that would point
        // to the file system's root.
        if (!text.empty() && text.back() != '/')
            text += '/';
        return text + "pstextract";
    }();
    return path;
}

// The constructor takes the extractor's path as well, so MakeSource, which passes only a host,
// does not fit.
std::unique_ptr<CArchiveImportSource> MakePstScan(CArchiver& owner)
{
    return std::make_unique<CPSTImport>(std::make_unique<CArchiverImportHost>(owner), PstExtractorPath());
}

// The Exchange import over this machine's registry store, the directory,
// the Exchange store access and the Exchange shell.
std::unique_ptr<CArchiveImportSource> MakeExchangeImport(CArchiver& owner)
{
    // Every Exchange source gets its own three services and owns them from the move on.
    ExchangeImportServices services;
    services.organisation = std::make_unique<CDirectoryExchangeOrganisation>();
    services.store = std::make_unique<CExOLEDBStore>();
    services.shell = std::make_unique<CPowerShellExchangeShell>();
    return std::make_unique<CExchangeImport>(std::make_unique<CArchiverImportHost>(owner), PstExtractorPath(),
                                             std::move(services));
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
    factory.sources[kSourceExchange] = MakeExchangeImport;
    // The pointer leads into the function's static string, so it stays valid after this call; that
    // of a temporary string would not.
    factory.pstExtractor = PstExtractorPath().c_str();
}
