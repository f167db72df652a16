// The product's component set, one line per place in start-up order.
//
// To put a built process in place of its stand-in, replace nullptr on its
// line with its maker and include its header below; keep the blank lines
// between the places, so that changes to different places never touch.
#include "app/component_table.h"
#include "archive/archive_page.h"
#include "archive/archiver.h"
#include "archive/exchange/directory_exchange_access.h"
#include "archive/imports/import_sources.h"
#include "mailcore/alerter/alerter.h"
#include "mailcore/antivirus/antivirus_process.h"
#include "mailcore/app/mail_server_app.h"
#include "mailcore/app/smtp_tools.h"
#include "mailcore/app/spam_tools.h"
#include "mailcore/attachments/attachments.h"
#include "mailcore/blocker/blocker.h"
#include "mailcore/censor/censor.h"
#include "mailcore/groups/group_distributer.h"
#include "mailcore/responder/responder.h"
#include "mailcore/router/router.h"
#include "mailcore/signature/adverts.h"
#include "mailcore/signature/signature.h"
#include "mailcore/splitter/smtp_splitter.h"
#include "retrieval/imap_push.h"
#include "retrieval/pop3_reader.h"
#include "smtp/dkim_verify_tool.h"
#include "smtp/greylist_tool.h"
#include "smtp/relay/smtp_relay.h"
#include "smtp/relay/smtp_relay_load_tool.h"
#include "smtp/secure/dkim_sign_tool.h"
#include "smtp/secure/secure_component.h"
#include "smtp/smtp_server.h"
#include "spam/learning/honeypot_hive.h"
#include "spam/learning/honeypot_tools.h"
#include "spam/learning/ngram_matcher_pair.h"
#include "spam/learning/pattern_match_retrain_thread.h"
#include "spam/learning/pattern_matcher.h"
#include "spam/spam_blocker.h"
#include "spam/pages/spam_pages.h"
#include "spam/network/spam_sample_download.h"
#include "spam/learning/spam_shape_text.h"
#include "spam/network/spam_url_download_tool.h"
#include "spam/network/spam_url_downloader.h"
#include "web/dav/web_folders.h"
#include "web/web_ui.h"

// Only stores makers and builds no component itself; a maker runs when it is called with a
// ComponentWiring. The index constant picks the place, so the order of the statements below does
// not decide the start-up order. The tool slots are set on the side and are not part of the
// returned factory.
CComponentFactory QuarnComponentFactory()
{
    CComponentFactory factory;

    factory.exchangeAccess = MakeDirectoryExchangeAccess;

    // These four tools are stored as they are, while several of the spam tools below need a lambda
    // around them to fit their slot.
    SMTPTransportToolSlots().greylist = RunGreylistTool;
    SMTPTransportToolSlots().verifyDKIM = RunDKIMVerifyTool;
    SMTPTransportToolSlots().signDKIM = RunDKIMSignTool;
    SMTPTransportToolSlots().loadTester = RunSMTPLoadTester;
    // The lambda takes the application and the arguments only to fit the slot and uses neither.
    // The path is relative, so it depends on the working directory.
    SpamBlockerToolSlots().listBees = [](CMailServerApp&, const CSZList*) { return ListHoneypotBees("data/hive"); };
    SpamBlockerToolSlots().listGlobalBees = [](CMailServerApp&, const CSZList*) {
        return ListHoneypotBees("data/hive/global");
    };
    SpamBlockerToolSlots().sampleDownload = RunSpamSampleDownloadTool;
    SpamBlockerToolSlots().shapeText = [](CMailServerApp&, const CSZList*) { return RunSpamShapeTextTool(); };
    SpamBlockerToolSlots().urlDownload = [](CMailServerApp&, const CSZList*) { return TestSpamURLDownloader(); };
    // Turns the result into an exit code: 0 stays 0 and anything else becomes 1. The time is taken
    // when the tool runs, not when the slot is filled.
    SpamBlockerToolSlots().threshGlobalBees = [](CMailServerApp&, const CSZList*) {
        return ThinHoneypotBees("data/hive/global", kGlobalBeeThreshold, time(nullptr)) == 0 ? 0 : 1;
    };

    // The return type is written out because the lambda would otherwise return a
    // unique_ptr<CSMTPServer> and not the pointer to the base class that the other component
    // makers return. Each maker hands on only those parts of the wiring that its object takes.
    factory.components[kComponentSMTPServer] = [](const ComponentWiring& w) -> std::unique_ptr<CServiceAppComponent> {
        return std::make_unique<CSMTPServer>(w.userDB, w.localAddresses, w.ipLocator);
    };

    factory.components[kComponentPOP3Reader] = [](const ComponentWiring& w) -> std::unique_ptr<CServiceAppComponent> {
        return std::make_unique<CPOP3Reader>(w.userDB, w.localAddresses, w.webPages);
    };

    factory.components[kComponentSMTPRelay] = [](const ComponentWiring& w) -> std::unique_ptr<CServiceAppComponent> {
        return std::make_unique<CSMTPRelay>(w.processor);
    };

    // MakeProcess<T> fills the places whose process is given nothing from the wiring here. A
    // process that comes to need something from it gets a lambda of its own, like the spam blocker
    // below.
    factory.processes[kProcessSMTPSplitter] = MakeProcess<CSMTPSplitter>;

    // The spam blocker gets its helpers as makers, so this table alone names the concrete hive,
    // matchers, thread, pages and downloader. All the makers have to be set before the constructor
    // is called, as they are handed over there.
    factory.processes[kProcessSpamBlocker] = [](const ComponentWiring& w) -> std::unique_ptr<CEmailProcess> {
        SpamBlockerMakers makers;
        makers.hive = MakeHoneypotHive;
        makers.senderMatchers = MakeSenderNGramMatcher;
        makers.contentMatchers = MakeBoundaryNGramMatcher;
        makers.patternMatcher = MakeSpamPatternMatcher;
        makers.retrainThread = MakePatternMatchRetrainThread;
        makers.pages = MakeSpamPages;
        makers.urlDownloader = MakeSpamURLDownloader;
        auto blocker = std::make_unique<CSpamBlocker>(w.userDB, w.webPages, makers);
        // Set while the pointer still has the concrete type; the return below turns it into a
        // pointer to CEmailProcess.
        blocker->SetIPLocator(w.ipLocator);
        return blocker;
    };

    factory.processes[kProcessAntivirus] = MakeProcess<CAntivirus>;

    // Passes the global header store and not one of its own, so the blocker works on the same
    // store as other users of CEmailHeaderStore::Global().
    factory.processes[kProcessBlocker] = [](const ComponentWiring& w) -> std::unique_ptr<CEmailProcess> {
        return std::make_unique<CBlocker>(CEmailHeaderStore::Global(), w.userDB);
    };

    factory.processes[kProcessCensor] = MakeProcess<CCensor>;

    factory.processes[kProcessResponder] = [](const ComponentWiring& wiring) -> std::unique_ptr<CEmailProcess> {
        return std::make_unique<CResponder>(wiring.userDB, wiring.webPages);
    };

    factory.processes[kProcessRouter] = MakeProcess<CRouter>;

    factory.processes[kProcessGroupDistributer] = MakeProcess<CGroupDistributer>;

    factory.processes[kProcessAlerter] = MakeProcess<CAlerter>;

    factory.processes[kProcessAttachments] = [](const ComponentWiring& w) -> std::unique_ptr<CEmailProcess> {
        auto attachments = std::make_unique<CAttachments>();
        // The web pages come through a setter here, so they have to be set before the process is
        // handed out; the responder above takes them in its constructor.
        attachments->SetWebPages(w.webPages);
        return attachments;
    };

    factory.processes[kProcessIMAPPush] = MakeProcess<CIMAPPush>;

    factory.processes[kProcessWebFolders] = [](const ComponentWiring& w) -> std::unique_ptr<CEmailProcess> {
        // Ends as null when there is no application, when it has no web UI, or when its web UI is
        // not a CWebUI, since dynamic_cast passes null through.
        auto* webUI = w.app ? dynamic_cast<CWebUI*>(w.app->GetWebUI()) : nullptr;
        // The web UI is looked at once, when this maker runs, so it has to exist and be enabled by
        // then; otherwise the web folders get a null server. The pointer passes no ownership, so
        // the web UI's server must live as long as it is used.
        return std::make_unique<CWebFolders>(webUI && webUI->IsEnabled() ? &webUI->Server() : nullptr);
    };

    factory.processes[kProcessArchiver] = [](const ComponentWiring& w) -> std::unique_ptr<CEmailProcess> {
        // Filled completely before the archiver is built, because the constructor receives it. The
        // archive page is set after AddImportSources, so this maker is the one that stands.
        CArchiveSourceFactory sources;
        AddImportSources(sources);
        sources.archivePage = CArchivePage::Make;
        auto archiver = std::make_unique<CArchiver>(sources);
        archiver->SetWebPages(w.webPages);
        return archiver;
    };

    factory.processes[kProcessLegitimizer] = [](const ComponentWiring& w) -> std::unique_ptr<CEmailProcess> {
        return std::make_unique<CLegitimizer>(w.userDB);
    };

    factory.processes[kProcessMarket] = MakeProcess<CMarket>;

    factory.processes[kProcessAdverts] = MakeProcess<CAdverts>;

    factory.processes[kProcessSecure] = MakeProcess<CSecureComponent>;

    return factory;
}
