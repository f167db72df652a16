// libFuzzer harness for the user record's settings text and the user
// database's login-name lookup. The first byte picks the target:
//  even: the text is parsed as settings text; formatting the record and
//        parsing that again must give the same text, and no reserved line
//        may end up among the extra settings;
//  odd:  the text is looked up with FindUser (and as an address and a
//        pattern) in a small database; a lookup may find or miss a user but
//        never fail as a database error or change the rows.
#include "users/user_database.h"
#include "users/user_record.h"
#include "users/users_result.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

void Check(bool condition)
{
    if (!condition)
        abort();
}

void CheckSettings(const std::string& text)
{
    CUserRecord first(nullptr);
    first.ParseSettings(text);
    std::string formatted = first.FormatSettings();
    size_t start = 0;
    std::string extra = first.JoinExtraSettings();
    while (start < extra.size()) {
        size_t end = extra.find('\n', start);
        if (end == std::string::npos)
            end = extra.size();
        Check(!CUserRecord::IsReservedSetting(extra.substr(start, end - start).c_str()));
        start = end + 1;
    }
    CUserRecord second(nullptr);
    second.ParseSettings(formatted);
    Check(second.FormatSettings() == formatted);
}

// One database for the whole run, in a folder of its own.
CUserDatabase& Database()
{
    static CUserDatabase* db = [] {
        char folder[] = "/tmp/quarn-fuzz-users-XXXXXX";
        Check(mkdtemp(folder) != nullptr);
        auto* made = new CUserDatabase();
        Check(made->Open(folder, "email") == kUsersOk);
        const char* users[][2] = {{"alice", "alice@example.com"}, {"bob@corp", "bob@corp.example"},
                                  {"o'brien", "o'brien@example.com"}, {"J\xc3\xb6rg", "j\xc3\xb6rg@example.com"}};
        for (const auto& [name, email] : users) {
            CUserRecord user(made);
            user.SetUserName(name);
            user.SetEmail(email);
            user.SetAliases({"*@sales.example.com"});
            Check(made->AddUser(&user, true) == 1);
        }
        return made;
    }();
    return *db;
}

void CheckLookup(const std::string& text)
{
    CUserDatabase& db = Database();
    CUser* user = nullptr;
    int found = db.FindUser(text.c_str(), &user, 1);
    Check(found == kUsersOk || found == kUsersNotFound || found == kUsersBadArgument);
    Check((found == kUsersOk) == (user != nullptr));
    int byEmail = db.FindUserByEmail(text.c_str(), &user, false);
    Check(byEmail == kUsersOk || byEmail == kUsersNotFound);
    int byPattern = db.FindUserByPattern(text.c_str(), &user, false, true, 0);
    Check(byPattern == kUsersOk || byPattern == kUsersNotFound);
    db.DeleteRecord(&user);
    std::unique_ptr<CUserQuery> query;
    int listed = db.QueryUsers(text.c_str(), &query, false);
    Check(listed == kUsersOk || listed == kUsersNotFound);
    db.CloseQuery(&query);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (text.find('\0') != std::string::npos)
        return 0;
    if (data[0] % 2 == 0)
        CheckSettings(text);
    else
        CheckLookup(text);
    return 0;
}
