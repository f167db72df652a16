// The user verbs, directory synchronisation, user imports and exports.
#include "mailcore/useradmin/user_admin.h"

#include "core/service/admin_result.h"
#include "core/crypto/rsa_cipher.h"
#include "foundation/text/binstr.h"
#include "foundation/text/markup_escape.h"
#include "foundation/text/string_replace.h"
#include "host/admin_reply.h"
#include "mailcore/useradmin/user_admin_owner.h"
#include "mailcore/useradmin/user_admin_result.h"
#include "foundation/files/atomic_file.h"
#include "foundation/files/csv_record.h"
#include "foundation/text/verb_table.h"
#include "message/email_address.h"
#include "net/http_request.h"
#include "platform/confined_folder.h"
#include "storage/sql_result.h"
#include "users/directory/ad_login.h"
#include "users/directory/ad_users.h"
#include "users/directory/ldap_directory.h"
#include "users/user_database.h"
#include "users/user_query.h"
#include "users/user_record.h"
#include "users/user_name_rule.h"
#include "users/user_text.h"
#include "users/users_result.h"
#include "foundation/text/text_shape.h"

#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

// USERIMPORT's file= is read whatever its size, as a file given on the
// command line is.
constexpr int64_t kMaxImportBytes = std::numeric_limits<int64_t>::max();

// The fields of a CSV record (see csv_record.h): an empty field that was
// not quoted is dropped, so the fields behind it move up, as lists written
// by hand expect; a quoted empty field keeps its place.
std::vector<std::string> ImportFields(const std::vector<CsvField>& record)
{
    // The record joe,pw,,Joe gives three fields, too few for a user import, while joe,pw,"",Joe
    // gives four with an empty address in third place.
    std::vector<std::string> fields;
    for (const CsvField& field : record) {
        if (field.quoted || !field.text.empty())
            fields.push_back(field.text);
    }
    return fields;
}

// The refusal of a record whose settings text would carry a control byte,
// "" for a good one.
std::string SettingRefusal(const CUserRecord& record)
{
    const std::string setting = record.ControlByteSetting();
    return setting.empty() ? std::string() : UserSettingRefusal(record.GetName(), setting);
}

// The refusal of a settings text given for the user called name whose
// lines (split at CR and LF) hold another control byte, NUL among them,
// which the record's texts would cut or carry; "" for a good one.
std::string TextRefusal(const std::string& name, const std::string& text)
{
    for (const std::string& line : SplitSettingLines(text)) {
        // The refusal names the setting, which is the part before '='. A line without '=' is named
        // whole, since find then gives npos.
        if (HoldsControlByte(line))
            return UserSettingRefusal(name, line.substr(0, line.find('=')));
    }
    return {};
}

// Adds one refusal to the list a message ends with.
void NoteRefusal(std::string& refusals, const std::string& text)
{
    refusals += "; " + text;
}

// The refusal of a user name that breaks the rule, "" for a good one.
std::string NameRefusal(const std::string& name)
{
    return UserNameRefusal(name, CheckUserName(name));
}

// The name a settings text gives (its "u" line), fallback without one.
std::string SettingsName(const std::string& text, const std::string& fallback)
{
    const std::vector<std::string> lines = SplitSettingLines(text);
    const char* named = FindSettingValue(lines, "u");
    // The value is copied into a string here, before lines goes out of scope.
    return named && *named ? std::string(named) : fallback;
}

// The whole content of an open file; false when a read failed.
bool ReadDescriptor(int fd, std::string* text)
{
    text->clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is repeated, so a signal does not make the import fail.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        text->append(buffer, static_cast<size_t>(got));
    }
}

// The request's body, empty when there is none.
std::string AdminBody(CHTTPRequest* request)
{
    return request ? std::string(request->GetBody()) : std::string();
}

// Appends text escaped for XML. Null and empty text add nothing, so a query column without a value
// can be passed as it is.
void AppendXml(std::string& out, const char* text)
{
    if (!text || !*text)
        return;
    CStr escaped;
    escaped.AppendEscaped(static_cast<int32_t>(strlen(text)), text, kEscapeXml);
    if (escaped.data)
        out.append(escaped.data, static_cast<size_t>(escaped.length));
}

// A verb called without a reply object still does its work; the text is then dropped.
void Reply(CAdminReply* reply, const std::string& text)
{
    if (reply && !text.empty())
        reply->text.Append(static_cast<int32_t>(text.size()), text.data());
}

std::string Counts(long added, long updated, long deleted)
{
    // Three 64-bit numbers of up to 20 characters, 26 characters of fixed text and the terminator
    // make 87 bytes, so the text is not cut.
    char text[96];
    snprintf(text, sizeof text, "Added %ld, Updated %ld, Deleted %ld", added, updated, deleted);
    return text;
}

// Writes text whole as a new file at path readable by its owner only: a
// link or file standing there is replaced, never written through.
bool WritePrivateFile(const char* path, const std::string& text)
{
    return WriteFileAtomic(path, text, 0600);
}

// Loads the user called name into record (reused); true when found.
bool FindNamed(CUserDatabase* db, const char* name, bool activeOnly, CUserRecord* record)
{
    CUser* user = record;
    // The interface lets FindUser hand back another object through the pointer. The callers go on
    // to read record, so a hit counts only when the pointer still leads to it.
    return db->FindUser(name, &user, activeOnly ? 1 : 0) == kUsersOk && user == record;
}

// Applies a settings text to a stored user; a text without a "u" line
// keeps the name the user was found by, so the row never loses it.
void ApplySettingsText(CUserRecord& record, const std::string& text)
{
    // The name is copied before parsing, because parsing may replace or drop the "u" setting.
    const std::string name = record.GetSetting("u");
    record.ParseSettings(text);
    if (record.GetSetting("u")[0] == 0)
        record.SetUserName(name.c_str());
}

bool IsActive(const CUserRecord& record)
{
    return (record.flags & kUserActive) != 0;
}

// The batch lock held for one scope.
class BatchLock {
public:
    // Takes the lock for the whole scope, so the early returns of UserAdd and UserSet that refuse
    // a record under the lock release it as well.
    explicit BatchLock(CUserDatabase* db) : db(db) { db->Lock(); }
    ~BatchLock() { db->Unlock(); }
    // A copy would unlock a second time when it is destroyed.
    BatchLock(const BatchLock&) = delete;
    BatchLock& operator=(const BatchLock&) = delete;

private:
    CUserDatabase* db;
};

}  // namespace

CUserAdmin::CUserAdmin(CUserDatabase* db, CUserAdminOwner* owner) : db(db), owner(owner) {}

// Passes the change to the owner when there is one. UserAdd gives isNew as true for a disabled
// user it brings back, while UserSet and the imports give false in that case, so an owner cannot
// take isNew to mean that the user was not stored before.
void CUserAdmin::Changed(CUserRecord* user, bool isNew)
{
    if (owner)
        owner->OnUserChanged(user, isNew);
}

std::string CUserAdmin::NewDirectoryPassword(const char* tag)
{
    // The tag in front marks the password as made here. SyncDirectoryUsers looks for it on the
    // next run and then leaves the password alone, so a repeated import does not change it.
    CStr random;
    SetRandom(random, 6, 3, nullptr);
    return std::string(tag) + "(" + (random.data ? std::string(random.data, random.length) : "") + ")";
}

// Wraps a verb so that it runs with a database and otherwise answers kAdminBadParameter. The
// wrapped verb uses db without a check of its own, so registering such a verb without this wrapper
// would let it follow a null pointer.
template <AdminVerbMember<CUserAdmin> Run>
int32_t CUserAdmin::WithDatabase(CHTTPRequest* request, CAdminReply* reply)
{
    return db ? (this->*Run)(request, reply) : kAdminBadParameter;
}

void CUserAdmin::AddVerbs(CAdminVerbs& verbs)
{
    // Two verbs stand here without the wrapper: USERGETEMAILLIST works from the owner alone, and
    // LISTGET first looks at the store name and then calls WithDatabase itself.
    static const AdminVerb<CUserAdmin> kVerbs[] = {
        {"USERGETEMAILLIST", &CUserAdmin::UserGetEmailList},
        {"USERADD", &CUserAdmin::WithDatabase<&CUserAdmin::UserAdd>},
        {"LISTGET", &CUserAdmin::ListGet},
        {"USERGETLIST", &CUserAdmin::WithDatabase<&CUserAdmin::UserGetList>},
        {"USERGET", &CUserAdmin::WithDatabase<&CUserAdmin::UserGet>},
        {"USERIMPORT", &CUserAdmin::WithDatabase<&CUserAdmin::UserImport>},
        {"USERMAILSHOT", &CUserAdmin::WithDatabase<&CUserAdmin::UserMailShot>},
        {"USERSETPASS", &CUserAdmin::WithDatabase<&CUserAdmin::UserSetPass>},
        {"USERSET", &CUserAdmin::WithDatabase<&CUserAdmin::UserSet>},
        {"USERDELETE", &CUserAdmin::WithDatabase<&CUserAdmin::UserDelete>},
    };
    verbs.Add(*this, kVerbs);
}

// Without an owner the answer is an empty list and still a success.
int32_t CUserAdmin::UserGetEmailList(CHTTPRequest*, CAdminReply* reply)
{
    std::string text = "<users>\n";
    if (owner)
        owner->AppendLocalAddresses(text, ";");
    Reply(reply, text + "</users>\n");
    return kAdminSuccess;
}

// The users' list under the name of the generic list verb, which answers
// no other store here.
int32_t CUserAdmin::ListGet(CHTTPRequest* request, CAdminReply* reply)
{
    if (!request || request->GetParamText("store") != "users")
        return kAdminNotHandled;
    return WithDatabase<&CUserAdmin::UserGetList>(request, reply);
}

// Read and left unused: mail shots are not sent from here.
int32_t CUserAdmin::UserMailShot(CHTTPRequest* request, CAdminReply*)
{
    if (request) {
        request->GetParamText("sender");
        request->GetParamText("subject");
        request->GetParamText("content");
    }
    return kAdminSuccess;
}

// Adds a new user or brings a disabled one back; an active user of that name is an error. The
// settings come from the request parameters when "m" is "get" in any case, else from the body. The
// name asked for, the name the body gives, the body's lines and the finished record are checked in
// that order, and nothing is stored until they have passed.
int32_t CUserAdmin::UserAdd(CHTTPRequest* request, CAdminReply* reply)
{
    const std::string name = request ? request->GetParamText("u") : "";
    if (name.empty())
        return kAdminBadParameter;
    if (const std::string refused = NameRefusal(name); !refused.empty()) {
        Reply(reply, refused);
        return kAdminBadParameter;
    }
    const bool fromParams = strcasecmp(request->GetParamText("m").c_str(), "get") == 0;
    auto fill = [&](CUserRecord& record) {
        if (fromParams)
            record.SetFromRequest(request);
        else
            record.ParseSettings(AdminBody(request));
    };
    auto record = std::make_unique<CUserRecord>(db);
    // Disabled users are searched too, so a removed user is found here and enabled below in place
    // of being added as a second one.
    const bool found = FindNamed(db, name.c_str(), false, record.get());
    if (found && IsActive(*record)) {
        Reply(reply, "User '" + name + "' already exists");
        return kAdminInternal;
    }
    // A settings body may name the user anew: that name keeps the rule too.
    const std::string named = fromParams ? name : SettingsName(AdminBody(request), name);
    std::string refused = NameRefusal(named);
    // This check needs the body as it was sent. Settings from parameters have no such text and are
    // checked on the filled record further down.
    if (refused.empty() && !fromParams)
        refused = TextRefusal(named, AdminBody(request));
    if (!refused.empty()) {
        Reply(reply, refused);
        return kAdminBadParameter;
    }
    BatchLock batch(db);
    // A fresh record keeps anything the failed search may have left in the first one out of the
    // new user.
    if (!found)
        record = std::make_unique<CUserRecord>(db);
    fill(*record);
    if (!found && record->GetSetting("u")[0] == 0)
        record->SetUserName(name.c_str());
    // The record is still local at this point, so a refusal leaves the database as it was. For
    // settings from parameters this is the first check of anything but the name.
    if (refused = SettingRefusal(*record); !refused.empty()) {
        Reply(reply, refused);
        return kAdminBadParameter;
    }
    if (found) {
        record->Enable();
        record->SetModified(true);
        db->AddUser(record.get(), true);
        // The save comes after the owner has been told, so whatever the owner changes on the
        // record is stored with it.
        Changed(record.get(), true);
        db->SaveUser(record.get(), true, true);
    } else {
        record->SetModified(true);
        // For a new user the owner is told before AddUser, which then takes the record with the
        // owner's changes in it.
        Changed(record.get(), true);
        db->AddUser(record.get(), true);
    }
    return kAdminSuccess;
}

int32_t CUserAdmin::UserGet(CHTTPRequest* request, CAdminReply* reply)
{
    const std::string name = request ? request->GetParamText("u") : "";
    CUserRecord record(db);
    // The search covers active users, so a disabled user answers like an unknown one.
    if (name.empty() || !FindNamed(db, name.c_str(), true, &record))
        return kAdminFileNotFound;
    std::string text = "<user>";
    // The whole settings text goes into the element as one escaped text, so a client has to split
    // it into lines itself.
    AppendXml(text, record.FormatSettings().c_str());
    Reply(reply, text + "</user>\n");
    return kAdminSuccess;
}

int32_t CUserAdmin::UserGetList(CHTTPRequest*, CAdminReply* reply)
{
    std::string text = "<users>\n";
    std::unique_ptr<CUserQuery> query;
    int result = db->QueryUsers(nullptr, &query, true);
    // A database without users is a success with an empty list; other failures of the query also
    // send an empty list but answer kAdminBadParameter.
    int32_t answer = result == kUsersOk || result == kUsersNotFound ? kAdminSuccess : kAdminBadParameter;
    // After kUsersOk the query already stands on the first user, so the body reads a row before
    // Next is called. Calling Next first would lose that user.
    for (; result == kUsersOk; result = query->Next() == kSqlRow ? kUsersOk : kUsersNotFound) {
        text += "<user><username>";
        AppendXml(text, query->GetUserName());
        text += "</username>\r\n<uid>";
        // The uid element repeats the user name; it is not the numeric id of the row.
        AppendXml(text, query->GetUserName());
        text += "</uid>\r\n<email>";
        AppendXml(text, query->GetEmail());
        text += "</email>\r\n<alias>";
        AppendXml(text, query->GetAlias());
        text += "</alias>\r\n";
        query->GetSettingsText(&text, true);
        text += (query->GetFlags() & kUserReviewsSpam) ? "<spamreview>User</spamreview>"
                                                        : "<spamreview>Admin</spamreview>";
        text += "</user>\r\n\n";
    }
    // Runs after a failed query as well, so the query is given back on both paths.
    db->CloseQuery(&query);
    Reply(reply, text + "</users>\n");
    return answer;
}

// Changes the user called "u" by the settings text in the body, or adds the user when there is
// none. The body is checked before the search and the resulting record once more before it is
// stored. A "u" line in the body renames the user, which is why the name rule is applied to that
// name and not to the parameter.
int32_t CUserAdmin::UserSet(CHTTPRequest* request, CAdminReply* reply)
{
    const std::string name = request ? request->GetParamText("u") : "";
    if (name.empty())
        return kAdminBadParameter;
    const std::string body = AdminBody(request);
    const std::string named = SettingsName(body, name);
    std::string refused = NameRefusal(named);
    if (refused.empty())
        refused = TextRefusal(named, body);
    if (!refused.empty()) {
        Reply(reply, refused);
        return kAdminBadParameter;
    }
    CUserRecord record(db);
    // An active user is preferred; the wider search that includes disabled ones runs when the
    // first finds nothing.
    if (!FindNamed(db, name.c_str(), true, &record) && !FindNamed(db, name.c_str(), false, &record)) {
        BatchLock batch(db);
        CUserRecord added(db);
        added.ParseSettings(body);
        // A body without a "u" line takes the name from the parameter, so the new row does not go
        // in nameless.
        if (added.GetSetting("u")[0] == 0)
            added.SetUserName(name.c_str());
        if (refused = SettingRefusal(added); !refused.empty()) {
            Reply(reply, refused);
            return kAdminBadParameter;
        }
        db->AddUser(&added, true);
        Changed(&added, true);
        return kAdminSuccess;
    }
    ApplySettingsText(record, body);
    if (refused = SettingRefusal(record); !refused.empty()) {
        Reply(reply, refused);
        return kAdminBadParameter;
    }
    record.SetModified(true);
    // Setting a disabled user makes it active again.
    record.Enable();
    // The owner is told before the save, so its changes to the record are stored too.
    Changed(&record, false);
    db->SaveUser(&record, true, true);
    return kAdminSuccess;
}

// Sets the password of an active user and applies the body's settings along with it. The body may
// be empty, in which case the password alone changes.
int32_t CUserAdmin::UserSetPass(CHTTPRequest* request, CAdminReply* reply)
{
    const std::string name = request ? request->GetParamText("u") : "";
    const std::string password = request ? request->GetParamText("p") : "";
    if (name.empty() || password.empty())
        return kAdminBadParameter;
    CUserRecord record(db);
    if (!FindNamed(db, name.c_str(), true, &record))
        return kAdminFileNotFound;
    const std::string body = AdminBody(request);
    // The empty fallback tells a rename from no rename. The name rule is applied to a rename
    // alone, so a user stored under a name that breaks the rule can still get a new password.
    const std::string renamed = SettingsName(body, "");
    std::string refused = renamed.empty() ? std::string() : NameRefusal(renamed);
    if (refused.empty())
        refused = TextRefusal(renamed.empty() ? name : renamed, body);
    if (!refused.empty()) {
        Reply(reply, refused);
        return kAdminBadParameter;
    }
    ApplySettingsText(record, body);
    // Set after the body has been applied, so the "p" parameter wins over a password line in the
    // body.
    record.SetPassword(password.c_str());
    if (refused = SettingRefusal(record); !refused.empty()) {
        Reply(reply, refused);
        return kAdminBadParameter;
    }
    record.SetModified(true);
    db->SaveUser(&record, true, false);
    return kAdminSuccess;
}

// Disables the users named in the body, one name to a line. The answer follows the last name: for
// "joe" and then an unknown "ann" it is kAdminFileNotFound although joe has been disabled, and in
// the reverse order it is kAdminSuccess.
int32_t CUserAdmin::UserDelete(CHTTPRequest* request, CAdminReply*)
{
    const std::vector<std::string> names = SplitSettingLines(AdminBody(request));
    if (names.empty())
        return kAdminBadParameter;
    BatchLock batch(db);
    bool lastFound = false;
    CUserRecord record(db);
    for (const std::string& name : names) {
        lastFound = FindNamed(db, name.c_str(), true, &record);
        if (!lastFound)
            continue;
        if (owner)
            owner->OnUserRemoved(&record);
        // The row stays and is merely disabled, which is what lets UserAdd and UserSet bring the
        // user back later.
        db->DisableUserByName(name.c_str(), false);
    }
    return lastFound ? kAdminSuccess : kAdminFileNotFound;
}

// Turns the request's parameters into a directory source. The names differ from the fields:
// "domain" is the base DN, "machine" the host and "admin" the bind name. The result holds the
// password in plain form, so the caller has to wipe it, as ImportRequestedDirectory does.
DirectorySource CUserAdmin::RequestedDirectory(CHTTPRequest* request) const
{
    DirectorySource directory;
    directory.baseDN = request->GetParamText("domain");
    directory.host = request->GetParamText("machine");
    const std::string port = request->GetParamText("port");
    // Without the parameter the port keeps the default of DirectorySource.
    if (!port.empty())
        directory.port = atoi(port.c_str());
    directory.filter = request->GetParamText("filter");
    directory.bindDN = request->GetParamText("admin");
    // An account given as domain/name becomes domain\name.
    std::replace(directory.bindDN.begin(), directory.bindDN.end(), '/', '\\');
    std::string sent = request->GetParamText("adminpass");
    CStr plain;
    // The password arrives wrapped with RSA. When unwrapping leaves no data, the source keeps an
    // empty password.
    UnwrapRSAString(static_cast<int32_t>(sent.size()), sent.c_str(), plain);
    // explicit_bzero is used because a plain memset on memory that is not read again may be
    // optimised away.
    explicit_bzero(sent.data(), sent.size());
    if (plain.data) {
        directory.password.assign(plain.data, static_cast<size_t>(plain.length));
        explicit_bzero(plain.data, static_cast<size_t>(plain.length));
    }
    // Transport and certificate checks come from this object's settings; the request has no say in
    // them.
    directory.security = directorySecurity;
    return directory;
}

int CUserAdmin::ImportRequestedDirectory(CHTTPRequest* request, const UserImportOptions& options, std::string* message,
                                         DirectoryImport import)
{
    // The source is kept in a local and not passed on as a temporary, so the password in it can be
    // wiped after the import, whatever the result.
    DirectorySource directory = RequestedDirectory(request);
    const int result = (this->*import)(directory, options, message);
    explicit_bzero(directory.password.data(), directory.password.size());
    return result;
}

// Imports CSV from the request's body, or from a file when "file" is given. Two failures are told
// apart for UserImport: kUserAdminRefused for a path that the folder does not admit, and
// kUserAdminFailed for missing data, a missing or empty file, or an import folder that is not set
// or does not open.
int CUserAdmin::CsvImportRequested(CHTTPRequest* request, const UserImportOptions& options, std::string* message)
{
    const std::string file = request->GetParamText("file");
    if (file.empty()) {
        const std::string body = AdminBody(request);
        if (!body.empty())
            return ImportUsersCSV(body, options, message);
        *message = "Missing data";
        return kUserAdminFailed;
    }
    // The file is opened beneath the import folder, by plain steps and
    // without a link on the way; an absolute path names it by the folder's
    // own path.
    CConfinedFolder folder;
    std::string_view relative = file;
    // With no import folder configured the folder stays closed, and the request is turned down
    // below.
    if (!importFolder.empty() && folder.Open(importFolder, false) && !relative.empty() && relative.front() == '/') {
        const std::string& base = folder.Path();
        // The character after the folder's path must be a slash, since a matching prefix alone is
        // not enough. With the folder /srv/in (7 characters), /srv/in/a.csv has a slash at index 7
        // and becomes a.csv, while /srv/input.csv has a 'p' there and gives an empty name.
        const bool beneath = relative.size() > base.size() + 1 && relative.compare(0, base.size(), base) == 0 &&
                             (base == "/" || relative[base.size()] == '/');
        relative = beneath ? relative.substr(base == "/" ? 1 : base.size() + 1) : std::string_view();
    }
    CConfinedFile opened;
    if (!folder.IsOpen()) {
        *message = "Import file '" + file + "' is outside the import folder";
        return kUserAdminFailed;
    }
    if (relative.empty() || !folder.OpenFile(relative, kMaxImportBytes, opened)) {
        // errno is still the one OpenFile left, so no call may be put between the two. ENOENT
        // means the file is not there; other reasons count as a refusal.
        if (!relative.empty() && errno == ENOENT) {
            *message = "Couldn't open file '" + file + "'";
            return kUserAdminFailed;
        }
        *message = "Import file '" + file + "' is outside the import folder";
        return kUserAdminRefused;
    }
    std::string text;
    // An empty file is reported like one that cannot be read.
    if (!ReadDescriptor(opened.fd, &text) || text.empty()) {
        *message = "Couldn't open file '" + file + "'";
        return kUserAdminFailed;
    }
    return ImportUsersCSV(text, options, message);
}

// Picks the import by the "src" parameter and runs it with the options of the request. The
// import's message goes into the reply on success as well, since it holds the counts and the
// refused entries. A refusal answers kAdminBadParameter, other failures kAdminInternal.
int32_t CUserAdmin::UserImport(CHTTPRequest* request, CAdminReply* reply)
{
    if (!request)
        return kAdminBadParameter;
    const std::string source = request->GetParamText("src");
    UserImportOptions options;
    options.deduplicate = ParseBool(request->GetParamText("deduplicate").c_str()) != 0;
    options.skipNoEmail = ParseBool(request->GetParamText("skipnoemail").c_str()) != 0;
    options.removeAdditional = ParseBool(request->GetParamText("removeadditional").c_str()) != 0;
    struct ImportSource {
        const char* name;
        VerbMatch match;
        int (*run)(CUserAdmin& admin, CHTTPRequest* request, const UserImportOptions& options, std::string* message);
    };
    // Source names must match whole and in case, so "CSV" is not taken for "csv".
    constexpr VerbMatch kExact = VerbMatch::WholeWithCase;
    // Lambdas without captures turn into plain function pointers, so the table can be static. The
    // object and the request are passed as arguments for that reason: a capture would tie the
    // table to the first call.
    static const ImportSource kSources[] = {
        {"ldap", kExact,
         [](CUserAdmin& admin, CHTTPRequest* request, const UserImportOptions& options, std::string* message) {
             return admin.ImportRequestedDirectory(request, options, message, &CUserAdmin::ImportLdapUsers);
         }},
        {"activedir", kExact,
         [](CUserAdmin& admin, CHTTPRequest* request, const UserImportOptions& options, std::string* message) {
             return admin.ImportRequestedDirectory(request, options, message,
                                                   &CUserAdmin::ImportActiveDirectoryUsers);
         }},
        {"csv", kExact,
         [](CUserAdmin& admin, CHTTPRequest* request, const UserImportOptions& options, std::string* message) {
             return admin.CsvImportRequested(request, options, message);
         }},
    };
    const ImportSource* known = FindVerb(kSources, source.c_str());
    if (!known) {
        Reply(reply, "Unrecognized source option '" + source + "'");
        return kAdminBadParameter;
    }
    std::string message;
    const int result = known->run(*this, request, options, &message);
    if (result == kUserAdminRefused) {
        Reply(reply, message);
        return kAdminBadParameter;
    }
    Reply(reply, message);
    return result == kUserAdminOk ? kAdminSuccess : kAdminInternal;
}

// Stores a directory attribute under the setting name that fieldMap gives it. The first entry that
// matches in any case wins, and an attribute without an entry is stored under its own name. A
// value mapped to "u" that breaks the name rule is dropped without a message, and the user keeps
// the name it has.
void CUserAdmin::SetMappedSetting(CUserRecord* user, const char* attribute, const char* value)
{
    const char* name = attribute;
    for (const auto& [from, to] : fieldMap) {
        if (strcasecmp(from.c_str(), attribute) == 0) {
            name = to.c_str();
            break;
        }
    }
    // A map that names the user keeps the name rule.
    if (strcasecmp(name, "u") == 0 && !NameRefusal(value ? value : "").empty())
        return;
    user->SetSetting(name, value);
}

// The imports hand in the names they took from their source; the answer is the number that goes
// into the message as deleted.
int32_t CUserAdmin::RemoveAdditional(const std::vector<std::string>& seen, bool commit)
{
    int32_t count = 0;
    db->DisableUsersByName(nullptr, &seen, &count, commit);
    return count;
}

// Brings the stored users in line with a directory listing. An entry is first tried on a separate
// record, then looked up, and then added, updated or, when it has lost its address and skipNoEmail
// is set, disabled. The tag says which directory the users come from; it selects their flag and
// marks their generated passwords.
int CUserAdmin::SyncDirectoryUsers(const char* tag, const CDirectoryUserList& users, const UserImportOptions& options,
                                   std::string* message)
{
    BatchLock batch(db);
    long added = 0, updated = 0, deleted = 0;
    // A tag other than these two sets no flag.
    const int32_t tagFlag = strcmp(tag, "$activedir$") == 0 ? kUserActiveDirectory
                            : strcmp(tag, "$ldap$") == 0    ? kUserLdap
                                                            : 0;
    std::vector<std::string> seen;
    std::string refusals;
    for (const auto& entry : users) {
        const CDirectoryUser& directory = *entry;
        auto fillFromDirectory = [&](CUserRecord& target) {
            target.flags |= tagFlag;
            target.SetUserName(directory.userName.c_str());
            target.SetEmail(directory.email.c_str());
            target.SetSetting("description", directory.description.c_str());
            target.SetSetting("dn", directory.dn.c_str());
            // The mapped attributes go in last and so can replace the settings made above, such as
            // "description". The "d" setting and the aliases are written after this step and win
            // over a map.
            for (const auto& [name, value] : directory.attributes.Pairs())
                SetMappedSetting(&target, name.c_str(), value.c_str());
        };
        std::string refused = NameRefusal(directory.userName);
        if (refused.empty()) {
            // What the entry brings is tried on a record of its own, so a
            // refused entry changes no stored user.
            CUserRecord tried(nullptr);
            fillFromDirectory(tried);
            // These two are set outside the lambda in the other branches as well, so a text added
            // there has to be added here too, or it would escape the check.
            tried.SetSetting("d", directory.fullName.c_str());
            tried.SetAliases(directory.aliases);
            refused = SettingRefusal(tried);
        }
        if (!refused.empty()) {
            NoteRefusal(refusals, refused);
            continue;
        }
        const bool hasEmail = !directory.email.empty();
        auto record = std::make_unique<CUserRecord>(db);
        CUser* user = record.get();
        // An entry with an address is looked up by the address, so a user renamed in the directory
        // is still recognised. The user name serves when there is no address.
        bool found = (hasEmail ? db->FindUserByEmail(directory.email.c_str(), &user, false)
                               : db->FindUser(directory.userName.c_str(), &user, 0)) == kUsersOk;
        // With deduplicate set, an active user whose name is the entry's address or one of its
        // aliases counts as the same person. The first hit ends the search, and fillFromDirectory
        // then gives that user the directory's name.
        if (!found && options.deduplicate) {
            found = hasEmail && FindNamed(db, directory.email.c_str(), true, record.get());
            for (size_t i = 0; !found && i < directory.aliases.size(); ++i)
                found = FindNamed(db, directory.aliases[i].c_str(), true, record.get());
        }
        if (!found) {
            // The entry is passed over before its name is noted in seen, so it counts as not
            // delivered by the directory.
            if (options.skipNoEmail && !hasEmail)
                continue;
            record = std::make_unique<CUserRecord>(db);
            fillFromDirectory(*record);
            record->SetSetting("d", directory.fullName.c_str());
            // The user gets a generated password, as the listing brings none.
            record->SetPassword(NewDirectoryPassword(tag).c_str());
            record->SetAliases(directory.aliases);
            seen.push_back(directory.userName);
            record->SetModified(true);
            Changed(record.get(), true);
            db->AddUser(record.get(), false);
            ++added;
        } else if (!options.skipNoEmail || hasEmail) {
            if (!IsActive(*record))
                record->Enable();
            fillFromDirectory(*record);
            const std::string stored = record->GetSetting("p");
            // A password made here for the same directory stays. "$ldap$(x)" is longer than the 6
            // characters of "$ldap$" and begins with them, so it is kept; a password without that
            // start, or with the tag of the other directory, is replaced by a new one.
            if (!(stored.size() > strlen(tag) && stored.compare(0, strlen(tag), tag) == 0))
                record->SetPassword(NewDirectoryPassword(tag).c_str());
            record->SetSetting("d", directory.fullName.c_str());
            seen.push_back(directory.userName);
            record->SetAliases(directory.aliases);
            record->SetModified(true);
            Changed(record.get(), false);
            db->SaveUser(record.get(), false, false);
            ++updated;
        } else {
            // A user that was already disabled is not counted again.
            if (IsActive(*record))
                ++deleted;
            db->DisableUser(record.get(), false);
        }
    }
    if (options.removeAdditional)
        deleted = RemoveAdditional(seen, true);
    if (message)
        *message = Counts(added, updated, deleted) + refusals;
    // Refused entries do not make the run fail; the message lists them after the counts.
    return kUserAdminOk;
}

// Lists the users of an LDAP directory and hands them to SyncDirectoryUsers. A failed listing
// returns before any user is touched, with the directory's own text as the message.
int CUserAdmin::ImportLdapUsers(const DirectorySource& source, const UserImportOptions& options,
                                std::string* message)
{
    const std::vector<std::string> attributes = MappedAttributes();
    CLdapDirectory directory(source.security);
    CDirectoryUserList users;
    std::string listed;
    if (directory.ListUsers(source.baseDN, source.host, source.port, source.bindDN, source.password, source.filter,
                            &users, &listed, attributes) != 0) {
        if (message)
            *message = listed;
        return kUserAdminDirectoryFailed;
    }
    return SyncDirectoryUsers("$ldap$", users, options, message);
}

// These names are passed to the listing, so that the attributes SetMappedSetting later looks for
// are asked of the directory.
std::vector<std::string> CUserAdmin::MappedAttributes() const
{
    std::vector<std::string> attributes;
    for (const auto& entry : fieldMap)
        attributes.push_back(entry.first);
    return attributes;
}

int CUserAdmin::ImportActiveDirectoryUsers(const DirectorySource& source, const UserImportOptions& options,
                                           std::string* message)
{
    const std::vector<std::string> attributes = MappedAttributes();
    CADSI adsi(source.security);
    adsi.Load();
    // Host and port travel as one text: "dc1" with port 636 becomes "dc1:636". A port of 0 or
    // below leaves the host as it is.
    std::string host = source.host;
    if (source.port > 0)
        host += ":" + std::to_string(source.port);
    std::string administrator = source.bindDN;
    // RequestedDirectory has already done this for a request; a source filled elsewhere gets it
    // here.
    std::replace(administrator.begin(), administrator.end(), '/', '\\');
    // source is const, so the password is passed on in a copy that can be wiped afterwards.
    std::string password = source.password;
    CDirectoryUserList users;
    std::string trace;
    HResult code = kHrOk;
    const int listed =
        ADUserToRecord(adsi, source.baseDN, host, administrator, password, source.filter, &users, &trace, &code,
                       attributes);
    // Wiped before the result is looked at, so the failure path is covered too.
    explicit_bzero(password.data(), password.size());
    if (listed != kADSIOk) {
        if (message) {
            const char* text = ADSIResultText(listed);
            char number[32];
            // The code is shown in hexadecimal: 0x80070005 gives " [80070005] ". When the result
            // has no text of its own, the number stands alone.
            snprintf(number, sizeof number, " [%x] ", static_cast<unsigned>(code));
            *message = std::string(strcmp(text, "Unknown") == 0 ? "" : text) + number;
        }
        return kUserAdminDirectoryFailed;
    }
    // An empty listing (a filter that matches nothing) must not be taken
    // for a directory without users.
    if (users.empty()) {
        if (message)
            *message = "No suitable users found";
        return kUserAdminDirectoryFailed;
    }
    return SyncDirectoryUsers("$activedir$", users, options, message);
}

// Imports users from CSV records of name, password, address, display name and any number of
// aliases. The record is checked field by field before a user is looked up, so a refused line
// changes nothing and the run goes on with the next.
int CUserAdmin::ImportUsersCSV(const std::string& text, const UserImportOptions& options, std::string* message)
{
    CCsvReader reader(text);
    std::vector<CsvField> record;
    // The first record is read before the lock is taken, so data without any record returns at
    // once with a message of its own.
    if (!reader.Next(record)) {
        if (message)
            *message = "No user entries found in data";
        return kUserAdminFailed;
    }
    BatchLock batch(db);
    int result = kUserAdminFailed;
    long added = 0, updated = 0, deleted = 0;
    std::vector<std::string> seen;
    std::string refusals;
    // The first record is already read, hence the test at the end. A continue in this loop jumps
    // to that test, which reads the next record.
    do {
        const std::vector<std::string> fields = ImportFields(record);
        // A line that is too short is passed over without a refusal in the message.
        if (fields.size() < 4)
            continue;
        const std::string line = "Line " + std::to_string(reader.LineNumber()) + ": ";
        std::string refused = NameRefusal(fields[0]);
        // The settings the fields become: password, address, display name,
        // then aliases.
        for (size_t i = 1; refused.empty() && i < fields.size(); ++i) {
            // The names match the order of the fields: 1 is "p", 2 is "e", 3 is "d", and from 4 on
            // they are aliases.
            if (HoldsControlByte(fields[i]))
                refused = UserSettingRefusal(fields[0], i == 1 ? "p" : i == 2 ? "e" : i == 3 ? "d" : "alias");
        }
        if (!refused.empty()) {
            NoteRefusal(refusals, line + refused);
            continue;
        }
        // One acceptable line is enough for success, even when it is skipped just below for want
        // of an address.
        result = kUserAdminOk;
        if (options.skipNoEmail && fields[2].empty())
            continue;
        auto user = std::make_unique<CUserRecord>(db);
        // Disabled users are found as well; one that is enabled again here counts as updated, not
        // as added.
        const bool found = FindNamed(db, fields[0].c_str(), false, user.get());
        if (!found) {
            user = std::make_unique<CUserRecord>(db);
            user->SetUserName(fields[0].c_str());
        } else if (!IsActive(*user)) {
            user->Enable();
        }
        user->SetPassword(fields[1].c_str());
        user->SetEmail(fields[2].c_str());
        user->SetDisplayName(fields[3].c_str());
        std::vector<std::string> aliases;
        for (size_t i = 4; i < fields.size(); ++i) {
            // The user's own address is not stored again as an alias: joe,pw,A,Joe,A,B leaves B as
            // the one alias.
            if (fields[i] != fields[2])
                aliases.push_back(fields[i]);
        }
        user->SetAliases(std::move(aliases));
        seen.push_back(fields[0]);
        user->SetModified(true);
        // Told before the user is stored, so the owner's changes to the record are saved in the
        // branch that follows.
        Changed(user.get(), !found);
        if (found) {
            ++updated;
            db->SaveUser(user.get(), false, false);
        } else {
            ++added;
            db->AddUser(user.get(), false);
        }
    } while (reader.Next(record));
    if (options.removeAdditional)
        deleted = RemoveAdditional(seen, false);
    if (message)
        *message = Counts(added, updated, deleted) + refusals;
    // Stays kUserAdminFailed when the lines were all too short or refused; the message then still
    // carries zero counts and the refusals.
    return result;
}

bool CUserAdmin::ReadImportFile(const char* path, std::string* text, std::string* message)
{
    if (!path || !*path) {
        if (message)
            *message = "Missing filename";
        return false;
    }
    // The path is opened as given, links included, unlike a file named in a request, which
    // CsvImportRequested opens beneath the import folder.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream whole;
    whole << in.rdbuf();
    *text = whole.str();
    // A file that did not open shows in the state of in. An empty file leaves that state good and
    // shows in the empty text alone, so both tests are needed.
    if (!in || text->empty()) {
        if (message)
            *message = std::string("Couldn't open file '") + path + "'";
        return false;
    }
    return true;
}

int CUserAdmin::ImportUsersCSVFile(const char* path, const UserImportOptions& options, std::string* message)
{
    std::string text;
    if (!ReadImportFile(path, &text, message))
        return kUserAdminFailed;
    return ImportUsersCSV(text, options, message);
}

// Imports the settings files of a folder, one user to a file with a name ending in ".user". The
// text is parsed into a record of its own and checked there, and a stored user is loaded and
// changed after that. A folder that cannot be opened gives an empty list and so kUserAdminFailed
// with zero counts.
int CUserAdmin::ImportUserFiles(const char* folder, const UserImportOptions& options, std::string* message)
{
    if (!folder || !*folder)
        return kUserAdminFailed;
    BatchLock batch(db);
    int result = kUserAdminFailed;
    long added = 0, updated = 0, deleted = 0;
    std::vector<std::string> seen;
    std::string refusals;
    // Files are read beneath the folder by their own names: a link in it is
    // not followed.
    CConfinedFolder source;
    std::vector<std::string> files;
    if (source.Open(folder, false)) {
        std::error_code error;
        // The error_code forms keep the iterator from throwing. An error ends the listing, and the
        // names found up to then are still imported.
        for (std::filesystem::directory_iterator it(source.Path(), error), end; !error && it != end;
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            // More than 5 characters are asked for, so a file called just ".user" is left out.
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".user") == 0)
                files.push_back(name);
        }
    }
    // A directory lists its files in no fixed order. Sorting makes a run repeatable: when two
    // files name the same user, the later file name has the last word.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        CConfinedFile opened;
        std::string text;
        // A file that cannot be opened or read, or that is empty, is passed over without a note in
        // the message.
        if (!source.OpenFile(file, kMaxImportBytes, opened) || !ReadDescriptor(opened.fd, &text) || text.empty())
            continue;
        auto record = std::make_unique<CUserRecord>(db);
        record->ParseSettings(text);
        if (options.skipNoEmail && record->email.empty())
            continue;
        const std::string name = record->GetSetting("u");
        std::string refused = NameRefusal(name);
        if (refused.empty())
            refused = TextRefusal(name, text);
        if (refused.empty())
            refused = SettingRefusal(*record);
        if (!refused.empty()) {
            NoteRefusal(refusals, file + ": " + refused);
            continue;
        }
        result = kUserAdminOk;
        auto stored = std::make_unique<CUserRecord>(db);
        const bool found = !name.empty() && FindNamed(db, name.c_str(), false, stored.get());
        seen.push_back(name);
        if (found) {
            if (!IsActive(*stored))
                stored->Enable();
            // The text is applied to the record that was loaded, so the save goes to the row that
            // was found.
            ApplySettingsText(*stored, text);
            stored->SetModified(true);
            Changed(stored.get(), false);
            db->SaveUser(stored.get(), false, false);
            ++updated;
        } else {
            record->SetModified(true);
            Changed(record.get(), true);
            db->AddUser(record.get(), true);
            ++added;
        }
    }
    if (options.removeAdditional)
        deleted = RemoveAdditional(seen, false);
    if (message)
        *message = Counts(added, updated, deleted) + refusals;
    return result;
}

// Shared start of the exports: checks the database and the target, then opens the query over the
// users. *rows tells whether the query stands on a user. On kUserAdminOk the caller has to close
// the query; on failure there is nothing left to close. message is written without a null check,
// so the exports need a real string, whereas the imports accept null.
int CUserAdmin::OpenExport(const char* target, std::unique_ptr<CUserQuery>* query, bool* rows,
                           std::string* message)
{
    *rows = false;
    if (!db) {
        *message = "No user store present";
        return kUserAdminNoDatabase;
    }
    if (!target || !*target) {
        *message = "Missing export file";
        return kUserAdminFailed;
    }
    const int result = db->QueryUsers(nullptr, query, true);
    // No users is not an error here: the result is kUserAdminOk with *rows false.
    if (result != kUsersOk && result != kUsersNotFound) {
        *message = "DB error " + std::to_string(result);
        db->CloseQuery(query);
        return kUserAdminFailed;
    }
    *rows = result == kUsersOk;
    return kUserAdminOk;
}

int CUserAdmin::ExportUsersCSV(const char* path, std::string* message)
{
    std::unique_ptr<CUserQuery> query;
    bool rows = false;
    if (const int opened = OpenExport(path, &query, &rows, message); opened != kUserAdminOk)
        return opened;
    // The whole text is built in memory and written in one go after the query is closed, so a
    // failed write leaves no half-finished file at path.
    std::string text;
    for (; rows; rows = query->Next() == kSqlRow) {
        AppendCsvField(text, query->GetUserName());
        // The order is the one ImportUsersCSV reads: name, password, address, display name, then
        // the aliases.
        for (const char* field : {query->GetPassword(), query->GetEmail(), query->GetDisplayName()}) {
            text += ',';
            AppendCsvField(text, field ? field : "");
        }
        for (const std::string& alias : SplitAtComma(query->GetAlias())) {
            text += ',';
            AppendCsvField(text, alias);
        }
        text += "\r\n";
    }
    db->CloseQuery(&query);
    if (!WritePrivateFile(path, text)) {
        *message = "File error";
        return kUserAdminFailed;
    }
    return kUserAdminOk;
}

// Writes one settings file per user, named after the user. A user that is refused or cannot be
// loaded is left out while the export goes on, and the refusals are gathered for the message.
int CUserAdmin::ExportUserFiles(const char* folder, std::string* message)
{
    std::unique_ptr<CUserQuery> query;
    bool rows = false;
    if (const int opened = OpenExport(folder, &query, &rows, message); opened != kUserAdminOk)
        return opened;
    // Each file is made by its name alone in the folder held open: a name
    // cannot lead out of it, and a link standing there is replaced.
    CConfinedFolder target;
    if (!target.Open(folder, true)) {
        db->CloseQuery(&query);
        *message = "File error";
        return kUserAdminFailed;
    }
    int written = kUserAdminOk;
    std::string refusals;
    CUserRecord record(db);
    for (; rows; rows = query->Next() == kSqlRow) {
        const std::string name = query->GetUserName();
        // The user name becomes the file name, so it is checked before anything is written.
        if (const std::string refused = NameRefusal(name); !refused.empty()) {
            NoteRefusal(refusals, refused);
            written = kUserAdminRefused;
            continue;
        }
        CUser* user = &record;
        // The query row serves for the name and the id; the full settings come from the record
        // loaded here, which is reused from user to user.
        if (db->FindUserById(query->GetUserId(), &user, true) != kUsersOk)
            continue;
        // A value stored before the settings rule would add lines of its own.
        const std::string text = record.FormatSettings();
        if (const std::string refused = SettingRefusal(record); !refused.empty()) {
            NoteRefusal(refusals, refused);
            written = kUserAdminRefused;
            continue;
        }
        if (!WriteFileAtomicAt(target.Descriptor(), name + ".user", text, 0600)) {
            *message = "File error";
            written = kUserAdminFailed;
        }
    }
    db->CloseQuery(&query);
    // The refusals begin with "; " and need a text in front: an empty message becomes "Not
    // exported; ...", while "File error" is kept and extended.
    if (!refusals.empty())
        *message += (message->empty() ? "Not exported" : "") + refusals;
    return written;
}

// Adds the addresses of CSV lines to the sender list 1 of the user named in the first field. With
// replace set the stored list is dropped first, otherwise the addresses are added to it. The same
// list is written by ExportUserWhitelists in the same layout.
int CUserAdmin::ImportUserWhitelists(const std::string& text, bool replace, std::string* message)
{
    CCsvReader reader(text);
    std::vector<CsvField> line;
    if (!reader.Next(line)) {
        if (message)
            *message = "No user whitelist entries found in data";
        return kUserAdminFailed;
    }
    BatchLock batch(db);
    int result = kUserAdminFailed;
    do {
        const std::vector<std::string> fields = ImportFields(line);
        // A line needs the name and at least one address, so a name alone does not empty that
        // user's list under replace.
        if (fields.size() < 2)
            continue;
        // Success means that a usable line was read. A user that is not known is skipped below
        // without a message and does not change the result.
        result = kUserAdminOk;
        CUserRecord record(db);
        if (!FindNamed(db, fields[0].c_str(), false, &record))
            continue;
        std::vector<std::string> list;
        if (replace) {
            record.DeleteSenderList(1);
        } else if (const std::vector<std::string>* stored = record.GetSenderList(1)) {
            // A copy, so that additions do not touch the record's own list until SetSenderList.
            list = *stored;
        }
        for (size_t i = 1; i < fields.size(); ++i) {
            // Quotes written as XML entities are turned back before the address is checked:
            // "o&apos;neil" becomes "o'neil".
            const std::string address = ReplaceAll(ReplaceAll(fields[i], "&apos;", "'"), "&quot;", "\"");
            if (!IsValidAddressText(address, false))
                continue;
            // The comparison is exact, so two spellings that differ in case are both kept. It also
            // covers repeats within the line itself.
            if (std::find(list.begin(), list.end(), address) == list.end())
                list.push_back(address);
        }
        record.SetSenderList(1, list);
        db->SaveUser(&record, false, false);
    } while (reader.Next(line));
    return result;
}

int CUserAdmin::ImportUserWhitelistsFile(const char* path, bool replace, std::string* message)
{
    std::string text;
    if (!ReadImportFile(path, &text, message))
        return kUserAdminFailed;
    return ImportUserWhitelists(text, replace, message);
}

int CUserAdmin::ExportUserWhitelists(const char* path, std::string* message)
{
    std::unique_ptr<CUserQuery> query;
    bool rows = false;
    if (const int opened = OpenExport(path, &query, &rows, message); opened != kUserAdminOk)
        return opened;
    // Unlike the other exports, this one treats an empty database as a failure and writes no file.
    if (!rows) {
        *message = "No users";
        db->CloseQuery(&query);
        return kUserAdminFailed;
    }
    std::string text;
    for (; rows; rows = query->Next() == kSqlRow) {
        AppendCsvField(text, query->GetUserName());
        // Declared inside the loop, so one user's addresses cannot run into the next user's line.
        std::vector<std::string> list;
        db->GetSenderList(query->GetUserId(), 1, &list);
        for (const std::string& address : list) {
            text += ',';
            AppendCsvField(text, address);
        }
        text += "\r\n";
    }
    db->CloseQuery(&query);
    if (!WritePrivateFile(path, text)) {
        *message = "File error";
        return kUserAdminFailed;
    }
    return kUserAdminOk;
}
