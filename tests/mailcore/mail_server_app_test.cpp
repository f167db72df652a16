// The mail server application's component set: every place in its fixed
// order, made by the factory or stood in for, the processes handed to the
// processor, the stores lent to the components, and the end that deletes
// each object once.
#include "mailcore/app/mail_server_app.h"

#include "core/config.h"
#include "core/xml_document.h"
#include "mailcore/app/email_processor.h"
#include "mailcore/app/stand_in_component.h"
#include "mailcore/app/stand_in_process.h"
#include "tests/support/core/shipped_descriptor.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// A working folder made current for the test.
class MailServerAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = std::filesystem::current_path();
        // The old folder is saved before the change, and TearDown returns to it before the
        // temporary folder is destroyed, since some platforms refuse to delete a current folder.
        std::filesystem::current_path(folder.Path());
    }
    void TearDown() override { std::filesystem::current_path(previous); }

    TempFolder folder;
    std::filesystem::path previous;
};

// A process made by a maker, which counts its deletions.
int censorDeletions = 0;
class MadeCensor : public CStandInProcess {
public:
    MadeCensor() : CStandInProcess("Censor", "censor", 2) {}
    ~MadeCensor() override { ++censorDeletions; }
};

std::vector<std::string> DisplayNames(const CMailServerApp& app)
{
    std::vector<std::string> names;
    for (int32_t i = 0; i < app.GetComponentCount(); ++i)
        names.push_back(app.GetComponent(i)->GetDisplayName());
    return names;
}

}  // namespace

TEST_F(MailServerAppTest, ComponentsAndProcessesStandInTheirFixedOrder)
{
    CComponentFactory factory;
    // Only this place gets a maker of the test's own; the rest of the factory stays as
    // constructed.
    factory.processes[kProcessCensor] = MakeProcess<MadeCensor>;
    // The counter is global, so it is reset in case the test runs more than once in a process.
    censorDeletions = 0;
    {
        CMailServerApp app(0, "Maker", "", "Product", "", "1.0", "1", factory);
        EXPECT_EQ(app.BuildComponents(), 0);
        // The processor stands fourth, after the server, reader and relay; the processes follow it
        // in the same list.
        const std::vector<std::string> expected = {
            "SMTP Server", "POP3 Reader", "SMTP Relay", "Email Processor", "SMTP Splitter", "SPAM Blocker",
            "Antivirus",   "Blocker",     "Censor",     "Responder",       "Router",        "Group",
            "Alerter",     "Attachments", "IMAP Push",  "Web Folders",     "Archiver",      "Legitimizer",
            "Market",      "Adverts",     "Secure"};
        EXPECT_EQ(DisplayNames(app), expected);

        CEmailProcessor* processor = app.GetEmailProcessor();
        ASSERT_NE(processor, nullptr);
        // An assertion that stops the test, because the loop below uses each id as an index into
        // the processor.
        ASSERT_EQ(processor->ProcessCount(), kProcessCount);
        for (int32_t id = 0; id < kProcessCount; ++id) {
            const ComponentPlace& place = CComponentFactory::ProcessPlaceOf(static_cast<MailProcessId>(id));
            CEmailProcess* process = processor->GetProcess(id);
            // A process id is also its position in the processor, and both routes must lead to the
            // same object, not to two copies.
            EXPECT_EQ(process, app.GetMailProcess(static_cast<MailProcessId>(id)));
            EXPECT_STREQ(process->GetSectionName(), place.section);
            EXPECT_EQ(process->runOnSubmitted, place.runOnSubmitted) << place.section;
            EXPECT_EQ(process->owner, processor);
        }
        EXPECT_NE(dynamic_cast<MadeCensor*>(app.GetMailProcess(kProcessCensor)), nullptr);
        EXPECT_EQ(app.GetMailProcess(kProcessCensor)->priority, 2);
        EXPECT_NE(app.GetUserDB(), nullptr);
        EXPECT_TRUE(folder.Exists("data/users"));
        app.EndComponents();
        EXPECT_EQ(app.GetComponentCount(), 0);
        // The first check shows that EndComponents itself deletes the process. The one after the
        // block shows that the application's destructor does not delete it again.
        EXPECT_EQ(censorDeletions, 1);
    }
    EXPECT_EQ(censorDeletions, 1);
}

TEST_F(MailServerAppTest, ConfigurationLendsEachComponentItsStores)
{
    // The descriptor and the configuration are declared before the application and so outlive it,
    // as Configure is handed pointers into both.
    CXMLDocument descriptor;
    ASSERT_TRUE(LoadShippedDescriptor(descriptor));
    CConfig config;
    // No factory is passed, and the casts to CStandInComponent below rely on these three places
    // being stood in for.
    CMailServerApp app(0, "Maker", "", "Product", "", "1.0", "1");
    app.BuildComponents();
    // Success is 1 here, whereas BuildComponents reports it as 0. The components must be built
    // first, since configuring is what lends them their stores.
    ASSERT_EQ(app.Configure(&config, descriptor.root, 0), 1);

    struct Case {
        MailComponentId id;
        // The order of the roles counts, because the lists are compared element by element.
        std::vector<CMailStores::Role> roles;
    } cases[] = {
        {kComponentSMTPServer, {CMailStores::kRecv, CMailStores::kIn}},
        {kComponentPOP3Reader, {CMailStores::kRecv, CMailStores::kIn, CMailStores::kProcess}},
        {kComponentSMTPRelay,
         {CMailStores::kQueue, CMailStores::kOut, CMailStores::kRetry, CMailStores::kError, CMailStores::kSent}},
    };
    for (const Case& c : cases) {
        auto* standIn = dynamic_cast<CStandInComponent*>(app.GetMailComponent(c.id));
        ASSERT_NE(standIn, nullptr);
        std::vector<CEmailStore*> expected;
        for (CMailStores::Role role : c.roles)
            expected.push_back(&app.GetStore(role));
        // Addresses are compared, not contents: each component must hold the application's own
        // store objects, so that all of them work on the same mail.
        EXPECT_EQ(standIn->Stores(), expected) << standIn->GetDisplayName();
        EXPECT_EQ(standIn->Processor(), app.GetEmailProcessor());
    }
    // The store folders appear under the current folder, which is why the fixture changes it
    // first.
    EXPECT_TRUE(folder.Exists("emailin"));
    EXPECT_TRUE(folder.Exists("emailerror"));
    app.EndComponents();
}
