// The web archive's parts without a store: the query list's actions (sort
// toggles, batch moves), the download's file name, what the viewer makes of
// a message's text, and the list and viewer as a web session's components.
#include "archive/archive_download.h"
#include "archive/archive_page.h"
#include "archive/archive_query_list.h"
#include "archive/archive_viewer.h"
#include "archiver_fixture.h"
#include "message/email.h"
#include "net/http_web_session.h"
#include "tests/support/build_paths.h"
#include "tests/support/net/dispatched_request.h"
#include "webbase/web_component_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

TEST(ArchiveQueryListActions, SortTogglesAndBatchMovesFollowTheTotal)
{
    CArchiveQueryList list(nullptr, "none.tmpl");
    struct Step {
        const char* act;
        const char* prm;
        const char* sort;
        int32_t start;
    };
    // The first sort by "date" while the sort is "-date" gives "date".
    const Step sorts[] = {{"querysort", "date", "date", 0},
                          {"querysort", "date", "-date", 0},
                          {"querysort", "subject", "subject", 0},
                          {"querysort", "subject", "-subject", 0},
                          {"querysort", "", "", 0}};
    for (const Step& step : sorts) {
        list.Act(step.act, step.prm);
        EXPECT_EQ(list.criteria.sort, step.sort) << step.prm;
    }
    EXPECT_EQ(list.mode, 2);

    list.total = 60;
    const Step moves[] = {
        // The last page starts at a page's start: it shows the last rows
        // and overlaps no page before it.
        {"batch", "end", "", 50},   {"batch", "next", "", 75},  {"batch", "next", "", 100},
        {"batch", "start", "", 0},  {"batch", "next", "", 25},  {"batch", "next", "", 50},
        {"batch", "next", "", 75},  {"batch", "prev", "", 50},  {"batch", "prev", "", 25},
        {"batch", "prev", "", 0},   {"batch", "prev", "", 0},
    };
    for (const Step& step : moves) {
        list.Act(step.act, step.prm);
        EXPECT_EQ(list.criteria.batchStart, step.start) << step.prm;
    }
    // Prev from 20 gives 0; with fewer results than a batch next stays.
    list.criteria.batchStart = 20;
    list.Act("batch", "prev");
    EXPECT_EQ(list.criteria.batchStart, 0);
    list.total = 10;
    list.Act("batch", "next");
    EXPECT_EQ(list.criteria.batchStart, 0);
    list.Act("batch", "end");
    EXPECT_EQ(list.criteria.batchStart, 0);
    // A batch never starts past the furthest row the store pages to.
    list.total = 150000;
    list.Act("batch", "end");
    EXPECT_EQ(list.criteria.batchStart, 100000);
    list.criteria.batchStart = 99990;
    list.Act("batch", "next");
    EXPECT_EQ(list.criteria.batchStart, 100000);
    list.Act("batch", "prev");
    EXPECT_EQ(list.criteria.batchStart, 99975);

    // A subject or sender from a link; the subject clears the text.
    list.criteria.content = "words";
    list.criteria.batchStart = 50;
    list.Act("query", "querysubject=a b");
    EXPECT_EQ(list.criteria.subject, "a b");
    EXPECT_EQ(list.criteria.content, "");
    EXPECT_EQ(list.criteria.batchStart, 0);
    list.Act("query", "querysender=x@y.org");
    EXPECT_EQ(list.criteria.sender, "x@y.org");
    EXPECT_EQ(list.Act("other", "x"), 0);
}

// The shipped list template's sort headings: one heading cell per column
// holding its sort link, titled, with the arrow of the current sort.
TEST(ArchiveQueryListHeadings, TheShippedTemplateWritesOneSortLinkPerColumn)
{
    CArchiveQueryList list(nullptr, SourcePath("/webui/webarchivequerylist.tmpl"));
    auto heading = [](const std::string& column, const std::string& text, const char* arrow) {
        return "<th class=" + column + "><div class=\"sortcol\"><a class=\"archivequerylstsortheading\" "
               "href=\"?acomp=wael&amp;act=querysort&amp;prm=" + column + "\" title=\"Sort by " +
               (column == "from" ? std::string("sender") : column) + "\">" + text + arrow + "</a></div></th>";
    };
    const char* down = "<img src=\"img/down.gif\" alt=\"Down\">";
    const char* up = "<img src=\"img/up.gif\" alt=\"Up\">";
    struct Case {
        const char* sort;
        const char* arrows[3];  // date, subject, from
    } const cases[] = {
        {"-date", {down, "", ""}},
        {"subject", {"", up, ""}},
        {"-from", {"", "", down}},
        {"", {"", "", ""}},
    };
    for (const Case& c : cases) {
        list.criteria.sort = c.sort;
        CStr out;
        ASSERT_TRUE(list.Render(out, nullptr, nullptr));
        const std::string page(out.data ? out.data : "", static_cast<size_t>(out.length));
        for (const std::string& expected :
             {heading("date", "Date", c.arrows[0]), heading("subject", "Subject", c.arrows[1]),
              heading("from", "From", c.arrows[2])})
            EXPECT_NE(page.find(expected), std::string::npos) << c.sort << "\n" << expected << "\n" << page;
        EXPECT_EQ(page.find("SORT"), std::string::npos) << c.sort;
    }
}

TEST(ArchivedDownloadName, SpecialCharactersBecomeOneUnderscorePerRun)
{
    struct Case {
        std::string subject, file, format, name;
    } const cases[] = {
        {"Re: [list] 50% off!!", "", "eml", "Re_list_50_off_.eml"},
        {"a\"b'c`d$e;f:g,h(i)j{k}l[m]n<o>p", "", "eml", "a_b_c_d_e_f_g_h_i_j_k_l_m_n_o_p.eml"},
        {"q^r*s+t=u@v~w#x/y|z\\end", "", "zip", "q_r_s_t_u_v_w_x_y_z_end.zip"},
        {"line\r\nbreak\ttab", "", "eml", "line_break_tab.eml"},
        {std::string("x\x80y\x92z\xA3w\xAC", 8) + "v", "", "eml", "x_y_z_w_v.eml"},
        {"", "fallback name", "eml", "fallback_name.eml"},
        {"caf\xC3\xA9", "", "eml", "caf\xC3\xA9.eml"},
        // Characters are kept or replaced whole, never a byte of one.
        {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE6\xBC\xA2\xE5\xAD\x97 Zusammenfassung", "", "eml",
         "Gr\xC3\xBC\xC3\x9F" "e_\xE2\x82\xAC_\xE6\xBC\xA2\xE5\xAD\x97_Zusammenfassung.eml"},
        {"\xC2\xA3\xC2\xAC\xE2\x80\x99", "", "eml", "\xC2\xA3\xC2\xAC\xE2\x80\x99.eml"},
        {"cut \xE2\x82 next\xC2\x85line", "", "eml", "cut_next_line.eml"},
        // A format that could end the header line is no format.
        {"s", "", "eml\"\r\nX-Bad: 1", "s.eml"},
        {"s", "", "", "s.eml"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ArchivedDownloadName(c.subject, c.file, c.format), c.name) << c.subject;
}

namespace {

std::string FileOf(const std::string& message)
{
    char length[16];
    snprintf(length, sizeof length, "%10zu", message.size());
    return std::string("TWKML100EMAIL   ") + length + message + "<twkml></twkml>";
}

}  // namespace

TEST(ArchiveViewerContent, TextIsWrappedEscapedAndLinkedAndHTMLIsMadeSafe)
{
    struct Case {
        const char* what;
        std::string message;
        bool html;
        int32_t width;
        int mode;
        std::string shown;
    } const cases[] = {
        {"long lines wrap at blanks", "Subject: s\r\n\r\naaa bbb ccc ddd\r\n", false, 8, 2, "aaa bbb<BR>ccc ddd<BR>"},
        {"a word longer than the width is cut", "Subject: s\r\n\r\nabcdefghij\r\n", false, 4, 2, "abcd<BR>efgh<BR>ij<BR>"},
        {"no width keeps lines", "Subject: s\r\n\r\naaa bbb ccc ddd\r\n", false, 0, 2, "aaa bbb ccc ddd<BR>"},
        {"markup is escaped", "Subject: s\r\n\r\n<b>x</b> & y\r\n", false, 77, 2, "&lt;b&gt;x&lt;/b&gt; &amp; y<BR>"},
        {"html is cut to its body and scripts renamed",
         "Subject: s\r\nContent-Type: text/html\r\n\r\n<html><body class=\"x\"><script>alert(1)</script>hi</body></html>\r\n",
         true, 77, 2, "<TWKSAFEscript>alert(1)</TWKSAFEscript>hi"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CEmail> email = ArchivedEmail(FileOf(c.message));
        ASSERT_TRUE(email) << c.what;
        EXPECT_EQ(ArchiveViewerContent(*email, c.html, c.width, c.mode), c.shown) << c.what;
    }
    std::unique_ptr<CEmail> linked = ArchivedEmail(FileOf("Subject: s\r\n\r\nsee https://x.org/a?b=1&c=2 now\r\n"));
    ASSERT_TRUE(linked);
    const std::string shown = ArchiveViewerContent(*linked, false, 77, 2);
    EXPECT_NE(shown.find("target=\"wndExternal\""), std::string::npos) << shown;
    EXPECT_NE(shown.find("href=\"https://x.org/a?b=1&amp;c=2\""), std::string::npos) << shown;
    // Mode 1 shows at most 2048 characters.
    std::unique_ptr<CEmail> large = ArchivedEmail(FileOf("Subject: s\r\n\r\n" + std::string(5000, 'x') + "\r\n"));
    ASSERT_TRUE(large);
    EXPECT_EQ(ArchiveViewerContent(*large, false, 0, 1).size(), 2048u);
    EXPECT_EQ(ArchivedEmail("not a message file"), nullptr);
}

// A subject in any language names the download whole: the encoded word is
// read as UTF-8, and both forms of the name carry every character of it.
TEST(ArchivedDownload, ASubjectOfAnyLanguageNamesTheFileWhole)
{
    const std::string file = FileOf("Subject: =?UTF-8?B?R3LDvMOfZSDigqwg5ryi5a2XIFp1c2FtbWVuZmFzc3VuZw==?=\r\n\r\ntext\r\n");
    ArchiveDownloadRequest asked;
    asked.act = "download";
    asked.prm = "eml";
    asked.format = "eml";
    CStr response;
    ASSERT_EQ(WriteArchivedDownload(asked, file, "1", response), 1);
    const std::string answer(response.data, static_cast<size_t>(response.length));
    EXPECT_NE(answer.find("\r\nContent-Disposition: attachment; filename=\"Gr\xC3\xBC\xC3\x9F" "e_\xE2\x82\xAC_"
                          "\xE6\xBC\xA2\xE5\xAD\x97_Zusammenfassung.eml\"; filename*=UTF-8''Gr%C3%BC%C3%9Fe%5F%E2%82%AC%5F"
                          "%E6%BC%A2%E5%AD%97%5FZusammenfassung%2Eeml\r\n"),
              std::string::npos)
        << answer;
}

TEST(ArchivePageComponents, ASessionsListAndViewerShareItsStateAndEndWithIt)
{
    TestArchiver archiver;
    CArchivePage page(archiver, "webui/");
    CWebSession alice, bob;
    alice.SetUser("alice");
    bob.SetUser("bob");
    BuiltRequest built("/archive/");
    auto* list = dynamic_cast<CArchiveQueryList*>(page.FindComponent(&alice, &built.request, "wael"));
    auto* viewer = dynamic_cast<CArchiveViewer*>(page.FindComponent(&alice, &built.request, "WAEV"));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(list->page, &page);
    EXPECT_EQ(list->Owner(), &page);
    ASSERT_NE(list->shared, nullptr);
    EXPECT_EQ(list->shared, viewer->shared);
    EXPECT_EQ(page.FindComponent(&alice, &built.request, "wael"), list);
    EXPECT_EQ(page.FindComponent(&alice, &built.request, "other"), nullptr);

    auto* bobsList = dynamic_cast<CArchiveQueryList*>(page.FindComponent(&bob, &built.request, "wael"));
    ASSERT_NE(bobsList, nullptr);
    EXPECT_NE(bobsList, list);
    EXPECT_NE(bobsList->shared, list->shared);

    // What an answer waiting on the store holds of the session is gone once
    // the session ended.
    const std::weak_ptr<CArchiveSession> held = list->shared;
    alice.EndParts();
    EXPECT_TRUE(held.expired());
    EXPECT_EQ(CWebComponentList::Of(&alice, false), nullptr);
    EXPECT_FALSE(std::weak_ptr<CArchiveSession>(bobsList->shared).expired());
}
