// Administration of the user database from outside: the user verbs of the
// administration server, the synchronisation of users from a directory,
// the imports of users from CSV text and *.user files with the matching
// exports, and the import and export of the users' white lists.
//
// Runs on the main loop thread (verbs, scheduled imports) or in a
// command-line process; every multi-user write holds the database's batch
// lock from its first write to its end.
#pragma once

#include "host/admin_verbs.h"
#include "users/directory/directory_user.h"
#include "users/directory/ldap_directory.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CAdminReply;
class CHTTPRequest;
class CUserAdminOwner;
class CUserDatabase;
class CUserQuery;
class CUserRecord;

// The three options every import takes.
struct UserImportOptions {
    // Directory sources: an unknown directory user is also looked for as an
    // active user by its address and aliases.
    bool deduplicate = false;
    // Entries without an address are not imported; an existing directory
    // user that lost its address is disabled.
    bool skipNoEmail = false;
    // After the import every user not written by it is disabled.
    bool removeAdditional = false;
};

// Where a directory lists its users from.
struct DirectorySource {
    // The base DN of an LDAP directory; the domain of an Active Directory.
    std::string baseDN;
    std::string host;
    int port = 389;
    std::string bindDN;
    std::string password;
    std::string filter;
    // How the directory is reached (StartTLS with verified certificates
    // unless told otherwise).
    LdapSecurity security;
};

class CUserAdmin : public CAdminVerbSource {
public:
    // Works on db (may be null: the verbs then answer 7) for owner; neither
    // is owned.
    CUserAdmin(CUserDatabase* db, CUserAdminOwner* owner);

    // The database worked on (null: none).
    void SetDatabase(CUserDatabase* database) { db = database; }
    // Directory attribute name to user-setting name, in the order given;
    // their names are asked of the directories as extra attributes.
    void SetFieldMap(std::vector<std::pair<std::string, std::string>> map) { fieldMap = std::move(map); }
    // The folder USERIMPORT's file= is read beneath (by plain steps, no link
    // on the way; anything else answers 7); empty: no file import.
    void SetImportFolder(std::string folder) { importFolder = std::move(folder); }
    // How USERIMPORT reaches a directory (StartTLS with verified
    // certificates until set).
    void SetDirectorySecurity(LdapSecurity security) { directorySecurity = std::move(security); }

    // The user verbs (without case): USERADD, USERGET, USERGETLIST, LISTGET
    // (store "users" only), USERGETEMAILLIST, USERIMPORT, USERMAILSHOT,
    // USERSETPASS, USERSET, USERDELETE. Each answers the administration
    // result (0, 7, 10, 20) with the answer in reply; LISTGET of another
    // store 11. A user name that breaks the name rule (user_name_rule.h),
    // given or set by a settings body, and a value of the user's settings
    // text that holds a control byte (given as a parameter or on a line of
    // the body) answer 7 with the reason; nothing is stored then.
    void AddVerbs(CAdminVerbs& verbs) override;

    // Writes the directory users tagged "$ldap$" or "$activedir$" into the
    // database; 0 and "Added %ld, Updated %ld, Deleted %ld" in message. An
    // entry whose name breaks the name rule, or that brings a value holding
    // a control byte (display name, address, aliases, description, dn, a
    // mapped attribute), is refused, changes nothing and is named after the
    // counts.
    int SyncDirectoryUsers(const char* tag, const CDirectoryUserList& users, const UserImportOptions& options,
                           std::string* message);
    // Lists the users of an LDAP directory and synchronises them: 0, or
    // kUserAdminDirectoryFailed with the listing's message.
    int ImportLdapUsers(const DirectorySource& source, const UserImportOptions& options, std::string* message);
    // Lists the users of an Active Directory domain over LDAP (the naming
    // context its root DSE names) and synchronises them tagged
    // "$activedir$": 0, or kUserAdminDirectoryFailed with the directory's
    // result text, " [<code in hex>] " and the reason.
    int ImportActiveDirectoryUsers(const DirectorySource& source, const UserImportOptions& options,
                                   std::string* message);
    // CSV records (csv_record.h): user name, password, address, display
    // name, aliases; an unquoted empty field is dropped. A record whose name
    // breaks the name rule, or whose fields hold a control byte, is refused
    // and named after the counts ("; Line N: ..."). 0 when a record with
    // four fields was taken, else kUserAdminFailed.
    int ImportUsersCSV(const std::string& text, const UserImportOptions& options, std::string* message);
    // The same from a file: kUserAdminFailed for an empty path ("Missing
    // filename") or an unreadable or empty file.
    int ImportUsersCSVFile(const char* path, const UserImportOptions& options, std::string* message);
    // Every *.user file of folder (read beneath it without following a
    // link) as one user's settings text; a file whose user name breaks the
    // rule, or whose lines hold a control byte, is refused and named after
    // the counts. 0 when a file was taken, else kUserAdminFailed.
    int ImportUserFiles(const char* folder, const UserImportOptions& options, std::string* message);
    // The enabled users as CSV (fields quoted as csv_record.h writes them),
    // or as one *.user file each in folder (created when missing); written
    // with mode 0600, as they carry passwords, each as a new file that
    // replaces what stood at its name (a link is never followed). A user
    // whose name breaks the rule, or a value of whose settings holds a
    // control byte, gets no file: kUserAdminRefused and the reasons in
    // message. 0 or a failure code with the reason in message.
    int ExportUsersCSV(const char* path, std::string* message);
    int ExportUserFiles(const char* folder, std::string* message);
    // White-list CSV lines: user name, then addresses. replace drops the
    // stored list first. 0 when a line had two fields, else
    // kUserAdminFailed.
    int ImportUserWhitelists(const std::string& text, bool replace, std::string* message);
    int ImportUserWhitelistsFile(const char* path, bool replace, std::string* message);
    int ExportUserWhitelists(const char* path, std::string* message);

    // Stores value under the setting the field map gives attribute (the
    // attribute's own name when the map does not name it); a user name
    // ("u") that breaks the name rule is not stored.
    void SetMappedSetting(CUserRecord* user, const char* attribute, const char* value);

    // A directory password: tag, "(", six random letters and digits, ")".
    static std::string NewDirectoryPassword(const char* tag);

private:
    int32_t UserAdd(CHTTPRequest* request, CAdminReply* reply);
    int32_t UserGet(CHTTPRequest* request, CAdminReply* reply);
    int32_t UserGetList(CHTTPRequest* request, CAdminReply* reply);
    int32_t UserGetEmailList(CHTTPRequest* request, CAdminReply* reply);
    int32_t UserMailShot(CHTTPRequest* request, CAdminReply* reply);
    int32_t ListGet(CHTTPRequest* request, CAdminReply* reply);
    // Runs the verb while there is a database; 7 without one.
    template <AdminVerbMember<CUserAdmin> Run>
    int32_t WithDatabase(CHTTPRequest* request, CAdminReply* reply);
    int32_t UserSet(CHTTPRequest* request, CAdminReply* reply);
    int32_t UserSetPass(CHTTPRequest* request, CAdminReply* reply);
    int32_t UserDelete(CHTTPRequest* request, CAdminReply* reply);
    int32_t UserImport(CHTTPRequest* request, CAdminReply* reply);
    // The directory parameters of USERIMPORT with the configured security;
    // adminpass in the kind-2 cipher's text form is decrypted (a text that
    // does not decrypt is taken as the plain password).
    DirectorySource RequestedDirectory(CHTTPRequest* request) const;
    // ImportLdapUsers or ImportActiveDirectoryUsers.
    using DirectoryImport = int (CUserAdmin::*)(const DirectorySource& source, const UserImportOptions& options,
                                                std::string* message);
    // The directory import of USERIMPORT from the directory the request
    // names; the password given is wiped afterwards. import's result.
    int ImportRequestedDirectory(CHTTPRequest* request, const UserImportOptions& options, std::string* message,
                                 DirectoryImport import);
    // The CSV import of USERIMPORT: the file beneath the import folder, else
    // the body.
    int CsvImportRequested(CHTTPRequest* request, const UserImportOptions& options, std::string* message);
    // The directory attributes the field map names, in its order.
    std::vector<std::string> MappedAttributes() const;
    // The users outside seen disabled; their number.
    int32_t RemoveAdditional(const std::vector<std::string>& seen, bool commit);
    // Checks the database and the export target, then opens a cursor over
    // the enabled users (*rows: it stands on a first row). kUserAdminOk, or
    // a failure code with its message.
    int OpenExport(const char* target, std::unique_ptr<CUserQuery>* query, bool* rows, std::string* message);
    // Reads a whole import file; false with the reason in message.
    static bool ReadImportFile(const char* path, std::string* text, std::string* message);
    void Changed(CUserRecord* user, bool isNew);

    CUserDatabase* db;
    CUserAdminOwner* owner;
    std::vector<std::pair<std::string, std::string>> fieldMap;
    std::string importFolder;
    LdapSecurity directorySecurity;
};
