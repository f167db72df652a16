// User imports and exports over a user database in a temp folder: CSV
// lines and their counts, *.user files, white lists, exports readable by
// their owner only, and the synchronisation of directory users (from a
// list, and from slapd on loopback, also through USERIMPORT with its
// password in the cipher's text form and the configured connection
// security).
#include "mailcore/useradmin/user_admin.h"

#include "foundation/files/csv_record.h"
#include "storage/sql_result.h"

#include "core/service/admin_result.h"
#include "core/crypto/rsa_key_file.h"
#include "mailcore/useradmin/user_admin_owner.h"
#include "mailcore/useradmin/user_admin_result.h"
#include "tests/support/core/rsa_string_form.h"
#include "tests/support/host/admin_verb.h"
#include "tests/support/temp_folder.h"
#include "tests/support/users/slapd_fixture.h"
#include "users/user_database.h"
#include "users/user_query.h"
#include "users/user_record.h"
#include "users/users_result.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

// Feeds a CUserAdmin with CSV text, files or directory entries and checks the result code and
// counts message, the records the database then holds and the files written. UserImportTest holds
// the database, owner and admin for the tests that need no server; UserSlapdTest holds its own set
// on top of a running slapd. Both look users up through StoredUser, whose activeOnly flag tells a
// disabled user from one that was never stored. Users stay in the database from step to step
// within a test, so many of the expected counts depend on the imports before them.
class CountingOwner : public CUserAdminOwner {
public:
    void OnUserChanged(CUserRecord*, bool isNew) override { ++(isNew ? added : changed); }
    void OnUserRemoved(CUserRecord*) override { ++removed; }
    void AppendLocalAddresses(std::string&, const char*) override {}
    int added = 0, changed = 0, removed = 0;
};

// The stored record of an active (or any) user, or null.
std::unique_ptr<CUserRecord> StoredUser(CUserDatabase& db, const char* name, bool activeOnly)
{
    // FindUser gets the address of a pointer that already leads to this record. Since the record
    // itself is returned, the function relies on the lookup filling that object in place, not on
    // another object being put behind the pointer.
    auto record = std::make_unique<CUserRecord>(&db);
    CUser* user = record.get();
    if (db.FindUser(name, &user, activeOnly ? 1 : 0) != kUsersOk)
        return nullptr;
    return record;
}

class UserImportTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(db.Open(folder.Path().c_str(), "email"), 0); }

    std::unique_ptr<CUserRecord> Stored(const char* name, bool activeOnly = true)
    {
        return StoredUser(db, name, activeOnly);
    }

    // Lists the primary address along with the aliases, in byte order, so expected lists must be
    // written sorted: a quoted address comes before one that starts with a letter. A disabled or
    // unknown user gives an empty list, because Stored looks for active users unless told
    // otherwise.
    std::vector<std::string> Aliases(const char* name)
    {
        auto record = Stored(name);
        std::vector<std::string> list;
        if (record)
            db.GetUserAddresses(record->userId, &list, true, true, false);
        std::sort(list.begin(), list.end());
        return list;
    }

    // Checks the result code itself and hands the message back for the caller to compare. EXPECT
    // is used because a fatal assertion is not possible in a function that returns a value.
    std::string ImportCsv(const std::string& text, UserImportOptions options = {}, int expected = kUserAdminOk)
    {
        std::string message;
        EXPECT_EQ(admin.ImportUsersCSV(text, options, &message), expected) << message;
        return message;
    }

    // Returns the nine permission bits, or -1 when there is nothing at the path, which no real
    // mode can equal. stat follows links, so for a link this is the mode of its target.
    static int Mode(const std::string& path)
    {
        // The keyword struct is needed because stat is also the name of the function called below.
        struct stat info {};
        return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
    }

    // Members are destroyed in reverse order: admin goes before the db and owner it points to, and
    // the database goes before the folder it lives in. Keep this order when adding members.
    TempFolder folder;
    CUserDatabase db;
    CountingOwner owner;
    CUserAdmin admin{&db, &owner};
};

TEST_F(UserImportTest, CsvLinesAddUpdateAndRemove)
{
    // Text made of line ends alone is a failure with its own message, not a successful import with
    // three zero counts.
    EXPECT_EQ(ImportCsv("\r\n\n", {}, kUserAdminFailed), "No user entries found in data");
    EXPECT_EQ(ImportCsv("ann,pw,ann@example.test,Ann,ann@example.test,\"a.n\"@example.test\r\n"
                        "bob,pw,,Bob\r\n"
                        "cy,pw,cy@example.test,\"Cy, Jr\"\n"),
              "Added 2, Updated 0, Deleted 0");
    // The repeated primary address is not an alias; the empty address field
    // leaves three fields, so bob is not taken. A field that quotes only
    // part of itself is taken as written; a quoted field loses its quotes.
    EXPECT_EQ(Aliases("ann"), (std::vector<std::string>{"\"a.n\"@example.test", "ann@example.test"}));
    // With activeOnly false a disabled record would be found too, so this shows that bob was not
    // stored at all, which is more than being inactive.
    EXPECT_FALSE(Stored("bob", false));
    auto cy = Stored("cy");
    ASSERT_TRUE(cy);
    EXPECT_EQ(cy->display, "Cy, Jr");

    // A local user outside the import is disabled with removeadditional.
    CUserRecord local(&db);
    // Stored directly in the database and not through admin, so the owner is not told and its
    // added count is still 2 at the end.
    local.SetUserName("local");
    local.SetEmail("local@example.test");
    ASSERT_EQ(db.AddUser(&local, true), 1);
    UserImportOptions options;
    options.removeAdditional = true;
    EXPECT_EQ(ImportCsv("ann,pw2,ann@example.test,Ann\ncy,pw,cy@example.test,Cy\n", options),
              "Added 0, Updated 2, Deleted 1");
    EXPECT_FALSE(Stored("local"));
    EXPECT_STREQ(Stored("ann")->GetSetting("p"), "pw2");
    // An update replaces the addresses and does not merge them: the second import named no aliases
    // for ann, so the quoted address from the first one is gone.
    EXPECT_EQ(Aliases("ann"), std::vector<std::string>{"ann@example.test"});
    EXPECT_EQ(owner.added, 2);
    // Only the two updates reached the owner as changes; disabling the local user is not reported
    // through OnUserChanged.
    EXPECT_EQ(owner.changed, 2);

    std::string message;
    EXPECT_EQ(admin.ImportUsersCSVFile("", {}, &message), kUserAdminFailed);
    EXPECT_EQ(message, "Missing filename");
    // The file exists and is merely empty, yet the answer is that of a failed open, unlike the
    // answer ImportUsersCSV gives for text without entries.
    const std::string empty = folder.Write("empty.csv", "");
    EXPECT_EQ(admin.ImportUsersCSVFile(empty.c_str(), {}, &message), kUserAdminFailed);
    EXPECT_EQ(message, "Couldn't open file '" + empty + "'");
}

// Two users leave the database both as one CSV and as *.user files, and each form is read into a
// fresh database. A second CSV export from there must equal the first byte for byte, which shows
// that neither form loses a field.
TEST_F(UserImportTest, CsvAndUserFilesRoundTripPrivately)
{
    ImportCsv("ann,pw1,ann@example.test,Ann,a2@example.test\r\ncy,pw2,cy@example.test,Cy\r\n");
    const std::string csv = folder.Path("out/users.csv");
    std::string message;
    EXPECT_EQ(admin.ExportUsersCSV("", &message), kUserAdminFailed);
    EXPECT_EQ(message, "Missing export file");
    ASSERT_EQ(admin.ExportUserFiles(folder.Path("out").c_str(), &message), kUserAdminOk) << message;
    ASSERT_EQ(admin.ExportUsersCSV(csv.c_str(), &message), kUserAdminOk) << message;
    // The primary address is written twice, as the third field and again in the address list that
    // follows. The import does not take the repetition as a further alias, so the lines stay the
    // same after a round trip.
    EXPECT_EQ(folder.Read("out/users.csv"),
              "ann,pw1,ann@example.test,Ann,ann@example.test,a2@example.test\r\n"
              "cy,pw2,cy@example.test,Cy,cy@example.test\r\n");
    // Both kinds of export hold the passwords in clear text, so group and others must get no
    // access to them.
    EXPECT_EQ(Mode(csv), 0600);
    EXPECT_EQ(Mode(folder.Path("out/ann.user")), 0600);
    EXPECT_NE(folder.Read("out/ann.user").find("p=pw1"), std::string::npos);

    // Into a second database, once from the CSV and once from the files.
    for (int fromFiles = 0; fromFiles < 2; ++fromFiles) {
        // Each pass needs an empty database of its own; with a shared one the second pass would
        // count two updates instead of two additions.
        TempFolder other;
        CUserDatabase second;
        ASSERT_EQ(second.Open(other.Path().c_str(), "email"), 0);
        // An import must also work with a null owner, when there is nobody to tell about the users
        // added.
        CUserAdmin importer(&second, nullptr);
        // By now the folder holds users.csv beside the two *.user files. The count of 2 with no
        // refusal after it shows that ImportUserFiles passes the CSV over.
        ASSERT_EQ(fromFiles ? importer.ImportUserFiles(folder.Path("out").c_str(), {}, &message)
                            : importer.ImportUsersCSVFile(csv.c_str(), {}, &message),
                  kUserAdminOk);
        EXPECT_EQ(message, "Added 2, Updated 0, Deleted 0");
        const std::string again = other.Path("again.csv");
        ASSERT_EQ(importer.ExportUsersCSV(again.c_str(), &message), kUserAdminOk);
        EXPECT_EQ(other.Read("again.csv"), folder.Read("out/users.csv")) << fromFiles;
    }
}

// A missing database and a database without users have different result codes. In both cases the
// export must give up before it creates anything, so that no empty file or folder is left behind
// that could be taken for a real export.
TEST_F(UserImportTest, ExportsWithoutDatabaseOrUsersWriteNothing)
{
    CUserAdmin bare(nullptr, nullptr);
    const std::string path = folder.Path("none.csv");
    std::string message;
    EXPECT_EQ(bare.ExportUsersCSV(path.c_str(), &message), kUserAdminNoDatabase);
    EXPECT_EQ(message, "No user store present");
    EXPECT_EQ(bare.ExportUserWhitelists(path.c_str(), &message), kUserAdminNoDatabase);
    EXPECT_EQ(bare.ExportUserFiles(folder.Path("files").c_str(), &message), kUserAdminNoDatabase);
    EXPECT_FALSE(folder.Exists("none.csv"));
    EXPECT_FALSE(folder.Exists("files"));
    EXPECT_EQ(admin.ExportUserWhitelists(path.c_str(), &message), kUserAdminFailed);
    EXPECT_EQ(message, "No users");
    EXPECT_FALSE(folder.Exists("none.csv"));
}

TEST_F(UserImportTest, WhiteListsMergeOrReplace)
{
    ImportCsv("ann,pw,ann@example.test,Ann\ncy,pw,cy@example.test,Cy\n");
    std::string message;
    EXPECT_EQ(admin.ImportUserWhitelists("\n", false, &message), kUserAdminFailed);
    EXPECT_EQ(message, "No user whitelist entries found in data");
    // The unknown user's line is passed over; an invalid address is not added.
    ASSERT_EQ(admin.ImportUserWhitelists("nobody,x@example.test\n"
                                         "ann,\"o&apos;neil@example.test\",friend@example.test,not an address\n"
                                         "cy,cy-friend@example.test\n",
                                         false, &message),
              kUserAdminOk);
    ASSERT_EQ(admin.ImportUserWhitelists("ann,friend@example.test,new@example.test\n", false, &message),
              kUserAdminOk);
    const std::string path = folder.Path("white.csv");
    ASSERT_EQ(admin.ExportUserWhitelists(path.c_str(), &message), kUserAdminOk);
    // The XML entity for the apostrophe is stored and written as the plain character. The lists
    // keep the order in which the addresses came, and neither the unknown user nor the invalid
    // address leaves a trace.
    EXPECT_EQ(folder.Read("white.csv"),
              "ann,o'neil@example.test,friend@example.test,new@example.test\r\ncy,cy-friend@example.test\r\n");
    EXPECT_EQ(Mode(path), 0600);

    // The flag true replaces a list instead of adding to it, but only for users named in the data:
    // ann is left with one address, while cy, who is not named, keeps his.
    ASSERT_EQ(admin.ImportUserWhitelists("ann,only@example.test\n", true, &message), kUserAdminOk);
    ASSERT_EQ(admin.ExportUserWhitelists(path.c_str(), &message), kUserAdminOk);
    EXPECT_EQ(folder.Read("white.csv"), "ann,only@example.test\r\ncy,cy-friend@example.test\r\n");
}

// Derives the other fields from the name so that tests can predict them: fresh gets the display
// name "Full fresh" and the DN "cn=fresh", and everyone gets the description "staff".
std::unique_ptr<CDirectoryUser> DirectoryUser(const char* name, const char* email,
                                              std::vector<std::string> aliases = {})
{
    auto user = std::make_unique<CDirectoryUser>(name, std::string("Full ") + name, std::string("cn=") + name,
                                                 "staff", email);
    for (const std::string& alias : aliases)
        user->AddAlias(alias);
    return user;
}

// Four synchronisations run on one database, each count following from the state before it. Three
// stored users against four listed ones give 1 added and 3 updated; the same list again gives 4
// updated; an entry without an address disables kept; a list holding only fresh then disables
// local and bare.
TEST_F(UserImportTest, DirectorySyncKeepsTaggedPasswordsAndCounts)
{
    // A user with a tagged password keeps it; one with a local password or
    // the bare tag gets a fresh one.
    for (const auto& [name, password] : std::vector<std::pair<const char*, const char*>>{
             {"kept", "$ldap$(abc123)"}, {"local", "secret"}, {"bare", "$ldap$"}}) {
        CUserRecord user(&db);
        user.SetUserName(name);
        user.SetEmail((std::string(name) + "@example.test").c_str());
        user.SetPassword(password);
        ASSERT_EQ(db.AddUser(&user, true), 1);
    }
    CDirectoryUserList users;
    for (const char* name : {"kept", "local", "bare", "fresh"})
        users.push_back(DirectoryUser(name, (std::string(name) + "@example.test").c_str()));
    users.back()->SetAttribute("telephoneNumber", "555");
    // The map leads from the directory's attribute to the user's setting, so the 555 set on fresh,
    // the last user in the list, is stored as phone.
    admin.SetFieldMap({{"telephoneNumber", "phone"}});
    std::string message;
    ASSERT_EQ(admin.SyncDirectoryUsers("$ldap$", users, {}, &message), kUserAdminOk);
    EXPECT_EQ(message, "Added 1, Updated 3, Deleted 0");
    // A generated password is the tag followed by six letters or digits in parentheses. The bare
    // tag lacks that part, which is why it does not count as a password to keep.
    const std::regex tagged(R"(\$ldap\$\([A-Za-z0-9]{6}\))");
    EXPECT_STREQ(Stored("kept")->GetSetting("p"), "$ldap$(abc123)");
    for (const char* name : {"local", "bare", "fresh"}) {
        auto user = Stored(name);
        ASSERT_TRUE(user) << name;
        EXPECT_TRUE(std::regex_match(std::string(user->GetSetting("p")), tagged)) << user->GetSetting("p");
        // Comparing with the whole constant, and not just with zero, holds even if the flag is
        // made of more than one bit.
        EXPECT_EQ(user->flags & kUserLdap, kUserLdap) << name;
        EXPECT_STREQ(user->GetSetting("dn"), (std::string("cn=") + name).c_str());
        EXPECT_STREQ(user->GetSetting("d"), (std::string("Full ") + name).c_str());
    }
    EXPECT_STREQ(Stored("fresh")->GetSetting("phone"), "555");
    // Stored returns a temporary record that is gone after this statement, so the password is
    // copied for the comparison after the next synchronisation.
    const std::string freshPassword = Stored("fresh")->GetSetting("p");

    // Unchanged directory: nothing added, every user updated, passwords kept.
    ASSERT_EQ(admin.SyncDirectoryUsers("$ldap$", users, {}, &message), kUserAdminOk);
    EXPECT_EQ(message, "Added 0, Updated 4, Deleted 0");
    EXPECT_EQ(Stored("fresh")->GetSetting("p"), freshPassword);

    // skipnoemail: a user that lost its address is disabled and counted.
    CDirectoryUserList lost;
    lost.push_back(DirectoryUser("kept", ""));
    lost.push_back(DirectoryUser("nomail", ""));
    UserImportOptions skip;
    skip.skipNoEmail = true;
    ASSERT_EQ(admin.SyncDirectoryUsers("$ldap$", lost, skip, &message), kUserAdminOk);
    // Only kept makes up this 1. nomail was not in the database, so passing it over counts neither
    // as added nor as deleted.
    EXPECT_EQ(message, "Added 0, Updated 0, Deleted 1");
    EXPECT_FALSE(Stored("kept"));
    EXPECT_FALSE(Stored("nomail", false));

    // removeadditional: the deleted count is what that step disabled.
    CDirectoryUserList one;
    one.push_back(DirectoryUser("fresh", "fresh@example.test", {"f2@example.test"}));
    UserImportOptions remove;
    remove.removeAdditional = true;
    ASSERT_EQ(admin.SyncDirectoryUsers("$ldap$", one, remove, &message), kUserAdminOk);
    // The 2 are local and bare. kept is missing from the list as well, but the step before had
    // disabled it already, so it is not counted again.
    EXPECT_EQ(message, "Added 0, Updated 1, Deleted 2");
    EXPECT_TRUE(Stored("fresh"));
    EXPECT_FALSE(Stored("local"));
    EXPECT_EQ(Aliases("fresh"), (std::vector<std::string>{"f2@example.test", "fresh@example.test"}));
}

// The directory lists a user under a new name and a new primary address, with the old address
// among the aliases. With deduplicate this alias leads to the stored record, which is renamed: one
// update, no addition, and nothing left under the old name, not even a disabled record.
TEST_F(UserImportTest, DeduplicateFindsUsersByAlias)
{
    ImportCsv("old,pw,old@example.test,Old\n");
    CDirectoryUserList users;
    users.push_back(DirectoryUser("renamed", "new@example.test", {"other@example.test", "old@example.test"}));
    std::string message;
    UserImportOptions options;
    options.deduplicate = true;
    ASSERT_EQ(admin.SyncDirectoryUsers("$ldap$", users, options, &message), kUserAdminOk);
    EXPECT_EQ(message, "Added 0, Updated 1, Deleted 0");
    EXPECT_FALSE(Stored("old", false));
    EXPECT_TRUE(Stored("renamed"));
}

// A name that cannot be one file name and one line is refused by every
// import, named with its line, file or entry after the counts; the users
// beside it are taken.
TEST_F(UserImportTest, NamesThatCannotBeAFileNameAreRefusedByEveryImport)
{
    // 300 bytes exceed the limit of 250 given in the refusal. The message cuts such a name short
    // and ends it with dots, so only its beginning is compared.
    const std::string longName(300, 'n');
    std::string csv = "ok1,pw,ok1@example.test,Ok\r\n"
                      "../../outside/victim,pw,v@example.test,V\r\n"
                      "/../../abs,pw,a@example.test,A\r\n" +
                      longName + ",pw,l@example.test,L\r\n"
                      "\"cr\r\nlf\",pw,c@example.test,C\r\n"
                      "nul,\"p#w\",n@example.test,N\r\n"
                      "ok2,pw,ok2@example.test,Ok\r\n";
    // A NUL written in the literal would end it when the pieces are joined, so the field is built
    // as p#w and its middle byte replaced here: find gives the place of the p, and one further is
    // the #.
    csv[csv.find("p#w") + 1] = '\0';
    const std::string message = ImportCsv(csv);
    // rfind with position 0 can match only at the very start, which makes this a test for a
    // prefix. The later parts of the message are looked for one by one below.
    EXPECT_EQ(message.rfind("Added 2, Updated 0, Deleted 0; Line 2: User name '../../outside/victim' refused: "
                            "it holds '/' or '\\'; Line 3: User name '/../../abs' refused",
                            0),
              0u)
        << message;
    for (const char* part : {"; Line 4: User name 'nnnn", "...' refused: it is longer than 250 bytes",
                             "; Line 5: User name 'cr\\x0D\\x0Alf' refused: it holds a control character",
                             "; Line 7: Setting 'p' of user 'nul' refused: it holds a control character"})
        EXPECT_NE(message.find(part), std::string::npos) << part << "\n" << message;
    EXPECT_TRUE(Stored("ok1"));
    EXPECT_TRUE(Stored("ok2"));
    EXPECT_FALSE(Stored("nul", false));
    // When no entry at all is taken the result is kUserAdminFailed, though the counts and the
    // reason are still given. Above, two good lines among the refused ones were enough for
    // kUserAdminOk.
    EXPECT_EQ(ImportCsv("..,pw,x@example.test,X\n", {}, kUserAdminFailed),
              "Added 0, Updated 0, Deleted 0; Line 1: User name '..' refused: it cannot be \".\" or \"..\"");

    folder.Write("files/good.user", "u=good\np=pw\ne=good@example.test");
    // The name of the file is harmless; the user name checked is the one in its u= line. The
    // refusal names the file where the CSV import names the line.
    folder.Write("files/evil.user", "u=../../outside/victim\np=pw\ne=evil@example.test");
    std::string filesMessage;
    ASSERT_EQ(admin.ImportUserFiles(folder.Path("files").c_str(), {}, &filesMessage), kUserAdminOk);
    EXPECT_EQ(filesMessage, "Added 1, Updated 0, Deleted 0; evil.user: User name '../../outside/victim' refused: "
                            "it holds '/' or '\\'");

    CDirectoryUserList users;
    users.push_back(DirectoryUser("../../../x", "x@example.test"));
    users.push_back(DirectoryUser("dirgood", "dirgood@example.test"));
    users.push_back(DirectoryUser("mapped", "mapped@example.test"));
    users.back()->SetAttribute("uid", "../mapped");
    // The map would let the attribute uid overwrite the user name. For this entry the mapped value
    // is dropped and the directory's own name kept, so mapped is added and not refused, which
    // gives 2 added with dirgood.
    admin.SetFieldMap({{"uid", "u"}});
    std::string syncMessage;
    ASSERT_EQ(admin.SyncDirectoryUsers("$ldap$", users, {}, &syncMessage), kUserAdminOk);
    EXPECT_EQ(syncMessage, "Added 2, Updated 0, Deleted 0; User name '../../../x' refused: it holds '/' or '\\'");
    EXPECT_TRUE(Stored("dirgood"));
    EXPECT_TRUE(Stored("mapped")) << "a mapped name that breaks the rule is not taken";
}

// A value that would break or cut a line of the user's settings text
// (control bytes, NUL among them) is refused by every import, named after
// the counts, and changes nothing; the export writes no file for a value
// stored before the rule.
TEST_F(UserImportTest, ValuesHoldingControlBytesAreRefusedEverywhere)
{
    std::string csv = "ok1,pw,ok1@example.test,Ok\r\n"
                      "esc,pw,esc@example.test,\"Esc\x1b[31m\"\r\n"
                      "tab,pw,tab@example.test,Tab,\"a\tb@example.test\"\r\n";
    // One bad value refuses the whole user, not just the field: of three lines only the first is
    // added. A tab counts as a control character just as the escape byte does.
    EXPECT_EQ(ImportCsv(csv), "Added 1, Updated 0, Deleted 0; "
                              "Line 2: Setting 'd' of user 'esc' refused: it holds a control character; "
                              "Line 3: Setting 'alias' of user 'tab' refused: it holds a control character");

    folder.Write("files/good.user", "u=good\np=pw\ne=good@example.test");
    // A hex escape takes in every hex digit that follows. The h is none, so the byte is 01 and the
    // text goes on; a letter from a to f in its place would change the byte.
    folder.Write("files/soh.user", "u=soh\np=pw\nd=S\x01h");
    // An array and not a pointer, so that sizeof covers the text behind the embedded NUL; the 1
    // taken off is the terminator the compiler adds. A string made from the bare literal would end
    // after "p=p".
    const char nul[] = "u=nul\np=p\0w\nd=N";
    folder.Write("files/nul.user", std::string(nul, sizeof nul - 1));
    std::string message;
    ASSERT_EQ(admin.ImportUserFiles(folder.Path("files").c_str(), {}, &message), kUserAdminOk);
    // The refusals come in the order of the file names, nul before soh, although the files were
    // written the other way round.
    EXPECT_EQ(message, "Added 1, Updated 0, Deleted 0; "
                       "nul.user: Setting 'p' of user 'nul' refused: it holds a control character; "
                       "soh.user: Setting 'd' of user 'soh' refused: it holds a control character");

    // An entry that would change a stored user leaves it as it was.
    CDirectoryUserList users;
    // The display name brings a line feed and a second line in the form of a setting. Stored as it
    // stands, it would be read back as a spamreview setting of the user.
    users.push_back(
        std::make_unique<CDirectoryUser>("ok1", "Ok\nspamreview=User", "cn=ok1", "staff", "ok1@example.test"));
    users.push_back(std::make_unique<CDirectoryUser>("described", "Described", "cn=described", "line\rbreak",
                                                     "described@example.test"));
    users.push_back(DirectoryUser("mapped", "mapped@example.test"));
    users.back()->SetAttribute("telephoneNumber", "+1\t555");
    users.push_back(DirectoryUser("dirgood", "dirgood@example.test"));
    admin.SetFieldMap({{"telephoneNumber", "phone"}});
    ASSERT_EQ(admin.SyncDirectoryUsers("$ldap$", users, {}, &message), kUserAdminOk);
    // ok1 is stored already but counts as neither updated nor deleted, since its entry was
    // refused. The messages name the user's setting, so a bad telephoneNumber is reported under
    // phone, the name it is mapped to.
    EXPECT_EQ(message, "Added 1, Updated 0, Deleted 0; "
                       "Setting 'd' of user 'ok1' refused: it holds a control character; "
                       "Setting 'description' of user 'described' refused: it holds a control character; "
                       "Setting 'phone' of user 'mapped' refused: it holds a control character");
    ASSERT_TRUE(Stored("ok1"));
    EXPECT_STREQ(Stored("ok1")->GetSetting("d"), "Ok");
    EXPECT_TRUE(Stored("dirgood"));
    EXPECT_FALSE(Stored("mapped", false));

    // AddUser of the database takes the value without complaint. The rule is applied by the
    // imports and the export, so a record from before it can be made this way.
    CUserRecord legacy(&db);
    legacy.SetUserName("gus");
    legacy.SetDisplayName("Gus\nspamreview=User");
    ASSERT_EQ(db.AddUser(&legacy, true), 1);
    std::string exported;
    // One refused user does not stop the export: ok1 gets its file as the last check shows, and
    // the result code and message tell that the export is incomplete.
    EXPECT_EQ(admin.ExportUserFiles(folder.Path("export").c_str(), &exported), kUserAdminRefused);
    EXPECT_EQ(exported, "Not exported; Setting 'd' of user 'gus' refused: it holds a control character");
    EXPECT_FALSE(std::filesystem::exists(folder.Path("export/gus.user")));
    EXPECT_TRUE(std::filesystem::exists(folder.Path("export/ok1.user")));
}

// The *.user export makes each file by its name alone in the folder: a user
// stored before the rule with a name that leads out gets no file, a link
// planted at a user's file name is replaced and the file it points to is
// left as it was; the import does not follow a link either.
TEST_F(UserImportTest, UserFilesStayInTheirFolderAndNeverFollowALink)
{
    ImportCsv("ann,pw-a,ann@example.test,Ann\n");
    CUserRecord legacy(&db);
    legacy.SetUserName("../outside/victim");
    legacy.SetPassword("pw-v");
    ASSERT_EQ(db.AddUser(&legacy, true), 1);
    // The folder outside lies beside export, so the stored name, taken as a path from within
    // export, leads to exactly this file. Its text shows whether anything was written there.
    folder.Write("outside/victim.user", "precious");
    folder.Write("outside/target", "precious");
    // Set explicitly because the umask could give another mode. It differs from the 0600 of
    // exported files, so a change of mode made through the link would show as well as a change of
    // the text.
    ASSERT_EQ(chmod(folder.Path("outside/target").c_str(), 0644), 0);
    std::filesystem::create_directories(folder.Path("export"));
    std::filesystem::create_symlink(folder.Path("outside/target"), folder.Path("export/ann.user"));

    std::string message;
    EXPECT_EQ(admin.ExportUserFiles(folder.Path("export").c_str(), &message), kUserAdminRefused);
    EXPECT_EQ(message, "Not exported; User name '../outside/victim' refused: it holds '/' or '\\'");
    EXPECT_EQ(folder.Read("outside/victim.user"), "precious");
    EXPECT_EQ(folder.Read("outside/target"), "precious");
    EXPECT_EQ(Mode(folder.Path("outside/target")), 0644);
    // Checked apart from the mode below, because reading the file and Mode both follow a link and
    // would not tell one from a real file.
    EXPECT_FALSE(std::filesystem::is_symlink(folder.Path("export/ann.user")));
    EXPECT_NE(folder.Read("export/ann.user").find("p=pw-a"), std::string::npos);
    EXPECT_EQ(Mode(folder.Path("export/ann.user")), 0600);

    // The CSV export replaces a link standing at its path the same way.
    std::filesystem::create_symlink(folder.Path("outside/target"), folder.Path("users.csv"));
    ASSERT_EQ(admin.ExportUsersCSV(folder.Path("users.csv").c_str(), &message), kUserAdminOk) << message;
    EXPECT_EQ(folder.Read("outside/target"), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(folder.Path("users.csv")));

    TempFolder other;
    CUserDatabase second;
    ASSERT_EQ(second.Open(other.Path().c_str(), "email"), 0);
    CUserAdmin importer(&second, nullptr);
    // This is a complete and valid user file, so when eve is missing afterwards the link must be
    // the reason and not the contents.
    folder.Write("secret.user", "u=eve\np=stolen\ne=eve@example.test");
    std::filesystem::create_directories(folder.Path("in"));
    std::filesystem::create_symlink(folder.Path("secret.user"), folder.Path("in/eve.user"));
    std::filesystem::copy_file(folder.Path("export/ann.user"), folder.Path("in/ann.user"));
    ASSERT_EQ(importer.ImportUserFiles(folder.Path("in").c_str(), {}, &message), kUserAdminOk);
    // The link is passed over without a refusal in the message, and the regular file beside it is
    // still imported.
    EXPECT_EQ(message, "Added 1, Updated 0, Deleted 0");
    EXPECT_FALSE(StoredUser(second, "eve", false));
}

// Users whose fields hold commas, quotes, blanks and non-ASCII text come
// back exactly through the CSV export and import; names with CR, LF or NUL
// never enter.
TEST_F(UserImportTest, CsvExportAndImportGiveBackTheSameUsers)
{
    // The order matters, as pick draws from the first entries only. Passwords and display names
    // use the first 8, names all 11 including CR, LF and NUL, so a record can only be refused for
    // its name. The NUL is built by count because a literal holding just a NUL would give an empty
    // string.
    const std::string alphabet[] = {"a", "b", ",", "\"", " ", "\xC3\xA9", "'", ";", "\r", "\n", std::string(1, '\0')};
    // A fixed seed makes the same users on every run. The raw output is used with a remainder
    // because the standard fixes the numbers of mt19937 but not those of its distributions.
    std::mt19937 random(20261215);
    auto pick = [&](size_t length, size_t letters) {
        std::string text;
        for (size_t i = 0; i < length; ++i)
            text += alphabet[random() % letters];
        return text;
    };
    struct Wanted {
        std::string password, email, display;
    };
    std::map<std::string, Wanted> wanted;
    std::string csv;
    size_t refused = 0;
    for (int n = 0; n < 300; ++n) {
        // The number keeps the names apart: the alphabet has no digits, so whatever follows u1
        // cannot turn it into the name made for u11.
        const std::string name = "u" + std::to_string(n) + pick(random() % 6, std::size(alphabet));
        // Every seventh user, from n = 0 on, has no address: 0, 7, 14 and so on up to 294, which
        // makes 43 of the 300.
        Wanted user{pick(random() % 5, 8), n % 7 ? "user" + std::to_string(n) + "@example.test" : "",
                    pick(random() % 6, 8)};
        for (const std::string* field : std::initializer_list<const std::string*>{&name, &user.password, &user.email, &user.display}) {
            // The pointers are compared, not the texts: a password that happens to equal the name
            // must still get its comma.
            if (field != &name)
                csv += ',';
            AppendCsvField(csv, *field);
        }
        csv += "\r\n";
        // Changed only after the line is written, as the CSV has to carry the empty field while
        // the expected record holds what the database lists.
        if (user.email.empty())
            user.email = "<none>";  // how the database lists a user without an address
        // The length 3 is needed here; without it the set of characters would end before the NUL
        // and names holding one would be expected as stored.
        if (name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            ++refused;
        else
            wanted[name] = user;
    }
    // Guards the test itself: if a change of seed or alphabet made no forbidden name, the refusals
    // would no longer be tested.
    ASSERT_GT(refused, 0u);
    const std::string message = ImportCsv(csv);
    ASSERT_EQ(message.rfind("Added " + std::to_string(wanted.size()) + ", Updated 0, Deleted 0;", 0), 0u) << message;

    auto contents = [](CUserDatabase& database) {
        std::map<std::string, Wanted> found;
        std::unique_ptr<CUserQuery> query;
        // A successful QueryUsers already stands on the first row, so the body runs before Next is
        // called. Next answers with an SQL code, which is translated so that one condition serves
        // both calls.
        for (int result = database.QueryUsers(nullptr, &query, true); result == kUsersOk;
             result = query->Next() == kSqlRow ? kUsersOk : kUsersNotFound)
            found[query->GetUserName()] = {query->GetPassword(), query->GetEmail(), query->GetDisplayName()};
        database.CloseQuery(&query);
        return found;
    };
    // One line per user, fields in brackets, so that a difference shows.
    auto listed = [](const std::map<std::string, Wanted>& users) {
        std::string text;
        for (const auto& [name, user] : users)
            text += "[" + name + "][" + user.password + "][" + user.email + "][" + user.display + "]\n";
        return text;
    };
    EXPECT_EQ(listed(contents(db)), listed(wanted));

    std::string exportMessage;
    ASSERT_EQ(admin.ExportUsersCSV(folder.Path("users.csv").c_str(), &exportMessage), kUserAdminOk);
    TempFolder other;
    CUserDatabase second;
    ASSERT_EQ(second.Open(other.Path().c_str(), "email"), 0);
    CUserAdmin importer(&second, nullptr);
    ASSERT_EQ(importer.ImportUsersCSVFile(folder.Path("users.csv").c_str(), {}, &exportMessage), kUserAdminOk);
    // Compared as a whole, unlike the first import, because the export holds only users that were
    // accepted and so no refusal may follow the counts.
    EXPECT_EQ(exportMessage, "Added " + std::to_string(wanted.size()) + ", Updated 0, Deleted 0");
    EXPECT_EQ(listed(contents(second)), listed(wanted));
    ASSERT_EQ(importer.ExportUsersCSV(other.Path("again.csv").c_str(), &exportMessage), kUserAdminOk);
    // Equal bytes also cover the quoting and the order of the users, which the comparison of the
    // sorted maps cannot show.
    EXPECT_EQ(other.Read("again.csv"), folder.Read("users.csv"));
}

class UserSlapdTest : public SlapdTest {
protected:
    void SetUp() override
    {
        SlapdTest::SetUp();
        // A skip in the base class leaves only its own SetUp, so it has to be asked for here
        // before this one goes on.
        if (IsSkipped())
            return;
        ASSERT_EQ(db.Open(folder.Path().c_str(), "email"), 0);
    }
    DirectorySource Source(const char* password = SlapdServer::kAdminPassword)
    {
        DirectorySource source;
        source.baseDN = "ou=people,dc=corp,dc=example";
        source.host = "127.0.0.1";
        source.port = server->port;
        source.bindDN = SlapdServer::kAdmin;
        source.password = password;
        source.filter = "(objectClass=person)";
        // The server's certificate is self-signed, so it is itself given as the authority to check
        // against; the system's own list would not accept it.
        source.security.caFile = server->CertFile();
        return source;
    }
    std::unique_ptr<CUserRecord> Stored(const char* name) { return StoredUser(db, name, true); }

    TempFolder folder;
    CUserDatabase db;
    CUserAdmin admin{&db, nullptr};
};

TEST_F(UserSlapdTest, SyncFromDirectory)
{
    admin.SetFieldMap({{"telephoneNumber", "phone"}});
    std::string message;
    // A failed bind passes on the reason of the LDAP library and stores nothing, as the count of 2
    // added in the next import confirms.
    EXPECT_EQ(admin.ImportLdapUsers(Source("wrong"), {}, &message), kUserAdminDirectoryFailed);
    EXPECT_EQ(message, "LDAP Bind failure: Invalid credentials");

    UserImportOptions skip;
    skip.skipNoEmail = true;
    ASSERT_EQ(admin.ImportLdapUsers(Source(), skip, &message), kUserAdminOk) << message;
    EXPECT_EQ(message, "Added 2, Updated 0, Deleted 0");
    EXPECT_FALSE(Stored("carol"));
    auto alice = Stored("alice");
    ASSERT_TRUE(alice);
    EXPECT_STREQ(alice->GetSetting("phone"), "+1 555 0100");
    EXPECT_STREQ(alice->GetSetting("description"), "Sales lead");

    // Without skipNoEmail carol comes in too, who was left out for having no address: 1 added
    // beside the 2 known users. Running it once more finds all 3 stored and only updates them.
    ASSERT_EQ(admin.ImportLdapUsers(Source(), {}, &message), kUserAdminOk) << message;
    EXPECT_EQ(message, "Added 1, Updated 2, Deleted 0");
    ASSERT_EQ(admin.ImportLdapUsers(Source(), {}, &message), kUserAdminOk) << message;
    EXPECT_EQ(message, "Added 0, Updated 3, Deleted 0");
}

// Entries of the real directory that break the user rules (an account name
// that leads out of any folder, a common name holding a line feed and a
// settings line) are refused by the synchronisation and named after the
// counts; nothing is stored for them, and nothing is written outside the
// users' folder, not even by an export of the *.user files.
TEST_F(UserSlapdTest, HostileEntriesAreRefusedAndNothingLeavesTheUsersFolder)
{
    // The users' folder lies deep enough in a folder of the test's own that
    // every way out the hostile names could take still ends in it.
    TempFolder outer;
    std::filesystem::create_directories(outer.Path("a/b/c/users"));
    CUserDatabase users;
    ASSERT_EQ(users.Open(outer.Path("a/b/c/users").c_str(), "email"), 0);
    CUserAdmin syncing(&users, nullptr);
    DirectorySource source = Source();
    source.baseDN = SlapdServer::kHostileBase;
    std::string message;
    ASSERT_EQ(syncing.ImportLdapUsers(source, {}, &message), kUserAdminOk) << message;
    // The parts are looked for separately because a directory gives no guarantee about the order
    // of its entries, and so about the order of the refusals.
    for (const char* part : {"Added 1, Updated 0, Deleted 0", "; User name '../../../x' refused: it holds '/' or '\\'",
                             "; Setting 'd' of user 'eve' refused: it holds a control character"})
        EXPECT_NE(message.find(part), std::string::npos) << part << "\n" << message;
    EXPECT_TRUE(StoredUser(users, "dora", true));
    EXPECT_FALSE(StoredUser(users, "eve", false));

    std::string exported;
    // kUserAdminOk and not kUserAdminRefused: the export found no name or value that breaks the
    // rules, so none had reached the database.
    ASSERT_EQ(syncing.ExportUserFiles(outer.Path("a/b/c/users/export").c_str(), &exported), kUserAdminOk)
        << exported;
    // The slash at the end keeps a neighbour such as a/b/c/users2 from passing as a place inside
    // the users' folder.
    const std::string usersFolder = "a/b/c/users/";
    std::vector<std::string> written;
    // Walks everything below outer. A folder is left out when its path with a slash added is the
    // start of usersFolder: a/b gives a/b/, which is, while a folder a/x gives a/x/, which is not,
    // and would be reported.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(outer.Path())) {
        std::string path = std::filesystem::relative(entry.path(), outer.Path()).string();
        // The folders on the way to the users' folder are the test's own.
        if (!entry.is_directory() || usersFolder.rfind(path + "/", 0) != 0)
            written.push_back(path);
    }
    for (const std::string& path : written)
        EXPECT_EQ(path.rfind(usersFolder, 0), 0u) << path;
    // Without this the loop above would also pass if the export had written nothing at all.
    EXPECT_NE(std::find(written.begin(), written.end(), "a/b/c/users/export/dora.user"), written.end());
}

// With removeAdditional an empty listing would mean that every stored user is surplus. The import
// treats it as a failure instead, so a mistyped filter cannot disable all users.
TEST_F(UserSlapdTest, ActiveDirectoryImportOfNothingRemovesNobody)
{
    DirectorySource source = Source();
    // This import takes the domain's DNS name here, where the plain LDAP import takes a
    // distinguished name.
    source.baseDN = "corp.example";
    source.filter = "";
    UserImportOptions remove;
    remove.removeAdditional = true;
    std::string message;
    ASSERT_EQ(admin.ImportActiveDirectoryUsers(source, remove, &message), kUserAdminOk) << message;
    EXPECT_EQ(message, "Added 4, Updated 0, Deleted 0");
    source.filter = "(sAMAccountName=nobody)";
    EXPECT_EQ(admin.ImportActiveDirectoryUsers(source, remove, &message), kUserAdminDirectoryFailed);
    EXPECT_EQ(message, "No suitable users found");
    EXPECT_TRUE(Stored("dan"));
}

TEST_F(UserSlapdTest, UserImportDecryptsItsPasswordAndReachesTheDirectoryAsConfigured)
{
    const std::string keyFile = folder.Path("rsa_key.der");
    ASSERT_EQ(EnsureRSAKeyFile(keyFile.c_str()), 0);
    SetRSAKeyFile(keyFile.c_str());
    const std::string sealed = RSAStringForm(keyFile.c_str(), SlapdServer::kAdminPassword);
    // Sealed with the same key as the right one, so it can be decrypted too, and a failure with it
    // comes from the directory refusing the password.
    const std::string sealedWrong = RSAStringForm(keyFile.c_str(), "wrong");
    const std::string plain = SlapdServer::kAdminPassword;
    // Text without the tag is taken as a plain password, so a sealed form lacking it would not
    // test the decryption.
    ASSERT_EQ(sealed.rfind(kRSACipherTag, 0), 0u);
    enum Trust { kSystem, kServerCertificate };
    // The rows run in this order on one database. The first fails and stores nothing, so the
    // second adds 3 users and the later imports find them and only update. Moving or removing a
    // row changes the counts of others.
    struct Case {
        const char* source;
        LdapTransport transport;
        Trust trust;
        const std::string& password;
        int32_t code;
        const char* reply;  // the whole reply, or its start when it ends in "*"
    } cases[] = {
        // The self-signed certificate is not trusted by the system.
        {"ldap", LdapTransport::StartTls, kSystem, sealed, kAdminInternal, "LDAP StartTLS failure*"},
        {"ldap", LdapTransport::StartTls, kServerCertificate, sealed, kAdminSuccess, "Added 3, Updated 0, Deleted 0"},
        {"ldap", LdapTransport::Ldaps, kServerCertificate, sealed, kAdminSuccess, "Added 0, Updated 3, Deleted 0"},
        // A password that is not in the cipher's form is taken as it stands.
        {"ldap", LdapTransport::Plain, kSystem, plain, kAdminSuccess,
         "Added 0, Updated 3, Deleted 0"},
        {"ldap", LdapTransport::Plain, kSystem, sealedWrong, kAdminInternal, "LDAP Bind failure: Invalid credentials"},
        {"activedir", LdapTransport::StartTls, kServerCertificate, sealedWrong, kAdminInternal,
         "Administrator logon failure: check username and password [8007052e] "},
        // Bob's account is disabled.
        {"activedir", LdapTransport::StartTls, kServerCertificate, sealed, kAdminSuccess,
         "Added 0, Updated 1, Deleted 0"},
    };
    for (const Case& c : cases) {
        LdapSecurity security;
        security.transport = c.transport;
        if (c.trust == kServerCertificate)
            security.caFile = server->CertFile();
        // Transport and certificate are not part of the query; the verb takes them from admin, so
        // they must be set before each run.
        admin.SetDirectorySecurity(security);
        const bool ldap = std::string(c.source) == "ldap";
        // LDAPS starts with the TLS handshake and needs a port of its own, while StartTLS begins
        // on the plain port and switches over there.
        const int port = c.transport == LdapTransport::Ldaps ? server->ldapsPort : server->port;
        const std::string query = std::string("src=") + c.source +
                                  "&domain=" + QueryEncoded(ldap ? "ou=people,dc=corp,dc=example" : "corp.example") +
                                  "&machine=127.0.0.1&port=" + std::to_string(port) +
                                  "&admin=" + QueryEncoded(SlapdServer::kAdmin) + "&adminpass=" + QueryEncoded(c.password) +
                                  "&filter=" + QueryEncoded(ldap ? "(objectClass=person)" : "(objectClass=inetOrgPerson)");
        AdminVerbAnswer answer = RunAdminVerb(
            [this](CHTTPRequest* request, CAdminReply* reply) { return RunSourceVerb(admin, "USERIMPORT", request, reply); },
            "USERIMPORT", query);
        EXPECT_EQ(answer.code, c.code) << c.source << " " << static_cast<int>(c.transport) << " " << answer.reply;
        const std::string expected = c.reply;
        if (expected.back() == '*')
            EXPECT_EQ(answer.reply.rfind(expected.substr(0, expected.size() - 1), 0), 0u) << answer.reply;
        else
            EXPECT_EQ(answer.reply, expected);
    }
    // The key file lies in this test's folder, which is removed with it, so the setting is taken
    // back.
    SetRSAKeyFile(nullptr);
    auto alice = Stored("alice");
    ASSERT_TRUE(alice);
    // The last row took alice over: her password with the ldap tag was not kept, because each
    // source accepts only its own tag, and a new one was made.
    EXPECT_EQ(std::string(alice->GetSetting("p")).rfind("$activedir$(", 0), 0u) << alice->GetSetting("p");
    EXPECT_TRUE(alice->flags & kUserActiveDirectory);
    auto carol = Stored("carol");
    ASSERT_TRUE(carol);
    EXPECT_EQ(std::string(carol->GetSetting("p")).rfind("$ldap$(", 0), 0u) << "not in the domain's listing";
}

}  // namespace
