// The server side of authentication for a protocol server: it advertises the
// mechanisms, makes one mechanism object per exchange and checks passwords
// against the user database and an optional list of extra users.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/containers/named_list.h"
#include "net/auth_result.h"
#include "net/auth_user_db.h"

#include <memory>

class CLog;
class CUserDB;
class CAuthenticator;
class CSASLServer;

// One exchange of one mechanism on the server side.
class CServerMechanism {
public:
    CServerMechanism() = default;
    CServerMechanism(const CServerMechanism&) = delete;
    CServerMechanism& operator=(const CServerMechanism&) = delete;
    virtual ~CServerMechanism();

    // Binds the mechanism to its authenticator once and makes the empty user
    // record; a second call does nothing.
    virtual void Start(CAuthenticator* authenticator);
    virtual int GetMechanism() const { return 0; }
    virtual const char* GetName() const { return "Unknown"; }
    // Takes the client's data (null when it sent none), appends the server's
    // data to out: 0 authenticated, -2 continue, or a failure code.
    virtual int Step(const CBinStr* in, CBinStr& out);

    const char* GetUserName() const { return userName.data ? userName.data : ""; }

    CAuthenticator* authenticator = nullptr;  // not owned
    int stepCount = 0;
    bool started = false;
    CStr userName;
    CStr password;
    std::unique_ptr<CUser> user;
};

class CAuthenticator {
public:
    CAuthenticator();
    CAuthenticator(const CAuthenticator&) = delete;
    CAuthenticator& operator=(const CAuthenticator&) = delete;
    virtual ~CAuthenticator();

    // Stores the settings and makes the SASL server on the first call (later
    // calls hand it the current mask). -4 when userDB is null, else 0.
    int Init(const char* appName, const char* service, const char* hostName, const char* realm,
             const char* serverName, CUserDB* userDB, CLog* log);
    // Without the SASL library the built-in mechanisms serve every exchange.
    // Takes effect at the next Init.
    void SetUseSASL(bool use) { useSASL_ = use; }

    // Extra users: name to heap-copied password text; the authenticator owns
    // the list and the texts from here on.
    void SetUsers(CNamedList* users);
    void ClearUsers();
    // Adds one extra user (the list is made when missing).
    void AddUser(const char* name, const char* password);

    // Whether extra users are set.
    bool HasUsers() const { return extraUsers_ && extraUsers_->GetCount() > 0; }

    void SetMechanismMask(int mask) { mechanismMask_ = mask; }
    int GetMechanismMask() const { return mechanismMask_; }

    // Appends prefix, the offered mechanisms joined by separator (a blank when
    // empty) and suffix to out; PLAIN and LOGIN are left out with noPlain.
    int AppendMechanisms(CBinStr* out, const char* prefix, const char* separator, const char* suffix,
                         int noPlain);
    // A started mechanism object for the name (owned by the caller), or null.
    CServerMechanism* CreateMechanism(const char* name);

    // The stored password of user (extra users first when useExtraUsers);
    // 0, or -5 when the user does not exist.
    int GetPassword(const char* user, CBinStr& out, int useExtraUsers);
    // 0 when the password is right, -5 for an unknown user, else -6.
    int CheckPassword(const char* user, const char* password);
    void LogSASL(int level, const char* text);

    CUserDB* GetUserDB() const { return userDB_; }
    CLog* GetLog() const { return log_; }
    CSASLServer* GetSASLServer() const { return saslServer_.get(); }
    int GetSASLResult() const { return saslResult_; }
    const char* GetAppName() const { return Text(appName_); }
    const char* GetService() const { return Text(service_); }
    const char* GetHostName() const { return Text(hostName_); }
    const char* GetRealm() const { return Text(realm_); }
    const char* GetServerName() const { return Text(serverName_); }

private:
    static const char* Text(const CStr& text) { return text.data ? text.data : ""; }
    const char* FindExtraPassword(const char* user) const;
    // Looks the user up in the user database and appends its stored password
    // to password when given; 0, or -5 when the user does not exist.
    int FindStoredUser(const char* user, CBinStr* password);

    CUserDB* userDB_ = nullptr;  // not owned
    CLog* log_ = nullptr;        // not owned
    int mechanismMask_ = kAuthMechPlain | kAuthMechCramMD5 | kAuthMechLogin;
    CStr appName_;
    CStr service_;
    CStr hostName_;
    CStr realm_;
    CStr serverName_;
    std::unique_ptr<CNamedList> extraUsers_;
    std::unique_ptr<CSASLServer> saslServer_;
    int saslResult_ = 0;
    bool useSASL_ = true;
};

// The names of the mechanisms in mask that may be offered, in the order
// PLAIN, CRAM-MD5, LOGIN, NTLM, DIGEST-MD5 (PLAIN and LOGIN only without
// noPlain); returns their count.
constexpr int kOfferedMechanismCount = 5;
int OfferedMechanisms(int mask, int noPlain, const char* names[kOfferedMechanismCount]);

// Appends prefix, then each name in the given order followed by separator (a
// blank when empty), cuts out at the last separator and appends suffix.
void AppendMechanismList(CBinStr& out, const char* prefix, const char* const* names, int count,
                         const char* separator, const char* suffix);
