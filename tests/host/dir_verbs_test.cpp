/*
 * Runs the directory verbs of the administration interface against real files in a temporary
 * working folder, and checks the returned code, the reply text and what is left on disk. The
 * fixture enters a fresh folder, fills it, and deletes it after each test. Run builds an HTTP
 * request from a raw query, passes it to RunComponentDirectoryVerb with a component and copies out
 * the answer. Paths are mostly relative, so they point at the test's files only while the folder
 * scope is active. Standard files live in webui, customised ones in mywebui, and hidden paths in
 * data/webui.browse.
 */
#include "net/http_request.h"
#include "host/admin_reply.h"
#include "host/command_front.h"
#include "core/service/admin_result.h"
#include "core/service/component.h"

#include "tests/support/run_tool.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A component that serves "webui" with customised copies in "mywebui".
class CBrowsingComponent : public CServiceAppComponent {
public:
    explicit CBrowsingComponent(const char* folder = "webui") : CServiceAppComponent("Web UI", "webui")
    {
        // The standard folder comes first, the custom one second. A later call with nulls takes
        // the directory verbs away again, which one test relies on.
        SetTextSettings(folder, "mywebui", "*", "*", nullptr);
    }
    int Configure(CConfig*, CXMLElement*, int) override { return 1; }
    using CServiceAppComponent::GetMemoryUsage;
    // Declaring this form alone would hide the base class's other overloads by name; the using
    // declaration keeps the call without arguments open to the tests.
    int64_t GetMemoryUsage(CStr&) override { return 0; }
};

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// instead of throwing.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces a file that already exists and creates the folders it needs.
void WriteText(const fs::path& path, const std::string& text)
{
    // A bare name such as listing.xml has an empty parent path, which must not reach
    // create_directories.
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the next line runs.
    std::ofstream(path, std::ios::binary) << text;
}

// A working folder with a standard folder, a custom folder, a folder beside
// them that no verb may touch, and links that lead out.
class DirVerbsTest : public ::testing::Test {
protected:
    fs::path folder;
    // Optional, because the scope can start only once the folder exists and must end before the
    // folder is deleted.
    std::optional<WorkingFolderScope> inFolder;
    CBrowsingComponent component;

    void SetUp() override
    {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array.
        char pattern[] = "/tmp/dir_verbs_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        // Must come before the first WriteText, whose relative paths would otherwise land in the
        // folder the test was started from.
        inFolder.emplace(folder.string());
        WriteText("webui/index.html", "standard index");
        WriteText("webui/a/b.html", "standard b");
        WriteText("webui/a/other.html", "standard other");
        WriteText("webui/a/kept.html", "standard kept");
        // The ampersand and the quotes must be escaped in an XML listing; the browse test depends
        // on this name.
        WriteText("webui/odd & \"quoted\".html", "odd");
        WriteText("webuix/page.html", "sibling");
        WriteText("outside/secret.txt", "secret");
        // The same name exists in both folders with different texts, so a test can tell which copy
        // a verb used.
        WriteText("mywebui/a/kept.html", "customised kept");
        // A link target is resolved from the folder that holds the link: webui/escape leads to
        // outside beside webui.
        fs::create_directory_symlink("../outside", "webui/escape");
        fs::create_symlink("../outside/secret.txt", "webui/leak.html");
        fs::create_directory_symlink("../outside", "mywebui/out");
        // The target does not exist, so a write that followed this link would create
        // outside/new.html, and the snapshot would show it.
        fs::create_symlink("../outside/new.html", "mywebui/dangling.html");
    }
    void TearDown() override
    {
        inFolder.reset();
        fs::remove_all(folder);
    }

    // Runs one administration command; query is the raw (URL-encoded) query
    // text, upload the content of one uploaded file when given.
    int32_t Run(const std::string& query, std::string* reply = nullptr, const char* upload = nullptr,
                CBrowsingComponent* target = nullptr)
    {
        // The query goes in undecoded, so a test controls exactly which escapes the request sees.
        std::string head = "GET /?" + query + " HTTP/1.1\r\n\r\n";
        CHTTPSpoolFile* spool = nullptr;
        if (upload) {
            head = "POST /?" + query +
                   " HTTP/1.1\r\nContent-type: multipart/form-data; boundary=XyZ\r\n\r\n";
            // Only the headers go into the raw text; the multipart body goes through the spool
            // file. The boundary here must match the one in the header.
            std::string body = std::string("--XyZ\r\nContent-Disposition: form-data; name=\"file\"; "
                                           "filename=\"f.html\"\r\n\r\n") +
                               upload + "\r\n--XyZ--\r\n";
            fs::create_directories("temp/http");
            spool = new CHTTPSpoolFile;
            EXPECT_EQ(spool->Create("temp/http/"), 0);
            spool->Write(static_cast<int32_t>(body.size()), body.data());
        }
        CStr raw;
        // The length is passed explicitly and leaves out the terminating zero.
        raw.Set(static_cast<int32_t>(head.size()), head.data());
        CHTTPRequest request;
        request.uploadFolder.Set(0, "");
        request.uploadFolder.AppendSz("temp/http/");
        request.Set(0, "127.0.0.1", static_cast<int32_t>(head.size()), &raw, &spool);
        CAdminReply answer;
        // Without an ampersand find gives npos and the whole query is the verb: "DIRBROWSE" stays
        // as it is, "DIRGET&uid=webui" gives "DIRGET".
        std::string verb = query.substr(0, query.find('&'));
        int32_t code = RunComponentDirectoryVerb(target ? *target : component, verb.c_str(), &request, &answer);
        // An answer without text may have a null buffer, which assign must not be given.
        if (reply)
            reply->assign(answer.text.data ? answer.text.data : "", answer.text.length);
        request.Clear();
        return code;
    }

    // Every file below the working folder with its content (links as their
    // targets' texts), to tell that nothing changed.
    std::map<std::string, std::string> Snapshot()
    {
        // Links are tested first because is_regular_file follows them: webui/leak.html would
        // otherwise be recorded with its target's content. The iterator does not descend into
        // linked folders, so webui/escape is a single entry.
        std::map<std::string, std::string> files;
        for (auto it = fs::recursive_directory_iterator("."); it != fs::recursive_directory_iterator(); ++it) {
            if (it->is_symlink())
                files[it->path().string()] = "-> " + fs::read_symlink(it->path()).string();
            else if (it->is_regular_file())
                files[it->path().string()] = ReadAll(it->path());
            else
                files[it->path().string()] = "<dir>";
        }
        return files;
    }
};

// Each path is tried with six verb forms and with an upload. One decoding turns %2e%2e into two
// dots but %252e%252e only into %2e%2e, and both forms must be refused.
TEST_F(DirVerbsTest, PathsLeavingTheFoldersAreRefusedAndNothingIsWritten)
{
    std::string absolute = (folder / "outside/secret.txt").string();
    // Raw query values: the request decodes them once.
    const std::vector<std::string> hostilePaths = {
        "webui/../outside/secret.txt",
        "webui%5c..%5coutside%5csecret.txt",
        "webui/%2e%2e/outside/secret.txt",
        "webui%2f%2e%2e%2foutside%2fsecret.txt",
        "webui/%252e%252e/outside/secret.txt",
        "webui/a/%252e%252e%252f..%252f..%252foutside/secret.txt",
        "mywebui/../../" + folder.filename().string() + "/outside/secret.txt",
        absolute,
        "webuix/page.html",
        "webui/escape/secret.txt",
        "webui/leak.html",
        "mywebui/out/secret.txt",
        "mywebui/dangling.html",
    };
    // A folder copy takes only the folder of the name.
    const std::vector<std::string> hostileNames = {
        "../outside/x.html", "..%5coutside%5cx.html", "%252e%252e/outside/x.html", absolute,
        "out/x.html",        "mywebui/out/x.html",   "dangling.html/x.html",
    };
    std::map<std::string, std::string> before = Snapshot();
    for (const std::string& path : hostilePaths) {
        // Options stand before the uid, yet Run still cuts the verb at the first ampersand:
        // "DIRENABLE&enable=0" runs DIRENABLE.
        for (const char* verb : {"DIRGET", "DIRRESTORE", "DIRENABLE&enable=0", "DIRCOPY&name=webui/n.html",
                                 "DIRCOPY&mode=directory&name=webui/n/n.html", "DIRRENAME&name=webui/n.html"}) {
            std::string query = std::string(verb) + "&uid=webui&path=" + path;
            std::string reply;
            EXPECT_EQ(Run(query, &reply), kAdminNotAuthorized) << query;
            // The word occurs in the file's content and in many of the paths, so a refusal may
            // neither return the one nor echo the other.
            EXPECT_EQ(reply.find("secret"), std::string::npos) << query;
        }
        std::string put = "DIRPUT&uid=webui&path=" + path;
        EXPECT_EQ(Run(put, nullptr, "intruder"), kAdminNotAuthorized) << put;
    }
    // The source path is a valid one here, so the refusal can only come from the name.
    for (const std::string& name : hostileNames) {
        for (const char* verb : {"DIRCOPY", "DIRCOPY&mode=directory", "DIRRENAME"}) {
            std::string query = std::string(verb) + "&uid=webui&path=webui/index.html&name=" + name;
            EXPECT_EQ(Run(query), kAdminNotAuthorized) << query;
        }
    }
    // Tried without directory mode, since that would use only the folder part of the name, and
    // this name has none.
    EXPECT_EQ(Run("DIRCOPY&uid=webui&path=webui/index.html&name=dangling.html"), kAdminNotAuthorized);
    // Run created temp/http for the uploads after the first snapshot was taken; it has to go
    // before the two can be compared.
    fs::remove_all("temp");
    EXPECT_EQ(Snapshot(), before);
}

// A query meant for someone else gets kAdminNotHandled, which differs from the codes for a bad
// request to this component.
TEST_F(DirVerbsTest, OnlyDirectoryVerbsForThisComponentAreAnswered)
{
    const std::vector<std::string> passedOn = {
        "DIRBROWSE",                     // no uid
        "DIRBROWSE&uid=smtp",            // another component
        "DIRBROWSE&uid=WEBUI",           // the uid compares exactly
        "GETSTATUS&uid=webui&path=webui/index.html",  // not a directory verb
    };
    for (const std::string& query : passedOn)
        EXPECT_EQ(Run(query), kAdminNotHandled) << query;

    std::string reply;
    // The verb matches in lower case too, unlike the uid.
    EXPECT_EQ(Run("dirget&uid=webui&path=webui/a/b.html", &reply), kAdminSuccess);
    EXPECT_EQ(reply, "standard b");
    EXPECT_EQ(Run("DIRGET&uid=webui"), kAdminBadParameter);
    EXPECT_EQ(Run("DIRGET&uid=webui&path=webui/missing.html"), kAdminFileNotFound);

    // Without a folder to browse a component has no directory verbs.
    component.SetTextSettings(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(Run("DIRGET&uid=webui&path=webui/a/b.html"), kAdminNotHandled);
}

// Copies are written to mywebui whichever folder the name mentions; webui stays as it was.
TEST_F(DirVerbsTest, CopyCreatesTheSubfolderInTheCustomFolder)
{
    // The name may be given below the folders or as a path in them.
    EXPECT_EQ(Run("DIRCOPY&uid=webui&path=webui/a/b.html&name=a/c.html"), kAdminSuccess);
    // After decoding, backslashes separate folders as slashes do, so webui\new\d.html ends up as
    // mywebui/new/d.html.
    EXPECT_EQ(Run("DIRCOPY&uid=webui&path=webui%5ca%5cb.html&name=webui%5cnew%5cd.html"), kAdminSuccess);
    EXPECT_EQ(ReadAll("mywebui/a/c.html"), "standard b");
    EXPECT_EQ(ReadAll("mywebui/new/d.html"), "standard b");
    EXPECT_FALSE(fs::exists("webui/a/c.html"));
    EXPECT_EQ(Run("DIRCOPY&uid=webui&path=webui/a/b.html"), kAdminBadParameter);

    // A folder copy brings every file of the folder.
    EXPECT_EQ(Run("DIRCOPY&uid=webui&mode=directory&path=webui/a/b.html&name=webui/z/b.html"), kAdminSuccess);
    EXPECT_EQ(ReadAll("mywebui/z/other.html"), "standard other");
    // The source is webui/a, so its standard text is copied although mywebui/a holds a customised
    // file of that name.
    EXPECT_EQ(ReadAll("mywebui/z/kept.html"), "standard kept");
}

TEST_F(DirVerbsTest, HidingAndShowingKeepTheHiddenListFile)
{
    // A double quote in a name is just a character of the path.
    const char* odd = "webui/it%22s.html";
    // No file of this name exists; hiding only needs the path to lie in the folders.
    EXPECT_EQ(Run(std::string("DIRENABLE&uid=webui&enable=0&path=") + odd), kAdminSuccess);
    WriteText("mywebui/index.html", "custom index");
    EXPECT_EQ(Run("DIRENABLE&uid=webui&path=mywebui/index.html&enable=0"), kAdminSuccess);
    EXPECT_FALSE(fs::exists("mywebui/index.html"));
    EXPECT_TRUE(fs::exists("webui/index.html"));
    // Hiding the customised file deleted it and listed both its path and the standard one, so the
    // standard file does not reappear. Entries keep their order and no line break follows the
    // last.
    EXPECT_EQ(ReadAll("data/webui.browse"), "Ver1.1\nwebui/it\"s.html\nmywebui/index.html\nwebui/index.html");

    std::string listing;
    ASSERT_EQ(Run("DIRBROWSE&uid=webui", &listing), kAdminSuccess);
    EXPECT_NE(listing.find("path=\"webui/index.html\" part=\"index.html\" name=\"index.html\" mutc"),
              std::string::npos);
    EXPECT_NE(listing.find("enable=\"off\""), std::string::npos);

    // Another process reads the same paths back from the file.
    CBrowsingComponent later;
    EXPECT_EQ(Run("DIRGET&uid=webui&path=webui/a/b.html", nullptr, nullptr, &later), kAdminSuccess);
    // An assertion, because the items read below exist only when the count is right.
    ASSERT_EQ(later.GetHiddenList().count, 3);
    EXPECT_STREQ(later.GetHiddenList().GetItem(0), "webui/it\"s.html");
    EXPECT_STREQ(later.GetHiddenList().GetItem(2), "webui/index.html");
    int64_t withList = later.GetMemoryUsage();
    later.GetHiddenList().Empty();
    EXPECT_GT(withList, later.GetMemoryUsage());

    EXPECT_EQ(Run("DIRENABLE&uid=webui&path=webui/index.html&enable=1"), kAdminSuccess);
    // Leaving out the enable option means show.
    EXPECT_EQ(Run(std::string("DIRENABLE&uid=webui&path=") + odd), kAdminSuccess);
    EXPECT_EQ(ReadAll("data/webui.browse"), "Ver1.1\nmywebui/index.html");
    EXPECT_EQ(Run("DIRENABLE&uid=webui&path=mywebui/index.html"), kAdminSuccess);
    // Removing the last entry deletes the file instead of leaving one with only its version line.
    EXPECT_FALSE(fs::exists("data/webui.browse"));
}

TEST_F(DirVerbsTest, RestoreTouchesOnlyTheCustomFolder)
{
    std::map<std::string, std::string> before = Snapshot();
    // Restoring a standard path succeeds but changes nothing, not even the customised file of the
    // same name.
    EXPECT_EQ(Run("DIRRESTORE&uid=webui&path=webui/a/kept.html"), kAdminSuccess);
    EXPECT_EQ(Snapshot(), before);

    EXPECT_EQ(Run("DIRRESTORE&uid=webui&path=mywebui/a/kept.html"), kAdminSuccess);
    EXPECT_FALSE(fs::exists("mywebui/a/kept.html"));
    EXPECT_EQ(ReadAll("webui/a/kept.html"), "standard kept");
}

TEST_F(DirVerbsTest, RenameCopiesAndHidesTheOldName)
{
    EXPECT_EQ(Run("DIRRENAME&uid=webui&path=mywebui/a/kept.html&name=webui/a/renamed.html"), kAdminSuccess);
    EXPECT_EQ(ReadAll("mywebui/a/renamed.html"), "customised kept");
    EXPECT_FALSE(fs::exists("mywebui/a/kept.html"));
    // The standard file under the old name is hidden; otherwise it would show again once the
    // customised one is gone.
    EXPECT_EQ(ReadAll("data/webui.browse"), "Ver1.1\nwebui/a/kept.html");

    // Onto itself: the file stays.
    EXPECT_EQ(Run("DIRRENAME&uid=webui&path=mywebui/a/renamed.html&name=a/renamed.html"), kAdminSuccess);
    // The name a/renamed.html means the source file itself, so deleting the source after the copy
    // would lose the only one.
    EXPECT_EQ(ReadAll("mywebui/a/renamed.html"), "customised kept");
}

TEST_F(DirVerbsTest, PutStoresTheUploadAndCanOverrideTheWholeFolder)
{
    EXPECT_EQ(Run("DIRPUT&uid=webui&path=webui/a/b.html"), kAdminBadParameter);
    // Directory mode also copies the folder's other files to mywebui, but leaves those already
    // customised alone.
    EXPECT_EQ(Run("DIRPUT&uid=webui&path=webui/a/b.html&mode=directory", nullptr, "uploaded b"), kAdminSuccess);
    EXPECT_EQ(ReadAll("mywebui/a/b.html"), "uploaded b");
    EXPECT_EQ(ReadAll("mywebui/a/other.html"), "standard other");
    EXPECT_EQ(ReadAll("mywebui/a/kept.html"), "customised kept");
    EXPECT_EQ(ReadAll("webui/a/b.html"), "standard b");
    // The request's spool file must be gone after Clear; the folder itself was made by Run.
    EXPECT_TRUE(fs::is_empty("temp/http"));
}

TEST_F(DirVerbsTest, BrowseAnswersWellFormedXml)
{
    WriteText("mywebui/index.html", "custom index");
    // A name that is not UTF-8 (Latin-1) must not spoil the document.
    WriteText("webui/caf\xe9.html", "latin");
    std::string listing;
    ASSERT_EQ(Run("DIRBROWSE&uid=webui", &listing), kAdminSuccess);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(listing.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<dir>", 0), 0u);
    // The customised file is listed once, from the custom folder.
    EXPECT_NE(listing.find("path=\"mywebui/index.html\""), std::string::npos);
    EXPECT_EQ(listing.find("path=\"webui/index.html\""), std::string::npos);
    EXPECT_NE(listing.find("path=\"mywebui/a/\" part=\"a/\""), std::string::npos) << listing;
    // Links that lead out are not listed.
    EXPECT_EQ(listing.find("escape"), std::string::npos);
    EXPECT_EQ(listing.find("leak"), std::string::npos);
    EXPECT_EQ(listing.find("\"out\""), std::string::npos);
    WriteText("listing.xml", listing);
    // xmllint exits with a nonzero code when the document is malformed, for instance through an
    // unescaped ampersand or a stray Latin-1 byte.
    ToolResult check = RunTool({"xmllint", "--noout", "listing.xml"}, 10000);
    EXPECT_EQ(check.exitCode, 0) << check.output << listing;
}

}  // namespace
