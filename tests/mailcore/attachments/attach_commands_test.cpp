// The outward faces of the Attachments process: the condition text of the
// attachment query, the download page, the administration verbs asked by
// curl through a real administration server on loopback, and the attachment
// index of the real archive store found by ATTACHQUERYLIST.
#include "tests/mailcore/archiveclient_store.h"
#include "tests/mailcore/attach_fixture.h"
#include "tests/support/build_paths.h"

#include "core/crypto/rsa_key_file.h"
#include "foundation/codecs/url_escape.h"
#include "host/admin_reply.h"
#include "host/service_app.h"
#include "host/service_server.h"
#include "mailcore/attachments/attach_download_page.h"
#include "mailcore/attachments/attach_index_query.h"
#include "mailcore/attachments/attach_record.h"
#include "net/http_request.h"
#include "net/send_buffer.h"
#include "tests/support/net/serving_thread.h"
#include "tests/support/wait_until.h"
#include "tests/support/host/admin_verb.h"
#include "tests/support/working_folder_scope.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

// Checks what the Attachments process shows to the outside. The query and download name tests
// compare plain text. The fixtures have a process store the attachments of a message, read the ids
// from the index file it writes under temp/attachxml, and then ask for those ids: AttachPageTest
// calls the page object directly, and AttachAdminTest goes by curl through a server whose
// application passes verbs to the process. AttachOstrelTest starts the real archive store first,
// since its ports go into the configuration, and searches what was handed over.
std::string AttachUrlEncoded(const std::string& text)
{
    char* encoded = URLEncode(static_cast<int32_t>(text.size()), text.data());
    std::string result = encoded ? encoded : "";
    // The encoded text is the caller's to release, so it is copied into the string first.
    std::free(encoded);
    return result;
}

// Binary mode keeps line ends and zero bytes as stored, which the byte comparisons below need. A
// file that cannot be opened reads as empty.
std::string AttachFileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The application behind the administration server: every verb goes to
// the Attachments process.
class AttachAdminApp : public CServiceApp {
public:
    explicit AttachAdminApp(CAttachments* attachments)
        : CServiceApp(0, "Maker", "maker.example", "Quarn", "Tagline", "2.5", "77"), process(attachments)
    {
    }
    int32_t Command(const char* verb, CHTTPRequest* request, CAdminReply* reply) override
    {
        return RunSourceVerb(*process, verb, request, reply);
    }
    // Not owned: the process belongs to the harness and has to outlive this application.
    CAttachments* process;
};

}  // namespace

TEST(AttachQuery, ConditionsFromTheParameters)
{
    // Sizes come in KB and the upper end reaches half a KB further: 10 to 10 gives 10 * 1024 =
    // 10240 up to 10240 + 512 = 10752. Dates become seconds: 2026-12-15 starts at 1797292800 and,
    // as an end day, runs 86399 seconds on to 1797379199. Equal ends with a time of day span 24
    // hours, 1797328800 to 1797415200. A field not named in a row counts as not given.
    struct Case {
        AttachQueryParams params;
        int32_t result;
        const char* conditions;
    } cases[] = {
        {{}, kAttachQueryEmpty, ""},
        {{.sbj = "annual report"}, kAttachQueryOk, "/file/@sbj ftcontains {annual,report}"},
        {{.sbj = "re: \"board minutes\", q4-plan"}, kAttachQueryOk,
         "/file/@sbj ftcontains {re,\"board minutes\",q4,plan}"},
        {{.name = "budget.xls"}, kAttachQueryOk, "/file/@name ftcontains {budget,xls}"},
        {{.sizemin = "10", .sizemax = "10"}, kAttachQueryOk, "/file/@size=10240-10752"},
        {{.sizemin = "10"}, kAttachQueryOk, "/file/@size=10240-1610612736"},
        {{.sizemax = "2"}, kAttachQueryOk, "/file/@size=0-2560"},
        {{.sizemin = "0", .sizemax = "0"}, kAttachQueryEmpty, ""},
        {{.datemin = "2026-12-15 00:00:00", .datemax = "2026-12-15 00:00:00"}, kAttachQueryOk,
         "/file/@mod=1797292800-1797379199"},
        {{.datemin = "2026-12-15 00:00:00"}, kAttachQueryOk, "/file/@mod=1797292800-2000000000"},
        // An end day is taken in whole; an end with a time of day ends there.
        {{.datemax = "2026-12-15"}, kAttachQueryOk, "/file/@mod=0-1797379199"},
        {{.datemax = "2026-12-15 10:00:00"}, kAttachQueryOk, "/file/@mod=0-1797328800"},
        {{.datemin = "2026-12-15 10:00:00", .datemax = "2026-12-15 10:00:00"}, kAttachQueryOk,
         "/file/@mod=1797328800-1797415200"},
        {{.rcpt = "bob@example.com", .sndr = "ann@remote.org", .ctype = "application/pdf", .type = "pdf"},
         kAttachQueryOk,
         "/file/@ctype=application/pdf and /file/@ext=pdf and /file/@rcpt=bob@example.com and "
         "/file/@sndr=ann@remote.org"},
        {{.name = "plan", .type = "pdf", .sizemin = "1"}, kAttachQueryOk,
         "/file/@name ftcontains {plan} and /file/@ext=pdf and /file/@size=1024-1610612736"},
        {{.type = "pdf] or [x"}, kAttachQueryRefused, ""},
        {{.ctype = "text/plain and /file/@ext=exe"}, kAttachQueryRefused, ""},
        {{.rcpt = "a AND b"}, kAttachQueryRefused, ""},
        {{.sndr = "{x}"}, kAttachQueryRefused, ""},
        {{.type = "\"pdf\""}, kAttachQueryRefused, ""},
        {{.sbj = "\"x} and /file/@ext=exe\""}, kAttachQueryRefused, ""},
        {{.rcpt = "brand@example.com"}, kAttachQueryOk, "/file/@rcpt=brand@example.com"},
    };
    for (const Case& c : cases) {
        std::string conditions, path;
        EXPECT_EQ(BuildAttachQuery(c.params, conditions, path), c.result) << c.conditions;
        // After a refusal only the result counts, not what the text holds; an empty query must
        // still give an empty text.
        if (c.result != kAttachQueryRefused) {
            EXPECT_EQ(conditions, c.conditions);
        }
    }

    AttachQueryParams paged{.name = "a b", .sort = "-date", .count = 25, .startfrom = 50};
    std::string conditions, path;
    ASSERT_EQ(BuildAttachQuery(paged, conditions, path), kAttachQueryOk);
    // The brackets around the path stay unescaped while the conditions inside are escaped. A count
    // of 25 from 50 becomes batchlength=25 and batchstart=50.
    EXPECT_EQ(path, "/?action=xpath&flags=255&index=xml&fmt=xpath&sort=%2Ddate&batchstart=50&batchlength=25"
                    "&path=[%2Ffile%2F%40name%20ftcontains%20%7Ba%2Cb%7D]");
    AttachQueryParams plain{.type = "pdf"};
    // The same two strings are passed again, so this also shows that earlier content is replaced
    // and not added to. Without a count there is no batchlength, and the order falls back to
    // weight.
    ASSERT_EQ(BuildAttachQuery(plain, conditions, path), kAttachQueryOk);
    EXPECT_EQ(path, "/?action=xpath&flags=255&index=xml&fmt=xpath&sort=weight&batchstart=0&path=[%2Ffile%2F%40ext%3Dpdf]");
}

TEST(AttachQuery, NoValueChangesTheShapeOfTheConditions)
{
    // Values drawn from the characters that end or join conditions: a query
    // that is built has one condition per value given, joined by " and ",
    // with balanced braces and no bracket of its own.
    const std::string alphabet = " ]{}\"andAND/@=,x";
    // A fixed seed gives the same values on each run, so a failing round can be repeated.
    uint32_t state = 12345;
    auto text = [&](int length) {
        std::string out;
        for (int i = 0; i < length; ++i) {
            state = state * 1103515245u + 12345u;
            // The high half is used because the low bits of such a generator repeat after a few
            // steps; with 16 characters to pick from, the lowest four bits alone would cycle every
            // 16 draws.
            out += alphabet[(state >> 16) % alphabet.size()];
        }
        return out;
    };
    int built = 0;
    for (int round = 0; round < 2000; ++round) {
        // Lengths run over 0 to 8, 0 to 4 and 0 to 3. As 9, 5 and 4 share no factor, each
        // combination of lengths comes up once in 180 rounds, about 11 times in all.
        AttachQueryParams params{.sbj = text(round % 9), .rcpt = text(round % 5), .type = text(round % 4)};
        std::string conditions, path;
        if (BuildAttachQuery(params, conditions, path) != kAttachQueryOk)
            continue;
        ++built;
        // A subject counts only when it holds at least one word: one made of separators alone adds
        // no condition. The other two count as soon as they are not empty.
        const size_t expected = (SplitQueryWords(params.sbj).empty() ? 0 : 1) + (params.rcpt.empty() ? 0 : 1) +
                                (params.type.empty() ? 0 : 1);
        size_t joins = 0;
        for (size_t at = 0; (at = conditions.find(" and ", at)) != std::string::npos; at += 5)
            ++joins;
        // Upper case is counted into the same total, so a join smuggled in by a value shows in
        // either spelling.
        for (size_t at = 0; (at = conditions.find(" AND ", at)) != std::string::npos; at += 5)
            ++joins;
        // One join fewer than conditions: three conditions have two joins.
        EXPECT_EQ(joins + 1, expected) << conditions;
        EXPECT_EQ(std::count(conditions.begin(), conditions.end(), '{'),
                  std::count(conditions.begin(), conditions.end(), '}')) << conditions;
        // Of the three parameters used here only the subject is written with braces, so there is
        // one pair at most.
        EXPECT_LE(std::count(conditions.begin(), conditions.end(), '{'), 1) << conditions;
        // The path parameter wraps the conditions in brackets, so a closing one inside would end
        // them early.
        EXPECT_EQ(conditions.find(']'), std::string::npos) << conditions;
    }
    // Refused rounds are skipped above, so without this count the test would pass even if nothing
    // were ever built.
    EXPECT_GT(built, 100) << "enough queries were built to say something";
}

TEST(AttachDownloadName, QuotesColonsBlanksAndZip)
{
    // Colons become underscores, quotes vanish, and a run of blanks, tabs and line ends becomes
    // one blank. The ending .zip is added for the zipped type unless the name already has it in
    // lower case, so archive.ZIP gains a second one.
    struct Case {
        const char* name;
        const char* type;
        const char* expected;
    } cases[] = {
        {"a:b \"c\".pdf", "application/pdf", "a_b c.pdf"},
        {"two  \t\r\n words.doc", "application/msword", "two words.doc"},
        {"report.pdf", "application/x-zip-compressed", "report.pdf.zip"},
        {"archive.zip", "application/x-zip-compressed", "archive.zip"},
        {"archive.ZIP", "application/x-zip-compressed", "archive.ZIP.zip"},
        {"archive.zip", "application/zip", "archive.zip"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AttachDownloadName(c.name, c.type), c.expected) << c.name;
}

class AttachPageTest : public AttachProcessTest {
protected:
    // Stores one attachment of a message with markup in its subject and
    // sender name; its id.
    std::string StoreOne()
    {
        // Compression is off so that the stored file holds the very bytes sent, which the download
        // test compares.
        Configure("StoreMinSize=1\nStoreCompress=false\n");
        auto email = Message(AttachMessageText({{"<b>plan.pdf", AttachBytes(5000, 31)}}, "Plan 'A' &#38; & <script>",
                                               "\"Ann <i>\" <ann@remote.org>"));
        Process(*email);
        std::string record = AttachFileBytes(IndexFile());
        std::string id;
        EXPECT_TRUE(ReadRecordAttribute(record, "uid", id));
        return id;
    }
    // Takes the first entry the folder yields, in no defined order, so it fits only a test that
    // has written a single index file.
    std::string IndexFile()
    {
        for (const auto& item : std::filesystem::directory_iterator(folder.Path("temp/attachxml/")))
            return item.path().string();
        return "";
    }
    void WriteTemplate(const std::string& text)
    {
        std::filesystem::create_directories(folder.Path("webui"));
        std::ofstream(folder.Path("webui/attachdownload.tmpl"), std::ios::binary) << text;
    }
    int Get(CAttachDownloadPage& page, const std::string& query, std::string* body = nullptr)
    {
        AttachRequest request("/att/?" + query);
        CStr out;
        int status = page.Handle(request.request, out);
        // The body is overwritten whatever the status, so a refused request cannot show the page
        // of an earlier one.
        if (body)
            *body = out.data ? std::string(out.data, out.length) : "";
        return status;
    }
};

TEST_F(AttachPageTest, RendersTheEntryEscapedAndRefusesOtherIds)
{
    const std::string id = StoreOne();
    ASSERT_FALSE(id.empty());
    WriteTemplate("<?TWK_ATTACH_UIDESC?>|<?TWK_ATTACH_DOWNLOADNAME?>|<?TWK_ATTACH_NAME?>|<?TWK_ATTACH_ORIGNAME?>|"
                  "<?TWK_ATTACH_SIZE?>|<?TWK_ATTACH_ORIGSIZE?>|<?TWK_ATTACH_EXT?>|<?TWK_ATTACH_EMAIL_SUBJECT?>|"
                  "<?TWK_ATTACH_EMAIL_SENDER?>|<?TWK_ATTACH_EMAIL_DISPLAYNAME?>|<?TWK_ATTACH_EMAIL_OTHER?>|"
                  "<?TWK_ATTACH_DATE?>");
    CAttachDownloadPage page(process->Store(), folder.Path("webui/attachdownload.tmpl"));
    std::string body;
    ASSERT_EQ(Get(page, "act=download&prm=" + AttachUrlEncoded(id), &body), 200);
    // Markup is escaped once more even where it looks escaped already: &#38; comes out as
    // &amp;#38;. The 5000 bytes show as 4KB because the division by 1024 is cut, not rounded. The
    // unknown token EMAIL_OTHER leaves nothing between its bars.
    const std::string expected = AttachUrlEncoded(id) +
                                 "|&lt;b&gt;plan.pdf|&lt;b&gt;plan.pdf|&lt;b&gt;plan.pdf|4KB|4KB|pdf|Plan &#39;A&#39; &amp;#38; &amp; &lt;script&gt;|ann@remote.org|Ann &lt;i&gt;||";
    ASSERT_EQ(body.substr(0, expected.size()), expected) << body;
    // Only the length of the date is checked, because its value depends on the clock and the time
    // zone.
    EXPECT_EQ(body.size(), expected.size() + 19) << "a local date and time: " << body;

    // The template is read again when it changed.
    WriteTemplate("again <?TWK_ATTACH_EXT?> <?TWK_REQUESTVAR_act?>");
    // The file time is moved ahead because both writes can fall within one tick of the file
    // system's clock, and the change would then not show.
    std::filesystem::last_write_time(folder.Path("webui/attachdownload.tmpl"),
                                     std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
    ASSERT_EQ(Get(page, "act=downloadnow&prm=" + AttachUrlEncoded(id), &body), 200);
    EXPECT_EQ(body, "again pdf downloadnow") << "the tokens every page shares";

    // A changed character of the id, a missing id, another act: 500.
    std::string changed = id;
    // The replacement differs from what was there: an A turns into B, anything else into A.
    changed[changed.size() / 2] = changed[changed.size() / 2] == 'A' ? 'B' : 'A';
    // The act binfile is refused here although the id is good: Handle renders pages only, and the
    // file itself comes through ServePage.
    for (const std::string& query : {"act=download&prm=" + AttachUrlEncoded(changed), std::string("act=download"),
                                     std::string("act=download&prm="), "act=binfile&prm=" + AttachUrlEncoded(id),
                                     std::string("act=download&prm=..%2F..%2Fetc%2Fpasswd")}) {
        EXPECT_EQ(Get(page, query, &body), 500) << query;
        EXPECT_TRUE(body.empty()) << query;
    }
    // The id is valid and worked above, so the 500 comes from the switch alone.
    page.enabled = 0;
    EXPECT_EQ(Get(page, "act=download&prm=" + AttachUrlEncoded(id)), 500);
}

TEST_F(AttachPageTest, ShippedTemplateRendersEveryToken)
{
    const std::string id = StoreOne();
    CAttachDownloadPage page(process->Store(), SourcePath("/webui/attachdownload.tmpl"));
    std::string body;
    ASSERT_EQ(Get(page, "act=download&prm=" + AttachUrlEncoded(id), &body), 200);
    // A token left unreplaced would still show its opening mark.
    EXPECT_EQ(body.find("<?"), std::string::npos) << body;
    EXPECT_NE(body.find("prm=" + AttachUrlEncoded(id) + "\""), std::string::npos) << body;
    EXPECT_NE(body.find("Plan &#39;A&#39; &amp;#38; &amp; &lt;script&gt;"), std::string::npos) << body;
}

TEST_F(AttachPageTest, ItsLinksDownloadTheStoredFile)
{
    const std::string id = StoreOne();
    ASSERT_FALSE(id.empty());
    CAttachDownloadPage page(process->Store(), SourcePath("/webui/attachdownload.tmpl"));
    AttachRequest request("/att/?act=binfile&prm=" + AttachUrlEncoded(id));
    CSendBuffer out;
    // The header goes into the buffer's text while the file stays behind a source that is read
    // piece by piece.
    ASSERT_EQ(page.ServePage(nullptr, &request.request, WebPathParts{}, "127.0.0.1", &out), 200);
    const std::string head(out.text.data, static_cast<size_t>(out.text.length));
    // The name is sent twice: as it is, and percent-encoded in UTF-8 for clients that read the
    // extended form.
    EXPECT_NE(head.find("\r\nContent-Disposition: attachment; filename=\"<b>plan.pdf\"; "
                        "filename*=UTF-8''%3Cb%3Eplan%2Epdf\r\n"),
              std::string::npos)
        << head;
    ASSERT_NE(out.source, nullptr);
    CStr body;
    while (out.source->Fill(body)) {
    }
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing 5000 bytes of binary data.
    EXPECT_TRUE(std::string(body.data ? body.data : "", static_cast<size_t>(body.length)) == AttachBytes(5000, 31));
}

class AttachAdminTest : public AttachProcessTest {
protected:
    static constexpr const char* kPassword = "Attach-s3cret";

    void SetUp() override
    {
        AttachProcessTest::SetUp();
        // Entered before the next step, since "logs" is a relative path and has to land in the
        // test's own folder.
        inFolder.emplace(folder.Path());
        std::filesystem::create_directories("logs");
        ASSERT_EQ(EnsureRSAKeyFile(kDefaultRSAKeyFile), 0);
    }
    void TearDown() override
    {
        // The order matters: the thread stops before the server it runs goes, and the server goes
        // before the application it points to. The working folder is left last.
        serving.reset();
        server.reset();
        app.reset();
        inFolder.reset();
    }

    // Call this after Configure: the application takes the process pointer as it is now, and
    // another Configure would replace the process behind it.
    void Serve()
    {
        app = std::make_unique<AttachAdminApp>(process.get());
        server = std::make_unique<CServiceServer>(1025, app.get());
        server->fixedPassword.AppendSz(kPassword);
        server->OpenLog();
        int port = FreeLoopbackPort();
        ASSERT_NE(port, 0);
        server->SetPort(port);
        ASSERT_EQ(server->StartListening(nullptr, nullptr, nullptr, nullptr), kListenOk);
        base = "http://127.0.0.1:" + std::to_string(port) + "/";
        serving = std::make_unique<ServingThread>(*server);
        // The server has to be running by now. Its answer is appended to the password, and later
        // requests carry the two together.
        ToolResult token = RunTool({"curl", "-s", "--max-time", "10", base + "?ACTION=GETENCRYPT"}, 15000);
        password = kPassword + token.output;
    }

    // curl asks verb with the extra query items (and a POST body when given):
    // the status, and the body.
    std::pair<int, std::string> Ask(const std::string& verb, const std::string& items = "",
                                    const std::string* body = nullptr)
    {
        std::string url = base + "?ACTION=" + verb + "&password=" + AttachUrlEncoded(password) + items;
        // The status is written after the body on a line of its own, which is how it is told apart
        // below.
        std::vector<std::string> args = {"curl", "-s", "-0", "--max-time", "10", "-o", "-", "-w", "\n%{http_code}"};
        // A null pointer means a plain GET, while an empty string still sends a POST with no
        // content. The body goes through a file, so its line ends arrive unchanged.
        if (body) {
            std::ofstream(folder.Path("post.txt"), std::ios::binary) << *body;
            args.insert(args.end(), {"--data-binary", "@" + folder.Path("post.txt")});
        }
        args.push_back(url);
        ToolResult result = RunTool(args, 15000);
        // The last line end is the one curl added, as the body may have its own:
        // "note.pdf\r\nabc\n200" splits into 200 and "note.pdf\r\nabc".
        size_t cut = result.output.rfind('\n');
        if (cut == std::string::npos)
            return {0, result.output};
        return {std::atoi(result.output.c_str() + cut + 1), result.output.substr(0, cut)};
    }

    std::optional<WorkingFolderScope> inFolder;
    std::unique_ptr<AttachAdminApp> app;
    std::unique_ptr<CServiceServer> server;
    std::string base;
    std::string password;
    std::unique_ptr<ServingThread> serving;
};

TEST_F(AttachAdminTest, VerbsFetchDeleteEmptyAndCountTheStore)
{
    // A minimum of 0 lets the 700 byte attachment be stored too.
    Configure("StoreMinSize=0\n");
    const std::string zipped = AttachBytes(6000, 41);
    const std::string plain = AttachBytes(700, 42);  // under 1 KB: never zipped
    auto email = Message(AttachMessageText({{"minutes: q4  draft.doc", zipped}, {"note.pdf", plain}}));
    Process(*email);
    std::vector<std::string> ids;
    {
        std::string records;
        for (const auto& item : std::filesystem::directory_iterator(folder.Path("temp/attachxml/")))
            records += AttachFileBytes(item.path().string());
        // Each search starts one character past the last match, and the attribute is read from
        // that element on, so the ids keep the order of the records.
        for (size_t at = 0; (at = records.find("<file", at)) != std::string::npos; ++at) {
            std::string id;
            ASSERT_TRUE(ReadRecordAttribute(records.substr(at), "uid", id));
            ids.push_back(id);
        }
    }
    ASSERT_EQ(ids.size(), 2u);
    // Started only after the message is processed and the ids are read, so the setup does not run
    // alongside requests.
    Serve();

    auto [status, text] = Ask("ATTACHGETFILE", "&uid=" + AttachUrlEncoded(ids[0]));
    ASSERT_EQ(status, 200);
    CBinStore::FileInfo info;
    // The reply carries the file as stored, here zipped, so it is compared with the store's own
    // file and not with the bytes sent.
    ASSERT_EQ(process->Store()->GetFileInfo(ids[0].c_str(), info), 0);
    EXPECT_EQ(text, "minutes_ q4 draft.doc.zip\r\n" + AttachFileBytes(info.contentPath));
    // Verbs are accepted in lower case as well.
    std::tie(status, text) = Ask("attachgetfile", "&uid=" + AttachUrlEncoded(ids[1]));
    ASSERT_EQ(status, 200);
    EXPECT_EQ(text, "note.pdf\r\n" + plain);

    // A missing uid gives 501, one that is no id of the store 400. A query without conditions is
    // still answered 200, but a bracket in a value gives 400.
    struct Case {
        const char* verb;
        std::string items;
        int status;
    } cases[] = {
        {"ATTACHGETFILE", "", 501},
        {"ATTACHGETFILE", "&uid=bm90IGFuIGlk", 400},
        {"ATTACHSEND", "", 500},
        {"ATTACHQUERYLIST", "", 200},
        {"ATTACHQUERYLIST", "&type=pdf%5D", 400},
        {"ATTACHUNKNOWN", "", 501},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ask(c.verb, c.items).first, c.status) << c.verb << c.items;
    EXPECT_EQ(Ask("ATTACHQUERYLIST").second, "");
    // A store that cannot be reached: logged, and still answered 200.
    EXPECT_EQ(Ask("ATTACHQUERYLIST", "&type=pdf"), std::make_pair(200, std::string()));
    // The harness set the store's ports to one where nothing listens, hence the failed connection.
    EXPECT_TRUE(process->Lines().Has("Query '/file/@ext=pdf' failed: Connect failed"));

    std::tie(status, text) = Ask("GETATTACHSTORESTATISTICS");
    ASSERT_EQ(status, 200);
    EXPECT_EQ(text.rfind("<statistics time=\"", 0), 0u) << text;
    EXPECT_NE(text.find("<stat name=\"files\" value=\"2\"/>"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 15), "</statistics>\r\n");

    const std::string empty;
    EXPECT_EQ(Ask("ATTACHDELETE", "", &empty).first, 501) << "an empty list is not handled";
    // The list to delete is posted as one id per line.
    const std::string first = ids[0] + "\r\n";
    EXPECT_EQ(Ask("ATTACHDELETE", "", &first).first, 200);
    EXPECT_NE(process->Store()->GetFileInfo(ids[0].c_str(), info), 0);
    EXPECT_EQ(process->Store()->GetFileInfo(ids[1].c_str(), info), 0);
    // The id is still well formed but its file is gone, so the status is 404 and not the 400 of a
    // malformed one.
    EXPECT_EQ(Ask("ATTACHGETFILE", "&uid=" + AttachUrlEncoded(ids[0])).first, 404);

    EXPECT_EQ(Ask("ATTACHEMPTY").first, 200);
    EXPECT_EQ(Ask("ATTACHGETFILE", "&uid=" + AttachUrlEncoded(ids[1])).first, 404);
    std::tie(status, text) = Ask("GETATTACHSTORESTATISTICS");
    EXPECT_NE(text.find("<stat name=\"files\" value=\"0\"/>"), std::string::npos) << text;
}

namespace {

// "YYYY/MM/DD hh:mm" of a time, URL-encoded.
std::string Day(int64_t seconds)
{
    time_t when = static_cast<time_t>(seconds);
    struct tm utc {};
    gmtime_r(&when, &utc);
    char text[32];
    // The blank is written as %20 by way of a doubled percent sign, since the text goes into a
    // query string as it is. The time is in UTC and ends at the minute.
    std::strftime(text, sizeof text, "%Y/%m/%d%%20%H:%M", &utc);
    return text;
}

// Joins the store's fixture with the plain harness instead of AttachProcessTest, which would bring
// a second test base and a second folder.
class AttachOstrelTest : public OstrelStore, public AttachHarness {
protected:
    // ATTACHQUERYLIST with the query items; the reply text.
    std::string Query(const std::string& items)
    {
        AttachRequest request("/?ACTION=ATTACHQUERYLIST&" + items);
        CAdminReply reply;
        EXPECT_EQ(RunSourceVerb(*process, "ATTACHQUERYLIST", &request.request, &reply), 0) << items;
        return reply.text.data ? std::string(reply.text.data, reply.text.length) : "";
    }
    // Runs the job client until it has nothing left.
    bool RunJobs()
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // A new socket set is filled on each pass, as the sockets in use change while jobs
        // advance. After 20 seconds the loop gives up and the result is false.
        while (process->JobClient().jobs.HasWork() && std::chrono::steady_clock::now() < until) {
            CSocketSet set;
            process->JobClient().PrepareSelect(&set);
            set.Wait(10);
            process->JobClient().Poll(&set);
        }
        return !process->JobClient().jobs.HasWork();
    }
};

}  // namespace

TEST_F(AttachOstrelTest, StoredAttachmentsAreFoundByEveryCondition)
{
    Launch();
    ConfigureIn(folder.Path(), "StoreMinSize=1\n", nullptr,
                "Location=remote\nArchiveStoreHost=127.0.0.1\nArchiveStorePort=" + std::to_string(adminPort) +
                    "\nArchiveStoreIndexPort=" + std::to_string(indexPort) +
                    "\nArchiveStoreQueryPort=" + std::to_string(queryPort) +
                    "\nArchiveStorePassword=" + std::string(kPassword) + "\n");
    const int64_t before = time(nullptr);
    auto report = Message(AttachMessageText({{"annual-report.pdf", AttachBytes(20000, 81)}},
                                            "Annual <report> 2026"),
                          "ann@remote.org", {"bob@example.com"}, "report");
    auto photo = Message(AttachMessageText({{"holiday.jpg", AttachBytes(3000, 82), "image/jpeg"}}, "Summer"),
                         "cy@other.org", {"dan@example.com"}, "photo");
    Process(*report);
    Process(*photo);
    // The records must have been handed over before it makes sense to wait for the index.
    ASSERT_TRUE(RunJobs());
    // The store indexes what it took on a thread of its own.
    ASSERT_TRUE(WaitUntil([&] { return Query("type=jpg").find("holiday.jpg") != std::string::npos; }, 30000));

    // Day cuts the seconds off, and the minute taken from the start leaves further room. The end
    // three days back stays before both messages even if that whole day is counted.
    struct Case {
        std::string items;
        bool report;
        bool photo;
    } cases[] = {
        {"sbj=annual%20report", true, false},
        {"sbj=summer", false, true},
        {"name=annual", true, false},
        {"name=holiday.jpg", false, true},
        {"type=pdf", true, false},
        {"ctype=image%2Fjpeg", false, true},
        {"sizemin=10&sizemax=30", true, false},
        {"sizemax=5", false, true},
        {"datemin=" + Day(before - 60) + "&datemax=" + Day(before + 3600), true, true},
        {"datemax=" + Day(before - 86400 * 3), false, false},
        {"rcpt=bob%40example.com", true, false},
        {"sndr=cy%40other.org", false, true},
        {"sbj=annual&type=jpg", false, false},
    };
    for (const Case& c : cases) {
        const std::string answer = Query(c.items);
        EXPECT_EQ(answer.find("annual-report.pdf") != std::string::npos, c.report) << c.items << "\n" << answer;
        EXPECT_EQ(answer.find("holiday.jpg") != std::string::npos, c.photo) << c.items << "\n" << answer;
    }
    // The log shows that the escaped blank was decoded and the subject split into two words before
    // the query was sent.
    EXPECT_TRUE(process->Lines().Has("Performing query '/file/@sbj ftcontains {annual,report}'"));
}
