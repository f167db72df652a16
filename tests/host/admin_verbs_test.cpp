// The application's one table of administration verbs: the built-in verbs
// first, then those the components add when they are added, each run from
// there alone; a component's verbs leave with it, and the directory verbs
// find the component a request names.
#include "app_fixture.h"

#include "host/admin_reply.h"
#include "host/admin_verbs.h"
#include "core/service/admin_result.h"
#include "tests/support/host/admin_verb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Verbs that answer with a fixed text, one of them named like a built-in
// verb.
class CPingVerbs : public CAdminVerbSource {
public:
    explicit CPingVerbs(std::string answer) : answer(std::move(answer)) {}
    // The object passes itself as the owner of its verbs, which is how they can be found again and
    // removed when it goes.
    void AddVerbs(CAdminVerbs& verbs) override
    {
        // One table serves all instances, because it holds member functions and no object; the
        // object comes from the first argument of Add.
        static const AdminVerb<CPingVerbs> kVerbs[] = {
            {"PING", &CPingVerbs::Ping},
            {"GETSTATUS", &CPingVerbs::Ping},
        };
        verbs.Add(*this, kVerbs);
    }
    // The request is not looked at, so the verb can also be run with a null one. The answer is
    // appended, and text already in the reply stays.
    int32_t Ping(CHTTPRequest*, CAdminReply* reply)
    {
        reply->text.AppendSz(answer.c_str());
        return kAdminSuccess;
    }

private:
    std::string answer;
};

// A component that answers verbs itself.
class CVerbComponent : public CServiceAppComponent, public CPingVerbs {
public:
    // One text serves as both display name and section, so the uid in a request matches it.
    CVerbComponent(const char* section, std::string answer)
        : CServiceAppComponent(section, section), CPingVerbs(std::move(answer))
    {
    }
    int Configure(CConfig*, CXMLElement*, int) override { return 1; }
    int64_t GetMemoryUsage(CStr&) override { return 0; }
    // The conversion yields the address of the second base, which differs from the component's
    // address as a CServiceAppComponent.
    CAdminVerbSource* VerbSource() override { return this; }
};

// A component whose verbs are a member's.
class CMemberVerbComponent : public CServiceAppComponent {
public:
    CMemberVerbComponent(const char* section, std::string answer)
        : CServiceAppComponent(section, section), verbs(std::move(answer))
    {
    }
    int Configure(CConfig*, CXMLElement*, int) override { return 1; }
    int64_t GetMemoryUsage(CStr&) override { return 0; }
    // The source lives inside the component and dies with it, so its verbs must leave the table
    // before the component is destroyed.
    CAdminVerbSource* VerbSource() override { return &verbs; }

private:
    CPingVerbs verbs;
};

class AdminVerbsTest : public AppFolder {
protected:
    // The verb goes to Command, which looks it up, and also to RunAdminVerb, which supplies the
    // request and the reply and returns code and text together.
    AdminVerbAnswer Ask(CServiceApp& app, const char* verb, const std::string& query = "")
    {
        return RunAdminVerb([&](CHTTPRequest* request, CAdminReply* reply) { return app.Command(verb, request, reply); },
                            verb, query);
    }

    // The application keeps a reference to this list. As a fixture member it outlives an
    // application declared in the test body.
    EventList events;
};

}  // namespace

TEST_F(AdminVerbsTest, ComponentsAddTheirVerbsAfterTheBuiltInOnesAndTakeThemAlong)
{
    CTestApp app(events);
    app.AddComponent(new CVerbComponent("first", "one"));
    app.AddComponent(new CMemberVerbComponent("second", "two"));

    // Both components offer PING. The lookup ignores case and the earlier addition answers.
    EXPECT_EQ(Ask(app, "ping").reply, "one") << "the first component added keeps the verb";
    AdminVerbAnswer status = Ask(app, "GETSTATUS");
    EXPECT_EQ(status.code, kAdminSuccess);
    EXPECT_NE(status.reply.find("<STATUS>"), std::string::npos) << "a built-in verb is never shadowed";
    EXPECT_EQ(Ask(app, "NOSUCHVERB").code, kAdminNotHandled);

    // The component goes, its verbs with it (a member's too); the next one
    // answers.
    delete app.RemoveComponentAt(0);
    EXPECT_EQ(Ask(app, "PING").reply, "two");
    // The remaining component has moved up to index 0. Removal only hands it back; the caller
    // deletes it.
    delete app.RemoveComponentAt(0);
    EXPECT_EQ(Ask(app, "PING").code, kAdminNotHandled);
}

TEST_F(AdminVerbsTest, DirectoryVerbsGoToTheComponentTheRequestNames)
{
    // The paths are relative to the fresh folder that the fixture has made current.
    std::filesystem::create_directories("one");
    std::filesystem::create_directories("two");
    std::ofstream("one/page.html") << "first page";
    std::ofstream("two/page.html") << "second page";
    CTestApp app(events);
    auto* first = new CVerbComponent("first", "");
    first->SetTextSettings("one", "myone", "*", "*", nullptr);
    auto* second = new CVerbComponent("second", "");
    second->SetTextSettings("two", "mytwo", "*", "*", nullptr);
    // It gets no text settings and therefore no folder, which the "uid=bare" request below relies
    // on.
    auto* bare = new CVerbComponent("bare", "");
    app.AddComponent(first);
    app.AddComponent(second);
    app.AddComponent(bare);

    EXPECT_EQ(Ask(app, "DIRGET", "uid=second&path=two/page.html").reply, "second page");
    EXPECT_EQ(Ask(app, "dirget", "uid=first&path=one/page.html").reply, "first page");
    // The component is found but the path lies outside its folder, hence a refusal. Without a
    // folder or a uid nobody takes the request, and the code is kAdminNotHandled instead.
    EXPECT_EQ(Ask(app, "DIRGET", "uid=first&path=two/page.html").code, kAdminNotAuthorized)
        << "only the named component's folders";
    EXPECT_EQ(Ask(app, "DIRGET", "uid=bare&path=one/page.html").code, kAdminNotHandled) << "no folder to browse";
    EXPECT_EQ(Ask(app, "DIRGET", "path=one/page.html").code, kAdminNotHandled) << "no component named";
}

TEST(AdminVerbTable, AVerbSourceIsRemovedByAnyOfItsBases)
{
    CVerbComponent component("solo", "here");
    // The table is used without an application. Being declared after the component, it is
    // destroyed first and never outlives the owner of its verbs.
    CAdminVerbs verbs;
    static_cast<CAdminVerbSource&>(component).AddVerbs(verbs);
    CAdminReply reply;
    EXPECT_EQ(verbs.Run("Ping", nullptr, &reply), kAdminSuccess);
    EXPECT_STREQ(reply.text.data, "here");
    // The verbs were added through one base and are removed through the other. The two base parts
    // have different addresses, so the table must recognise the whole object; comparing plain base
    // addresses would leave the verbs behind.
    verbs.Remove(static_cast<CServiceAppComponent&>(component));
    EXPECT_EQ(verbs.Run("PING", nullptr, &reply), kAdminNotHandled);
    EXPECT_EQ(verbs.Run(nullptr, nullptr, &reply), kAdminNotHandled);
}

TEST(AdminVerbTable, AHandlerPassesOnWhatItDoesNotServeToTheNextOfTheVerb)
{
    // Two owners of one verb, each serving one store; a third verb whose
    // only handler passes everything on.
    const int users = 0, folders = 0, nobody = 0;
    // Builds a handler that answers for one store and otherwise returns kAdminNotHandled, which
    // lets the table try the next handler of the verb. The captured pointers refer to string
    // literals, so they stay valid as long as the handler.
    auto serving = [](const char* store, const char* answer) {
        return [store, answer](CHTTPRequest* request, CAdminReply* reply) {
            if (!request || request->GetParamText("store") != store)
                return kAdminNotHandled;
            reply->text.AppendSz(answer);
            return kAdminSuccess;
        };
    };
    CAdminVerbs verbs;
    // The owners are plain ints that all hold 0, so only their addresses tell them apart.
    verbs.Add("LISTGET", users, serving("users", "user list"));
    verbs.Add("LISTGET", folders, serving("webfolders", "folder list"));
    verbs.Add("NEVER", nobody, [](CHTTPRequest*, CAdminReply*) { return kAdminNotHandled; });

    const struct {
        const char* verb;
        const char* query;
        int32_t code;
        const char* reply;
    } kCases[] = {
        {"LISTGET", "store=users", kAdminSuccess, "user list"},
        {"listget", "store=webfolders", kAdminSuccess, "folder list"},
        {"LISTGET", "store=other", kAdminNotHandled, ""},
        {"LISTGET", "", kAdminNotHandled, ""},
        {"NEVER", "store=users", kAdminNotHandled, ""},
    };
    for (const auto& c : kCases) {
        AdminVerbAnswer answer = RunAdminVerb(
            [&](CHTTPRequest* request, CAdminReply* reply) { return verbs.Run(c.verb, request, reply); }, c.verb,
            c.query);
        EXPECT_EQ(answer.code, c.code) << c.verb << "?" << c.query;
        // A handler that passes must leave the reply empty, or its text would end up in front of
        // the next handler's answer.
        EXPECT_EQ(answer.reply, c.reply) << c.verb << "?" << c.query;
    }

    // Removes one owner's handler only; the verb stays, and the other store is still served.
    verbs.Remove(users);
    EXPECT_EQ(RunAdminVerb([&](CHTTPRequest* request,
                               CAdminReply* reply) { return verbs.Run("LISTGET", request, reply); },
                           "LISTGET", "store=webfolders")
                  .reply,
              "folder list");
}
