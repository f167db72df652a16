// The user administration verbs over a user database in a temp folder:
// each verb's answers and result codes, the XML user list, the CSV import
// through USERIMPORT with its file kept beneath the import folder.
#include "mailcore/useradmin/user_admin.h"

#include "core/service/admin_result.h"
#include "host/admin_reply.h"
#include "mailcore/useradmin/user_admin_owner.h"
#include "net/http_request.h"
#include "tests/support/host/admin_verb.h"
#include "tests/support/query_encoded.h"
#include "tests/support/temp_folder.h"
#include "users/user_database.h"
#include "users/user_record.h"
#include "users/users_result.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Takes the owner callbacks that the user verbs raise and logs them as plain strings, so a test
// can compare the kind, the name and the order of events in one assertion.
class RecordingOwner : public CUserAdminOwner {
public:
    void OnUserChanged(CUserRecord* user, bool isNew) override
    {
        events.push_back(std::string(isNew ? "new " : "changed ") + user->GetSetting("u"));
    }
    void OnUserRemoved(CUserRecord* user) override { events.push_back(std::string("removed ") + user->GetSetting("u")); }
    void AppendLocalAddresses(std::string& text, const char* separator) override
    {
        // The separator follows the last address too, which is why the address list test expects a
        // trailing ";" before the closing tag.
        text += std::string("a@example.test") + separator + "b@example.test" + separator;
    }
    // Never cleared here; googletest builds a fresh fixture for each test, so every test starts
    // with an empty log.
    std::vector<std::string> events;
};

class UserVerbsTest : public ::testing::Test {
protected:
    // Open answers 0 on success. A fatal failure in SetUp makes googletest skip the test body, so
    // no verb runs on an unopened database.
    void SetUp() override { ASSERT_EQ(db.Open(folder.Path().c_str(), "email"), 0); }

    // Sends one verb through the admin request path to the fixture's own admin object and returns
    // the result code. The query must already be URL encoded, while the body is passed as it is.
    int32_t Run(const char* verb, const std::string& query, const std::string& body = "",
                std::string* reply = nullptr)
    {
        AdminVerbAnswer answer = RunAdminVerb(
            [this, verb](CHTTPRequest* request, CAdminReply* out) { return RunSourceVerb(admin, verb, request, out); }, verb,
            query, body);
        // The text is copied whatever the code was, so tests can check the reason given with a
        // refusal as well as a successful reply.
        if (reply)
            *reply = answer.reply;
        return answer.code;
    }

    // The stored record of an active (or any) user, or null.
    std::unique_ptr<CUserRecord> Stored(const char* name, bool activeOnly = true)
    {
        // FindUser works through a CUser pointer that already points at this record; the record is
        // what gets returned, so the settings read later are those the lookup put into it.
        auto record = std::make_unique<CUserRecord>(&db);
        CUser* user = record.get();
        // With activeOnly false a disabled user is found as well, so null then means that no row
        // exists at all, a stronger check than the default.
        if (db.FindUser(name, &user, activeOnly ? 1 : 0) != kUsersOk)
            return nullptr;
        return record;
    }

    // Member order matters: admin holds the addresses of db and owner, so both must be declared
    // before it. Destruction runs in reverse, so admin goes first and folder outlives the database
    // opened in it.
    TempFolder folder;
    CUserDatabase db;
    RecordingOwner owner;
    CUserAdmin admin{&db, &owner};
};

// One story about a single user, so the order of the steps counts: ann is added, refused as a
// duplicate, given a new password, deleted and added again.
TEST_F(UserVerbsTest, AddGetSetPassAndDeleteAnswerTheirCodes)
{
    std::string reply;
    EXPECT_EQ(Run("USERADD", "", "p=x"), kAdminBadParameter);
    // The verb is sent in lower case here and in capitals elsewhere, so matching must ignore case.
    EXPECT_EQ(Run("useradd", "u=ann", "u=ann\np=one\ne=ann@example.test\nd=Ann\ncolour=blue"), kAdminSuccess);
    EXPECT_EQ(owner.events, std::vector<std::string>{"new ann"});
    EXPECT_EQ(Run("USERADD", "u=ann", "u=ann\np=two", &reply), kAdminInternal);
    EXPECT_EQ(reply, "User 'ann' already exists");

    ASSERT_EQ(Run("USERGET", "u=ann", "", &reply), kAdminSuccess);
    // A find with rfind at position 0 is a "starts with" test. The body gave e before d, but the
    // reply has d first, so the known settings come in a fixed order and not in the order sent.
    // Line ends appear as &#10;.
    EXPECT_EQ(reply.rfind("<user>u=ann&#10;p=one&#10;d=Ann&#10;e=ann@example.test&#10;", 0), 0u) << reply;
    EXPECT_NE(reply.find("colour=blue</user>\n"), std::string::npos) << reply;
    EXPECT_EQ(Run("USERGET", "u=nobody"), kAdminFileNotFound);
    // A missing name is answered like an unknown one here, whereas USERDELETE without a name is a
    // bad parameter.
    EXPECT_EQ(Run("USERGET", ""), kAdminFileNotFound);

    EXPECT_EQ(Run("USERSETPASS", "u=ann"), kAdminBadParameter);
    EXPECT_EQ(Run("USERSETPASS", "u=nobody&p=x"), kAdminFileNotFound);
    // A body without a "u" line keeps the user's name.
    EXPECT_EQ(Run("USERSETPASS", "u=ann&p=n%20ew", "colour=red"), kAdminSuccess);
    // Reads the row back: "n%20ew" in the query must be stored decoded as "n ew", and the body's
    // colour=red must have replaced blue.
    auto ann = Stored("ann");
    ASSERT_TRUE(ann);
    EXPECT_STREQ(ann->GetSetting("p"), "n ew");
    EXPECT_STREQ(ann->GetSetting("colour"), "red");

    // Only the first name exists: it is still disabled, and the answer
    // follows the last name.
    EXPECT_EQ(Run("USERDELETE", ""), kAdminBadParameter);
    EXPECT_EQ(Run("USERDELETE", "", "ann\r\nnobody\r\n"), kAdminFileNotFound);
    EXPECT_FALSE(Stored("ann"));
    // Looking at the last event also proves that "nobody", handled after ann, raised no callback.
    EXPECT_EQ(owner.events.back(), "removed ann");
    EXPECT_EQ(Run("USERGET", "u=ann"), kAdminFileNotFound);

    // A disabled user is added again under its own row.
    EXPECT_EQ(Run("USERADD", "u=ann&m=get&p=three&e=ann@example.test"), kAdminSuccess);
    // With m=get the settings came from the query and no body was sent, so p=three can only have
    // been read from there.
    ann = Stored("ann");
    ASSERT_TRUE(ann);
    EXPECT_STREQ(ann->GetSetting("p"), "three");
}

TEST_F(UserVerbsTest, UserSetUpdatesOrCreates)
{
    EXPECT_EQ(Run("USERSET", "", "d=x"), kAdminBadParameter);
    EXPECT_EQ(Run("USERSET", "u=bo", "u=bo\np=pw\ne=bo@example.test"), kAdminSuccess);
    ASSERT_TRUE(Stored("bo"));
    // Disabled directly in the database, not through a verb, so the owner is not told and the
    // event list below holds no "removed bo".
    ASSERT_EQ(db.DisableUserByName("bo", true), 1);
    // The body has no "u" line, so the name comes from the query alone.
    EXPECT_EQ(Run("USERSET", "u=bo", "p=pw2\ne=bo@example.test\nd=Bo"), kAdminSuccess);
    auto bo = Stored("bo");
    ASSERT_TRUE(bo) << "a disabled user set again is active";
    EXPECT_STREQ(bo->GetSetting("p"), "pw2");
    // Setting a disabled user again is reported as a change, not as a new user.
    EXPECT_EQ(owner.events, (std::vector<std::string>{"new bo", "changed bo"}));
}

TEST_F(UserVerbsTest, ListsAreExactXml)
{
    std::string reply;
    EXPECT_EQ(Run("USERGETLIST", "", "", &reply), kAdminSuccess);
    EXPECT_EQ(reply, "<users>\n</users>\n");

    // The ampersand is sent as %26 in the query, where a bare one would end the value; the body is
    // split by lines and takes it plain.
    ASSERT_EQ(Run("USERADD", "u=c%26d", "u=c&d\np=x\ne=cd@example.test\nspamreview=User\nnote=<hi>"), kAdminSuccess);
    ASSERT_EQ(Run("USERADD", "u=gone", "u=gone\np=x\ne=gone@example.test"), kAdminSuccess);
    ASSERT_EQ(db.DisableUserByName("gone", true), 1);
    // The list leaves out the disabled user "gone" and the password of the one shown. The free
    // setting "note" gets its own element, and markup characters are escaped in names and values
    // alike.
    const std::string expected =
        "<users>\n<user><username>c&amp;d</username>\r\n<uid>c&amp;d</uid>\r\n<email>cd@example.test</email>\r\n"
        "<alias>cd@example.test</alias>\r\n<note>&lt;hi&gt;</note>\r\n<spamreview>User</spamreview></user>\r\n\n"
        "</users>\n";
    EXPECT_EQ(Run("USERGETLIST", "", "", &reply), kAdminSuccess);
    EXPECT_EQ(reply, expected);
    EXPECT_EQ(Run("LISTGET", "store=users", "", &reply), kAdminSuccess);
    EXPECT_EQ(reply, expected);
    // Another case of the store name is not a user list.
    EXPECT_EQ(Run("LISTGET", "store=Users"), kAdminNotHandled);

    EXPECT_EQ(Run("USERGETEMAILLIST", "", "", &reply), kAdminSuccess);
    EXPECT_EQ(reply, "<users>\na@example.test;b@example.test;</users>\n");
}

// Calls the verbs directly on an admin object built with a null database, bypassing the fixture's
// Run, which always uses the one that has a database.
TEST_F(UserVerbsTest, WithoutDatabaseUserVerbsAreRefused)
{
    CUserAdmin bare(nullptr, &owner);
    // Carries both a user name and a valid import source, so a missing one of these cannot be the
    // cause of a refusal.
    const std::string head = "GET /x?u=a&src=csv HTTP/1.1\r\n\r\n";
    CStr raw(static_cast<int32_t>(head.size()), head.data());
    CHTTPRequest request;
    request.Set(0, "127.0.0.1", static_cast<int32_t>(head.size()), &raw, nullptr);
    for (const char* verb : {"USERADD", "USERGET", "USERGETLIST", "USERSET", "USERSETPASS", "USERDELETE",
                             "USERIMPORT", "USERMAILSHOT"}) {
        CAdminReply reply;
        EXPECT_EQ(RunSourceVerb(bare, verb, &request, &reply), kAdminBadParameter) << verb;
    }
    CAdminReply reply;
    // Still succeeds, because the addresses come from the owner and not from the database.
    EXPECT_EQ(RunSourceVerb(bare, "USERGETEMAILLIST", &request, &reply), kAdminSuccess);
    EXPECT_EQ(RunSourceVerb(bare, "GETSTATUS", &request, &reply), kAdminNotHandled);
    EXPECT_EQ(RunSourceVerb(bare, "EMAILSTORE", &request, &reply), kAdminNotHandled);
}

TEST_F(UserVerbsTest, UserImportSourcesAndFiles)
{
    // The rows run in order and depend on each other: the third adds ann with "pw", so the import
    // of list.csv in the fourth counts as an update, not an add. An import that changes nothing,
    // like the three-field line, answers kAdminInternal with its zero counts.
    struct Case {
        const char* query;
        const char* body;
        int32_t result;
        const char* reply;
    } cases[] = {
        {"src=csv", "", kAdminInternal, "Missing data"},
        {"src=csv", "only,three,fields", kAdminInternal, "Added 0, Updated 0, Deleted 0"},
        {"src=csv", "ann,pw,ann@example.test,Ann", kAdminSuccess, "Added 1, Updated 0, Deleted 0"},
        {"src=csv&file=list.csv", "", kAdminSuccess, "Added 0, Updated 1, Deleted 0"},
        {"src=csv&file=..%2Foutside.csv", "", kAdminBadParameter,
         "Import file '../outside.csv' is outside the import folder"},
        {"src=csv&file=missing.csv", "", kAdminInternal, "Couldn't open file 'missing.csv'"},
        {"src=xml", "", kAdminBadParameter, "Unrecognized source option 'xml'"},
    };
    folder.Write("import/list.csv", "ann,pw2,ann@example.test,Ann\n");
    // Placed next to the import folder so that "../outside.csv" names a file that really exists;
    // the refusal then cannot be mistaken for a missing file.
    folder.Write("outside.csv", "eve,pw,eve@example.test,Eve\n");
    admin.SetImportFolder(folder.Path("import"));
    for (const Case& c : cases) {
        std::string reply;
        EXPECT_EQ(Run("USERIMPORT", c.query, c.body, &reply), c.result) << c.query;
        if (c.reply) {
            EXPECT_EQ(reply, c.reply) << c.query;
        }
    }
    // Searches disabled users too, so eve must have no row of any kind.
    EXPECT_FALSE(Stored("eve", false));
    auto ann = Stored("ann");
    ASSERT_TRUE(ann);
    // The value from list.csv, which shows that the update replaced the password set by the
    // earlier body import.
    EXPECT_STREQ(ann->GetSetting("p"), "pw2");

    // Without an import folder no file is read.
    admin.SetImportFolder("");
    // The same file was imported in the loop above and is still on disk; only the folder setting
    // differs.
    EXPECT_EQ(Run("USERIMPORT", "src=csv&file=list.csv"), kAdminInternal);
}

// A file name no file system takes, a link loop, a link out of the folder:
// each answers 7 with its reason, and the import folder's own files are
// still read by plain or absolute path.
TEST_F(UserVerbsTest, UserImportFileNamesThatCannotBeOpenedAnswerBadRequest)
{
    folder.Write("import/list.csv", "ann,pw,ann@example.test,Ann\n");
    folder.Write("import/sub/more.csv", "bo,pw,bo@example.test,Bo\n");
    folder.Write("outside.csv", "eve,pw,eve@example.test,Eve\n");
    // The two links point at each other, so resolving either never ends. Their targets are
    // relative and are looked up within the import folder.
    std::filesystem::create_symlink("loop-b", folder.Path("import/loop-a"));
    std::filesystem::create_symlink("loop-a", folder.Path("import/loop-b"));
    std::filesystem::create_symlink(folder.Path("outside.csv"), folder.Path("import/out.csv"));
    // A link to a folder, not a file: "up/outside.csv" looks local but leads to the parent of the
    // import folder.
    std::filesystem::create_symlink(folder.Path(""), folder.Path("import/up"));
    admin.SetImportFolder(folder.Path("import"));
    // The resolved form of the folder, so the absolute paths below hold no links even if the temp
    // folder itself is reached through one.
    const std::string canonical = std::filesystem::canonical(folder.Path("import")).string();
    // Longer than the 255 bytes that common file systems allow for one path component.
    const std::string longName(300, 'n');
    // "sub/../list.csv" is refused although it would end at a file inside the folder, while the
    // plain "list.csv" is read.
    struct Case {
        std::string file;
        int32_t result;
    } cases[] = {
        {longName, kAdminBadParameter},
        {"sub/" + longName + "/x.csv", kAdminBadParameter},
        {"loop-a", kAdminBadParameter},
        {"loop-a/x.csv", kAdminBadParameter},
        {"out.csv", kAdminBadParameter},
        {"up/outside.csv", kAdminBadParameter},
        {"sub/../list.csv", kAdminBadParameter},
        {"/etc/passwd", kAdminBadParameter},
        {canonical + "/../outside.csv", kAdminBadParameter},
        {"list.csv", kAdminSuccess},
        {canonical + "/sub/more.csv", kAdminSuccess},
    };
    for (const Case& c : cases) {
        std::string reply;
        EXPECT_EQ(Run("USERIMPORT", "src=csv&file=" + QueryEncoded(c.file), "", &reply), c.result) << c.file;
        if (c.result == kAdminBadParameter) {
            EXPECT_NE(reply.find("is outside the import folder"), std::string::npos) << reply;
        }
    }
    EXPECT_FALSE(Stored("eve", false));
    EXPECT_TRUE(Stored("ann"));
    EXPECT_TRUE(Stored("bo"));
}

// Every user verb that can add or rename a user refuses a name that cannot
// be one file name and one line: 7 with the reason, nothing stored.
TEST_F(UserVerbsTest, UserNamesThatCannotBeAFileNameAreRefused)
{
    // The USERSET and USERSETPASS attempts below act on ann, so she must exist for the bad name to
    // be the only reason to refuse.
    ASSERT_EQ(Run("USERADD", "u=ann", "u=ann\np=pw\ne=ann@example.test"), kAdminSuccess);
    // The 251-byte name is the first that is too long: with ".user" it makes 256 bytes, one over
    // the usual limit of 255.
    const std::vector<std::string> badNames = {
        "../../outside/victim", "/../../abs", "a/b", "a\\b", ".", "..", std::string(251, 'n'), "cr\rlf", "tab\tx",
    };
    for (const std::string& bad : badNames) {
        SCOPED_TRACE(bad);
        const std::string encoded = QueryEncoded(bad);
        // The bad name arrives by each route: in the query, in the query with m=get, and as a "u"
        // line in the body, which is checked even when the query's own name is good.
        struct Attempt {
            const char* verb;
            std::string query;
            std::string body;
        } attempts[] = {
            {"USERADD", "u=" + encoded, "p=pw"},
            {"USERADD", "u=" + encoded + "&m=get&p=pw", ""},
            {"USERADD", "u=fresh", "u=" + bad + "\np=pw"},
            {"USERSET", "u=" + encoded, "p=pw"},
            {"USERSET", "u=ann", "u=" + bad + "\np=pw"},
            {"USERSETPASS", "u=ann&p=pw", "u=" + bad},
        };
        for (const Attempt& attempt : attempts) {
            std::string reply;
            // A CR or TAB in a settings body ends or splits its line: only
            // the query form carries such a name whole.
            if (bad.find_first_of("\r\t") != std::string::npos && attempt.body.find(bad) != std::string::npos)
                continue;
            EXPECT_EQ(Run(attempt.verb, attempt.query, attempt.body, &reply), kAdminBadParameter)
                << attempt.verb << " " << attempt.query;
            EXPECT_EQ(reply.rfind("User name '", 0), 0u) << reply;
        }
    }
    std::string reply;
    EXPECT_EQ(Run("USERGETLIST", "", "", &reply), kAdminSuccess);
    // Searches for a second entry from just past the first, so ann must be the only user listed.
    // An empty list would pass too, as npos + 1 wraps to 0, hence the separate check for ann.
    EXPECT_EQ(reply.find("<username>", reply.find("<username>") + 1), std::string::npos) << reply;
    EXPECT_TRUE(Stored("ann"));
    // 250 bytes are one file name with ".user" after them.
    EXPECT_EQ(Run("USERADD", "u=" + std::string(250, 'n'), "p=pw"), kAdminSuccess);
}

}  // namespace
