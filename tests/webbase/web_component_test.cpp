// Page components: the size actions that only the component a request
// names takes, the dirty mark, output kept between requests while nothing
// changed, the block and its script (a name that is not a plain identifier
// gets none; the session's cookie text is escaped), the session's
// components made on first use, and their end with the session at logout,
// expiry and shutdown.
#include "bob_fixture.h"
#include "webbase/http_interface.h"
#include "webbase/web_component.h"
#include "webbase/web_component_list.h"
#include "webbase/web_page.h"

#include "core/service/template.h"
#include "net/http_web_session.h"
#include "tests/support/net/dispatched_request.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace {

// What the test components did, by component name.
struct ComponentEvents {
    // Reading a name that was not counted yet gives 0, because operator[] inserts a zero; the
    // tests rely on this when they expect that nothing happened.
    std::map<std::string, int> renders, handled, ended, deleted;
};

// Renders "<name>#<render count>"; a request whose form field "change"
// names it changes what it shows; fails to render while failing is set.
class CountingComponent : public CWebComponent {
public:
    CountingComponent(const char* name, bool useCache, ComponentEvents& log) : CWebComponent(name, useCache), events(log)
    {
    }
    // The name belongs to the base class, whose destructor runs after this one, so GetName() can
    // still be used as the key here.
    ~CountingComponent() override { ++events.deleted[GetName()]; }
    int HandleRequest(CWebSession*, CHTTPRequest* request) override
    {
        // Counted before the form is looked at, so the number is that of calls, not of changes
        // found.
        ++events.handled[GetName()];
        const char* change = request->GetFormField(6, "change", 1);
        // A missing field counts as no change. The comparison is exact in case, and a result of 1
        // is what makes HandleRequestBase mark the component dirty.
        return change && std::string(change) == GetName();
    }
    int Render(CWebSession*, CHTTPRequest*, CStr& out) override
    {
        // The count goes up before failing is looked at, so a failed render uses up a number too:
        // after "list#2" and one failure the next good output is "list#4".
        const int count = ++events.renders[GetName()];
        // The text is appended even when the render then answers 0, which lets a test see whether
        // partial output of a failed render is thrown away.
        out.AppendSz((std::string(GetName()) + "#" + std::to_string(count)).c_str());
        return failing ? 0 : 1;
    }
    // Kept apart from the deletions, so a test can tell that a component was both told of its
    // session's end and destroyed.
    void OnSessionEnd(CWebSession*) override { ++events.ended[GetName()]; }

    bool failing = false;
    // Held by reference and still written to by the destructor, so the log has to be declared
    // before the component and outlive it.
    ComponentEvents& events;
};

// An interface whose clock the test sets.
class ClockedServer : public CHTTPInterface {
public:
    using CHTTPInterface::CHTTPInterface;
    // Moving this forward ages the sessions without waiting; Now() hands it to the base class.
    int64_t now = 1700000000;

protected:
    int64_t Now() const override { return now; }
};

// A login page that makes the components "list" and "view" (cached).
class ComponentPage : public CWebPage {
public:
    ComponentPage(CHTTPInterface* server, ComponentEvents& log) : CWebPage(server, "mail", kLogin), events(log) {}
    CWebComponent* CreateComponent(CWebSession*, const char* name) override
    {
        // Matched exactly, so "LIST" would make nothing here. A lookup in another case succeeds
        // only when the session already holds the component.
        const std::string wanted(name);
        if (wanted != "list" && wanted != "view")
            return nullptr;
        // The page keeps no pointer to the new component. It ends with the session it was made
        // for, which the deletion counts check.
        return new CountingComponent(name, true, events);
    }
    ComponentEvents& events;
};

// A web interface with the user bob, his session and the page "mail".
using ComponentFixture = BobFixture<ClockedServer, ComponentPage, ComponentEvents>;

}  // namespace

TEST(WebComponent, TakesSizeActionsOnlyWhenTheRequestNamesIt)
{
    // Each row gives the size and dirty mark expected of a fresh component named "list", which
    // starts maximised and clean. Asking for the size it already has therefore leaves it clean.
    const struct {
        const char* what;
        std::string target;
        std::string form;
        int size;
        bool dirty;
    } cases[] = {
        {"minimised", "/", "acomp=list&act=SZE&prm=min", CWebComponent::kMinimised, true},
        {"medium, any case", "/", "acomp=LIST&act=sze&prm=med", CWebComponent::kMedium, true},
        {"maximised already", "/", "acomp=list&act=SZE&prm=max", CWebComponent::kMaximised, false},
        {"another component", "/", "acomp=view&act=SZE&prm=min", CWebComponent::kMaximised, false},
        {"no component named", "/", "act=SZE&prm=min", CWebComponent::kMaximised, false},
        {"unknown size", "/", "acomp=list&act=SZE&prm=tiny", CWebComponent::kMaximised, false},
        {"other action", "/", "acomp=list&act=batch&prm=min", CWebComponent::kMaximised, false},
        // Actions are form fields; the same items in the query are not.
        {"query items", "/?acomp=list&act=SZE&prm=min", "", CWebComponent::kMaximised, false},
        {"dirty field", "/", "dirty=1", CWebComponent::kMaximised, true},
        {"empty dirty field", "/", "dirty=", CWebComponent::kMaximised, false},
        {"its own change", "/", "change=list", CWebComponent::kMaximised, true},
        {"another's change", "/", "change=view", CWebComponent::kMaximised, false},
    };
    for (const auto& c : cases) {
        // A new log and component for each row, since a size or dirty mark left by one row would
        // change the outcome of the next.
        ComponentEvents events;
        CountingComponent list("list", true, events);
        BuiltRequest built(c.target, {}, c.form);
        EXPECT_EQ(list.HandleRequestBase(nullptr, &built.request), c.dirty ? 1 : 0) << c.what;
        EXPECT_EQ(list.size, c.size) << c.what;
        EXPECT_EQ(list.dirty, c.dirty) << c.what;
        // The component's own handler runs once in every row, also when a size action was taken or
        // the request names another component.
        EXPECT_EQ(events.handled["list"], 1) << c.what;
    }
    ComponentEvents events;
    CountingComponent list("list", true, events);
    list.dirty = true;
    // A component that is already dirty answers 1 without asking its handler. The null request
    // proves it as well: CountingComponent::HandleRequest would dereference it.
    EXPECT_EQ(list.HandleRequestBase(nullptr, nullptr), 1);
    EXPECT_EQ(events.handled["list"], 0);
}

TEST(WebComponent, ACleanCachedComponentIsWrittenFromMemory)
{
    ComponentEvents events;
    CountingComponent cached("list", true, events);
    CountingComponent uncached("view", false, events);
    // Renders the whole block and returns what follows its script, so the checks compare only the
    // component's own output and the closing tag. The 11 skipped characters are the 9 of
    // "</script>" plus the line end.
    auto body = [](CWebComponent& component) {
        CStr out;
        EXPECT_EQ(component.RenderWrapped(nullptr, nullptr, out), 1);
        const std::string text(out.data, static_cast<size_t>(out.length));
        const size_t end = text.find("</script>\r\n");
        EXPECT_NE(end, std::string::npos);
        return end == std::string::npos ? text : text.substr(end + 11);
    };
    EXPECT_EQ(body(cached), "list#1</div>");
    // The render count inside the text shows where it came from: a second "list#1" can only be the
    // kept output, as a new render would have written "list#2".
    EXPECT_EQ(body(cached), "list#1</div>");
    EXPECT_EQ(events.renders["list"], 1);
    cached.dirty = true;
    EXPECT_EQ(body(cached), "list#2</div>");
    EXPECT_FALSE(cached.dirty);
    EXPECT_EQ(body(cached), "list#2</div>");
    EXPECT_EQ(events.renders["list"], 2);

    // Without a cache the mark does not decide whether to render, but a good render still has to
    // clear it.
    uncached.dirty = true;
    EXPECT_EQ(body(uncached), "view#1</div>");
    EXPECT_FALSE(uncached.dirty);
    EXPECT_EQ(body(uncached), "view#2</div>");

    // A failed render closes the block, answers 0 and keeps nothing: the
    // next request renders again.
    cached.dirty = true;
    cached.failing = true;
    CStr failed;
    // This is the third render of "list". It appends "list#3" before it fails, and the next check
    // finds the closing tag directly after the script, so that text did not reach the block.
    EXPECT_EQ(cached.RenderWrapped(nullptr, nullptr, failed), 0);
    EXPECT_NE(std::string(failed.data).find("</script>\r\n</div>"), std::string::npos);
    // The "list#2" kept earlier must be gone too, or a later request could be answered with
    // outdated output.
    EXPECT_EQ(cached.cachedOutput.length, 0);
    cached.failing = false;
    EXPECT_EQ(body(cached), "list#4</div>");
}

TEST(WebComponent, TheBlockScriptNamesOnlyPlainIdentifiersAndEscapesTheCookie)
{
    ComponentFixture web;
    ComponentEvents events;
    web.server.pathPrefix.Set(5, "/mail");
    // The length is 12 because the doubled backslash is one character. The quote, the backslash
    // and the "</" are characters that could end or alter a script string if written as they
    // stand.
    web.bob->cookieText.Set(12, "ab+/=';</x>\\");
    const struct {
        const char* name;
        const char* divId;  // null: the name is a plain identifier and gets its script
    } cases[] = {
        {"list", nullptr},
        {"_v2$", nullptr},
        {"2list", "2list"},
        {"a-b", "a-b"},
        {"a'b", "a&#39;b"},
        {"x\"><script>", "x&quot;&gt;&lt;script&gt;"},
        {"f(1)", "f(1)"},
    };
    for (const auto& c : cases) {
        CountingComponent component(c.name, false, events);
        // Set by hand because the component is built directly; one obtained through FindComponent
        // has its page set already.
        component.page = &web.page;
        CStr out;
        component.RenderWrapped(web.bob, nullptr, out);
        const std::string text(out.data, static_cast<size_t>(out.length));
        if (c.divId) {
            // The whole text is compared, so any script in the block would fail the check. Only
            // the id holds the escaped name: the raw name after it is what
            // CountingComponent::Render itself writes.
            EXPECT_EQ(text, "<div id=\"cmp" + std::string(c.divId) + "\">" + c.name + "#" +
                                std::to_string(events.renders[c.name]) + "</div>");
            continue;
        }
        const std::string name(c.name);
        // Searching backwards from position 0 can match only at the very start, so this checks
        // that the block begins with these tags and nothing comes before them.
        EXPECT_EQ(text.rfind("<div id=\"cmp" + name + "\"><script type=\"text/javascript\"><!--\r\n", 0), 0u) << c.name;
        EXPECT_NE(text.find("function " + name + "(sAct,sPrm){"), std::string::npos) << c.name;
        EXPECT_NE(text.find("f.acomp.value='" + name + "'"), std::string::npos) << c.name;
        EXPECT_NE(text.find("function " + name + "ajax(sAct,sPrm){"), std::string::npos) << c.name;
        // The session goes by its cookie: the script's address never names it.
        EXPECT_NE(text.find("'/mail/?ajax=true'"), std::string::npos) << text;
        EXPECT_EQ(text.find("secureid"), std::string::npos) << text;
        EXPECT_NE(text.find("r.send('acomp=" + name + "&act='"), std::string::npos) << c.name;
        EXPECT_NE(text.find("-->\r\n</script>\r\n"), std::string::npos) << c.name;
    }
}

TEST(WebComponent, SizeSectionsAreIndexedFromTheTemplate)
{
    ComponentEvents events;
    CountingComponent component("list", true, events);
    // Until a template is set, every section answers -1.
    for (int section = 0; section < CWebComponent::kSizeSectionCount; ++section)
        EXPECT_EQ(component.SizeSectionIndex(static_cast<CWebComponent::SizeSection>(section)), -1);
    CTemplate page;
    // The tags are numbered from 0 in order of appearance, and the unrelated TWK_X takes a number
    // too: the maximised section starts at 0 and ends at 2, and the minimised one starts at 3. The
    // lower-case tag shows that case does not matter.
    ASSERT_EQ(page.LoadBuffer("a<?TWK_COMP_SIZE_MAXSTART?>b<?TWK_X?>c<?twk_comp_size_maxend?>d<?TWK_COMP_SIZE_MIN"
                              "START?>e",
                              nullptr, "list"),
              1);
    component.SetTemplate(&page);
    const int32_t last = page.GetTokenCount() - 1;
    EXPECT_EQ(component.SizeSectionIndex(CWebComponent::kMaxStart), 0);
    EXPECT_EQ(component.SizeSectionIndex(CWebComponent::kMaxEnd), 2);
    EXPECT_EQ(component.SizeSectionIndex(CWebComponent::kMinStart), 3);
    // A section the template does not have gets the index of the last token instead of -1, so -1
    // is left to mean that no template was set.
    EXPECT_EQ(component.SizeSectionIndex(CWebComponent::kMinEnd), last);
    EXPECT_EQ(component.SizeSectionIndex(CWebComponent::kMedStart), last);
    EXPECT_EQ(component.SizeSectionIndex(CWebComponent::kMedEnd), last);
}

TEST(WebComponent, ASessionsComponentIsMadeOnceAndHandlesItsFirstRequest)
{
    ComponentFixture web;
    BuiltRequest built("/mail", {}, "acomp=list&act=SZE&prm=min");
    // Neither a request without a session nor a name the page refuses to make may leave anything
    // behind, so the session's component list is still null afterwards.
    EXPECT_EQ(web.page.FindComponent(nullptr, &built.request, "list"), nullptr);
    EXPECT_EQ(web.page.FindComponent(web.bob, &built.request, "nothing"), nullptr);
    EXPECT_EQ(web.bob->components, nullptr);

    CWebComponent* list = web.page.FindComponent(web.bob, &built.request, "list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->page, &web.page);
    // The lookup that made the component also passed it the request, so the size action of that
    // same request has already been taken.
    EXPECT_EQ(list->size, CWebComponent::kMinimised);
    EXPECT_EQ(web.events.handled["list"], 1);
    // Found by name in any case and returned as it is. The handled count stays at 1, so a further
    // lookup does not run the request through it again.
    EXPECT_EQ(web.page.FindComponent(web.bob, &built.request, "LIST"), list);
    EXPECT_EQ(web.events.handled["list"], 1);
    CWebComponent* view = web.page.FindComponent(web.bob, &built.request, "view");
    ASSERT_NE(view, nullptr);
    // "view" was given the same request, but that request names "list", so its size action is not
    // taken here.
    EXPECT_EQ(view->size, CWebComponent::kMaximised);
    CWebComponentList* components = CWebComponentList::Of(web.bob, false);
    ASSERT_NE(components, nullptr);
    // The list keeps the order in which the components were first asked for.
    EXPECT_EQ(components->Components(), (std::vector<CWebComponent*>{list, view}));
    EXPECT_STREQ(list->GetName(), "list");
}

TEST(WebComponent, ComponentsEndWithTheirSession)
{
    const struct {
        const char* what;
        int way;  // 0 logout, 1 expiry, 2 the server ends every session
    } cases[] = {{"logout", 0}, {"expiry", 1}, {"shutdown", 2}};
    for (const auto& c : cases) {
        ComponentFixture web;
        CWebSession* ann = nullptr;
        web.users.Add("ann", "ann-secret");
        ASSERT_EQ(web.server.CreateSession("ann", "127.0.0.1", &ann), 0);
        BuiltRequest built("/mail");
        ASSERT_NE(web.page.FindComponent(web.bob, &built.request, "list"), nullptr);
        ASSERT_NE(web.page.FindComponent(web.bob, &built.request, "view"), nullptr);
        // Components belong to one session, so ann gets a "view" of her own. Both count under the
        // same name, which is how the checks below see whether her session ended as well.
        ASSERT_NE(web.page.FindComponent(ann, &built.request, "view"), nullptr);
        if (c.way == 0) {
            // The request carries bob's cookie, so only his session is logged out.
            DispatchRequest(web.server, "/mail?action=logout", web.Cookie());
        } else if (c.way == 1) {
            ann->lastAccess = web.server.now;
            // One second past the lifetime is enough to expire bob's session. Ann's last access is
            // then moved to the new time, so hers stays alive and her component must not end.
            web.server.now += web.server.sessionLifetime + 1;
            ann->lastAccess = web.server.now;
            const DispatchedAnswer answer = DispatchRequest(web.server, "/mail", web.Cookie());
            EXPECT_EQ(answer.status, 401) << c.what;
        } else {
            // Ends both sessions, so "view" is counted twice and "list" once.
            web.server.EndSessions();
        }
        // Checked while the fixture still exists, so the counts come from the session's end and
        // not from the fixture's destruction. Exactly 1 rules out both a component left behind and
        // one ended twice.
        EXPECT_EQ(web.events.ended["list"], 1) << c.what;
        EXPECT_EQ(web.events.deleted["list"], 1) << c.what;
        const int annEnded = c.way == 2 ? 1 : 0;
        EXPECT_EQ(web.events.ended["view"], 1 + annEnded) << c.what;
        EXPECT_EQ(web.events.deleted["view"], 1 + annEnded) << c.what;
    }
}
