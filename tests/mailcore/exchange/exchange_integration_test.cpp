// The Exchange integration over a fake Exchange: what the check finds, the
// one backup, integration and restore with their messages, and the two
// administration verbs (also over this platform's unavailable access).
#include "mailcore/exchange/exchange_integration.h"

#include "core/service/admin_result.h"
#include "core/crypto/rsa_key_file.h"
#include "host/admin_reply.h"
#include "mailcore/exchange/exchange_backup.h"
#include "mailcore/exchange/exchange_unavailable.h"
#include "net/http_request.h"
#include "tests/support/core/rsa_string_form.h"
#include "tests/support/host/admin_verb.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// An Exchange server held in memory; failing operations name themselves.
struct FakeExchange {
    // VersionFromSerial looks for "6.5" in this text, while the checks use the number below. A
    // test that changes only the number keeps this text, as the message for an unsupported version
    // shows.
    std::string versionText = "Version 6.5 (Build 7638.2)";
    int32_t version = kExchange2003;
    int32_t smartHostType = 0;
    std::string smartHost;
    std::vector<std::string> bindings = {":25:"};
    std::string fail;              // "version", "smarthost", "bindings", "setsmarthost", "setbindings", "relay"
    bool ignoreSets = false;       // sets succeed but change nothing
    // What DetectInstalledVersion reports; kExchangeUnknown makes that call fail.
    int32_t installed = kExchangeUnknown;
    // Holds version queries, sets and relay changes in the order they came, including those that
    // then fail. Reads of the smart host and the bindings are not noted.
    std::vector<std::string> calls;
};

// Answers from a FakeExchange that the test owns. The integration takes ownership of this object,
// but the test can still change the server's state and look at its calls. The FakeExchange must
// outlive it.
class FakeExchangeAccess : public CExchangeAccess {
public:
    explicit FakeExchangeAccess(FakeExchange& server) : server_(server) {}

    int Load(std::string&) override { return 0; }
    int GetServerVersion(const ExchangeTarget& target, std::string& text, int32_t* version,
                         std::string& error) override
    {
        // Noted before the failure check, so the login that was used can be seen even when the
        // query is refused. With an empty machine name the entry ends in "@".
        server_.calls.push_back("version " + target.account + "/" + target.password + "@" + target.machine);
        if (Fails("version", error))
            return -1;
        text = server_.versionText;
        *version = server_.version;
        return 0;
    }
    int GetSmartHost(const ExchangeTarget&, int32_t, int32_t* type, std::string& host, std::string& error) override
    {
        // On a failure only the error is filled; type and host keep what the caller had in them.
        if (Fails("smarthost", error))
            return -1;
        *type = server_.smartHostType;
        host = server_.smartHost;
        return 0;
    }
    int SetSmartHost(const ExchangeTarget&, int32_t version, const std::string& host, std::string& error) override
    {
        // A set smart host always gets type 2, the type that the check accepts as wanted. The
        // integration's own check after its changes relies on this.
        return Set("smarthost", host, version, error, [&] {
            server_.smartHost = host;
            server_.smartHostType = 2;
        });
    }
    int GetBindings(const ExchangeTarget&, int32_t, std::vector<std::string>& bindings, std::string& error) override
    {
        if (Fails("bindings", error))
            return -1;
        bindings = server_.bindings;
        return 0;
    }
    int SetBindings(const ExchangeTarget&, int32_t version, const std::string& bindings, std::string& error) override
    {
        return Set("bindings", bindings, version, error,
                   [&] { server_.bindings = {bindings + (version < kExchange2007 ? ":" : "")}; });
    }
    int32_t VersionFromSerial(const std::string& text) override
    {
        // Used when only the text of a backup is at hand. Just the 2003 serial is known here, so
        // any other text gives kExchangeUnknown.
        return text.find("6.5") != std::string::npos ? kExchange2003 : kExchangeUnknown;
    }
    int DetectInstalledVersion(int32_t* version, std::string& error) override
    {
        if (server_.installed == kExchangeUnknown) {
            error = "no registry entries";
            return -1;
        }
        *version = server_.installed;
        return 0;
    }
    int SetAnonymousRelay(int32_t version, bool add, const std::string& pattern, std::string& output,
                          std::string& error) override
    {
        server_.calls.push_back("relay v" + std::to_string(version) + (add ? " add " : " remove ") + pattern);
        // The output is filled on success and on failure, and its angle brackets let the verb test
        // see whether the reply is escaped.
        output = "PS> Add-ADPermission <done>";
        // Fails with 1 where the other methods return -1.
        return Fails("relay", error) ? 1 : 0;
    }

private:
    bool Fails(const std::string& what, std::string& error)
    {
        if (server_.fail != what)
            return false;
        // The error is built from the name of the operation, so a test can expect "version
        // refused" without setting up any text.
        error = what + " refused";
        return true;
    }
    // A set of the setting to value: noted in the calls, then failed when
    // the server fails "set" and the setting, else applied unless sets are
    // ignored.
    template <class Apply>
    int Set(const std::string& setting, const std::string& value, int32_t version, std::string& error, Apply apply)
    {
        server_.calls.push_back("set " + setting + " " + value + " v" + std::to_string(version));
        // The prefix keeps writes apart from reads: "bindings" fails GetBindings and "setbindings"
        // fails SetBindings, so a test can refuse one and allow the other.
        if (Fails("set" + setting, error))
            return -1;
        if (!server_.ignoreSets)
            apply();
        return 0;
    }
    // A reference and not a copy, so changes made by the test between two calls take effect at
    // once.
    FakeExchange& server_;
};

class ExchangeIntegration : public ::testing::Test {
protected:
    ExchangeIntegration()
        : integration(std::make_unique<FakeExchangeAccess>(server), folder.Path("exchangesettings.cfg"))
    {
        // Reads the fixture's member at each call, so a test could change the address after
        // construction, and no real network address is looked up.
        integration.localAddress = [this] { return localAddress; };
        target.account = "DOMAIN\\admin";
        target.password = "secret";
    }

    // For tests that care only about the result; the message and the settings found are dropped.
    int Check(const std::string& ip, int32_t port, const std::string& smartHost)
    {
        std::string message;
        CExchangeIntegration::Found found;
        return integration.Check(target, ip, port, smartHost, message, found);
    }

    std::string Backup() const { return folder.Read("exchangesettings.cfg"); }

    // The folder and the server are declared before the integration because its initializer uses
    // both, and members are built in the order of their declaration.
    TempFolder folder;
    FakeExchange server;
    CExchangeIntegration integration;
    ExchangeTarget target;
    std::string localAddress = "192.0.2.10";
};

// Each row describes the server's state and the wishes, then the verdict. A version or bindings
// that can't be read give kExchangeReadFailed, but an unreadable smart host only counts as a
// needed change, and it is not looked at when none is wanted.
TEST_F(ExchangeIntegration, CheckComparesVersionSmartHostAndTheOneBinding)
{
    struct Case {
        const char* name;
        // Numbered as in the kExchange constants: 1 is 2000, 2 is 2003, 3 is 2007, 4 is 2010 and 5
        // is 2013, which is refused like the unknown 0.
        int32_t version;
        // Exactly one binding must be there and must match. The right one beside a second one
        // still needs a change, and so does an empty list.
        std::vector<std::string> bindings;
        // The right host with type 0 still needs a change; with type 2 it is as wanted, and the
        // host is compared without regard to case.
        int32_t type;
        const char* current;
        const char* fail;
        const char* ip;
        // A wanted port of 0 accepts whatever port the server has.
        int32_t port;
        const char* wanted;
        int expected;
    } cases[] = {
        {"version unreadable", 2, {"10.0.0.1:2500:"}, 0, "", "version", "10.0.0.1", 2500, "", kExchangeReadFailed},
        {"2013", 5, {"0.0.0.0:2500"}, 0, "", "", "", 2500, "", kExchangeUnsupported},
        {"unknown", 0, {"0.0.0.0:2500"}, 0, "", "", "", 2500, "", kExchangeUnsupported},
        {"2003 as wanted", 2, {"10.0.0.1:2500:"}, 0, "", "", "10.0.0.1", 2500, "", kExchangeAsWanted},
        {"2003 other port", 2, {"10.0.0.1:2500:"}, 0, "", "", "10.0.0.1", 25, "", kExchangeChangeNeeded},
        {"2003 other ip", 2, {"10.0.0.1:2500:"}, 0, "", "", "10.0.0.2", 2500, "", kExchangeChangeNeeded},
        {"2003 ip prefix", 2, {"10.0.0.11:2500:"}, 0, "", "", "10.0.0.1", 2500, "", kExchangeChangeNeeded},
        {"2000 all addresses", 1, {":2500:"}, 0, "", "", "", 2500, "", kExchangeAsWanted},
        {"two bindings", 2, {"10.0.0.1:2500:", ":25:"}, 0, "", "", "10.0.0.1", 2500, "", kExchangeChangeNeeded},
        {"no bindings", 2, {}, 0, "", "", "10.0.0.1", 2500, "", kExchangeChangeNeeded},
        {"bindings unreadable", 2, {}, 0, "", "bindings", "10.0.0.1", 2500, "", kExchangeReadFailed},
        {"2007 as wanted", 3, {"0.0.0.0:2500"}, 0, "", "", "", 2500, "", kExchangeAsWanted},
        {"2010 any port", 4, {"0.0.0.0:25"}, 0, "", "", "", 0, "", kExchangeAsWanted},
        {"2007 wanted ip", 3, {"0.0.0.0:2500"}, 0, "", "", "10.0.0.1", 2500, "", kExchangeChangeNeeded},
        {"2007 one address", 3, {"10.0.0.1:2500"}, 0, "", "", "", 2500, "", kExchangeChangeNeeded},
        {"2007 no port", 3, {"0.0.0.0"}, 0, "", "", "", 2500, "", kExchangeChangeNeeded},
        {"smart host same", 2, {":2500:"}, 2, "Relay.Example", "", "", 2500, "relay.example", kExchangeAsWanted},
        {"smart host type", 2, {":2500:"}, 0, "relay.example", "", "", 2500, "relay.example", kExchangeChangeNeeded},
        {"smart host other", 2, {":2500:"}, 1, "other.example", "", "", 2500, "relay.example", kExchangeChangeNeeded},
        {"smart host unreadable", 2, {":2500:"}, 1, "relay.example", "smarthost", "", 2500, "relay.example",
         kExchangeChangeNeeded},
        {"smart host not wanted", 2, {":2500:"}, 0, "other.example", "smarthost", "", 2500, "", kExchangeAsWanted},
    };
    for (const Case& c : cases) {
        // The server is shared by all rows, so each row sets every field it depends on and
        // inherits nothing from the one before.
        server.version = c.version;
        server.bindings = c.bindings;
        server.smartHostType = c.type;
        server.smartHost = c.current;
        server.fail = c.fail;
        EXPECT_EQ(Check(c.ip, c.port, c.wanted), c.expected) << c.name;
    }
}

TEST_F(ExchangeIntegration, FirstIntegrationBacksUpOnceAndASecondChangesNothing)
{
    server.smartHost = "old.example";
    server.smartHostType = 1;
    // Two bindings, so that the change is needed and the backup has to join them into one line.
    server.bindings = {":25:", "10.0.0.9:25:"};
    std::string message;
    // The first argument forces the integration; active is still off in this fixture, and without
    // the force nothing would be done.
    ASSERT_EQ(integration.Integrate(true, target, "10.0.0.1", 2500, "relay.example", message), kExchangeOk)
        << message;
    EXPECT_EQ(message, "");
    EXPECT_EQ(server.bindings, std::vector<std::string>{"10.0.0.1:2500:"});
    EXPECT_EQ(server.smartHost, "relay.example");
    CExchangeBackup backup;
    ASSERT_EQ(backup.Read(integration.BackupPath()), kBackupOk);
    EXPECT_EQ(backup.version, server.versionText);
    EXPECT_EQ(backup.smartHostType, 1);
    EXPECT_EQ(backup.smartHost, "old.example");
    // The bindings are joined by a comma with their closing colons kept, the form in which Restore
    // hands them back to SetBindings.
    EXPECT_EQ(backup.bindings, ":25:,10.0.0.9:25:");
    const std::string text = Backup();
    // Compared from the version line on, because the date line before it differs from run to run.
    EXPECT_EQ(text.substr(text.find("\nVersion=")),
              "\nVersion=Version 6.5 (Build 7638.2)\nSmartHostType=1\nSmartHost=old.example\n"
              "Bindings=:25:,10.0.0.9:25:\n");
    EXPECT_EQ(text.rfind("DateUTC=", 0), 0u);

    // As wanted now: nothing is set, the backup stays.
    server.calls.clear();
    EXPECT_EQ(integration.Integrate(true, target, "10.0.0.1", 2500, "relay.example", message), kExchangeOk);
    // Only entries that begin with "set " are forbidden; the check itself still has to ask for the
    // version.
    for (const std::string& call : server.calls)
        EXPECT_EQ(call.rfind("set ", 0), std::string::npos) << call;

    // Other wishes are applied; the first backup is kept.
    EXPECT_EQ(integration.Integrate(true, target, "10.0.0.2", 2525, "", message), kExchangeOk);
    EXPECT_EQ(server.bindings, std::vector<std::string>{"10.0.0.2:2525:"});
    EXPECT_EQ(Backup(), text);
}

TEST_F(ExchangeIntegration, IntegrationFailuresSayWhy)
{
    struct Case {
        const char* name;
        int32_t version;
        const char* fail;
        // The sets report success here but change nothing, so the failure can be noticed only by
        // reading the settings again afterwards.
        bool ignoreSets;
        // The path leads into a folder that does not exist, so the backup can't be written.
        bool unwritableBackup;
        // Compared as a beginning only, since the message about the backup goes on with the path
        // of the file.
        const char* message;
    } cases[] = {
        {"unsupported", 5, "", false, false, "Can only integrate with Exchange 2000-2010 or SBS, your version (Version 6.5 (Build 7638.2))"},
        {"unreadable", 2, "version", false, false, "version refused"},
        {"smart host refused", 2, "setsmarthost", false, false, "setsmarthost refused"},
        {"bindings refused", 2, "setbindings", false, false, "setbindings refused"},
        {"sets without effect", 2, "", true, false, "Changes failed, please refer to the help"},
        {"no backup", 2, "", false, true, "Couldn't backup settings to '"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server and a backup file of its own for each case, so that neither earlier calls
        // nor an earlier backup can change what the next case does.
        FakeExchange fresh;
        fresh.version = c.version;
        fresh.fail = c.fail;
        fresh.ignoreSets = c.ignoreSets;
        CExchangeIntegration local(std::make_unique<FakeExchangeAccess>(fresh),
                                   c.unwritableBackup ? folder.Path("missing/exchangesettings.cfg")
                                                      : folder.Path(std::string(c.name) + ".cfg"));
        std::string message;
        EXPECT_EQ(local.Integrate(true, target, "10.0.0.1", 2500, "relay.example", message), kExchangeFailed);
        EXPECT_EQ(message.substr(0, std::string(c.message).size()), c.message);
        if (c.unwritableBackup) {
            // The single call is the version query: the backup comes before the first set, and
            // when it fails the server is left as it was.
            EXPECT_EQ(fresh.calls.size(), 1u) << "nothing set without a backup";
        }
    }

    // Not forced while the integration is off: nothing is asked.
    std::string message;
    EXPECT_EQ(integration.Integrate(false, target, "10.0.0.1", 2500, "", message), kExchangeFailed);
    EXPECT_TRUE(server.calls.empty());
    EXPECT_FALSE(folder.Exists("exchangesettings.cfg"));
}

TEST_F(ExchangeIntegration, ThisMachineAsSmartHost)
{
    // The empty address stands for a machine whose own address could not be found; the smart host
    // then falls back to "localhost".
    for (const char* address : {"192.0.2.10", ""}) {
        FakeExchange fresh;
        CExchangeIntegration local(std::make_unique<FakeExchangeAccess>(fresh),
                                   folder.Path(std::string("host") + address + ".cfg"));
        local.localAddress = [address] { return std::string(address); };
        // The call below is not forced, so it does its work only because the integration is
        // active.
        local.active = true;
        std::string message;
        EXPECT_EQ(local.Integrate(false, target, "", 2500, kLocalSmartHost, message), kExchangeOk) << message;
        EXPECT_EQ(fresh.smartHost, *address ? address : "localhost");
    }
}

TEST_F(ExchangeIntegration, RestorePutsTheBackupBack)
{
    struct Case {
        const char* name;
        // Lines may end in CR LF or LF, and the case of a key does not matter: "VERSION" and
        // "bindings" are both read.
        const char* file;  // null: no file
        int result;
        // A format in which %s stands for the backup path; it is filled in below, before the
        // comparison.
        const char* message;
        // An empty SmartHost line clears the server's smart host, while a backup without that line
        // leaves it alone. A backup without usable bindings changes nothing at all, not even the
        // smart host that it names.
        const char* smartHost;  // the smart host afterwards
    } cases[] = {
        {"missing", nullptr, kExchangeFailed, "Backup of Exchange settings %s not found", "keep.example"},
        {"empty", "\r\n\n", kExchangeFailed, "Couldn't find settings in %s", "keep.example"},
        {"no bindings", "DateUTC=1\nVersion=Version 6.5\nSmartHost=\n", kExchangeFailed,
         "Couldn't find bindings string in %s", "keep.example"},
        {"empty bindings", "Version=Version 6.5\nbindings=\n", kExchangeFailed, "Couldn't find bindings string in %s",
         "keep.example"},
        {"with smart host", "DateUTC=1\r\nVERSION=Version 6.5\r\nSmartHost=\r\nBindings=:25:,10.0.0.9:25:\r\n",
         kExchangeOk, "", ""},
        {"without smart host", "Version=Version 6.5\nBindings=:25:\n", kExchangeOk, "", "keep.example"},
    };
    // Restore has no parameter for a login, so the fixture's target is placed here beforehand.
    integration.stored = target;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away the file of the case before; otherwise the case without a file would find
        // one. Removing a file that isn't there is no error.
        std::filesystem::remove(integration.BackupPath());
        if (c.file)
            folder.Write("exchangesettings.cfg", c.file);
        server.smartHost = "keep.example";
        server.bindings = {"10.0.0.1:2500:"};
        server.calls.clear();
        std::string message;
        EXPECT_EQ(integration.Restore(true, "exchange01", message), c.result);
        CStr expected;
        expected.Format(c.message, integration.BackupPath().c_str());
        EXPECT_EQ(message, expected.data);
        EXPECT_EQ(server.smartHost, c.smartHost);
        if (c.result == kExchangeOk) {
            // The last call sets the bindings, so the smart host is handled before them. The saved
            // list goes back unsplit, and v2 was worked out from the text "Version 6.5" in the
            // backup.
            EXPECT_EQ(server.calls.back(), std::string("set bindings ") + (c.smartHost[0] ? ":25:" : ":25:,10.0.0.9:25:") +
                                               " v2");
            EXPECT_TRUE(folder.Exists("exchangesettings.cfg")) << "the backup stays";
        }
    }
    std::string message;
    EXPECT_EQ(integration.Restore(false, "exchange01", message), kExchangeOk) << "inactive: nothing to undo";
}

// The verb with the query of an administration request.
int32_t RunVerb(CExchangeIntegration& integration, const char* verb, const std::string& query, std::string& reply)
{
    // A request head with no body; the verb's arguments are all in the query.
    const std::string head = "GET /" + std::string(verb) + query + " HTTP/1.1\r\nHost: x\r\n\r\n";
    CStr raw(static_cast<int32_t>(head.size()), head.data());
    CHTTPRequest request;
    request.Set(0, "127.0.0.1", static_cast<int32_t>(head.size()), &raw, nullptr);
    CAdminReply answer;
    const int32_t result = RunSourceVerb(integration, verb, &request, &answer);
    // An answer without text has a null pointer, from which a std::string must not be built.
    reply = answer.text.data ? std::string(answer.text.data, answer.text.length) : "";
    return result;
}

TEST_F(ExchangeIntegration, AdministrationVerbs)
{
    std::string reply;
    // The slash in the account becomes a backslash, and p%26ss is decoded to p&ss only after the
    // query has been split, so its ampersand does not end the argument. The verb is given in lower
    // case here and in capitals below.
    EXPECT_EQ(RunVerb(integration, "exchangeintegrate",
                      "?admin=DOMAIN/admin&adminpass=p%26ss&exchangeip=10.0.0.1&exchangeport=2500&instance=2", reply),
              kAdminSuccess);
    EXPECT_EQ(reply, "Success");
    EXPECT_EQ(server.calls.front(), "version DOMAIN\\admin/p&ss@");
    EXPECT_EQ(server.bindings, std::vector<std::string>{"10.0.0.1:2500:"});

    // A password in the cipher's text form is decrypted first.
    const std::string keyFile = folder.Path("rsa_key.der");
    ASSERT_EQ(EnsureRSAKeyFile(keyFile.c_str()), 0);
    SetRSAKeyFile(keyFile.c_str());
    server.calls.clear();
    // The cipher's text form is encoded for the query, so that none of its characters are taken
    // for query syntax.
    EXPECT_EQ(RunVerb(integration, "EXCHANGEINTEGRATE",
                      "?admin=DOMAIN/admin&adminpass=" + QueryEncoded(RSAStringForm(keyFile.c_str(), "s3cret&pw")),
                      reply),
              kAdminSuccess);
    SetRSAKeyFile(nullptr);
    // Fatal, because front() on an empty list would be undefined.
    ASSERT_FALSE(server.calls.empty());
    EXPECT_EQ(server.calls.front(), "version DOMAIN\\admin/s3cret&pw@");

    server.fail = "version";
    EXPECT_EQ(RunVerb(integration, "EXCHANGEINTEGRATE", "?exchangeip=10.0.0.3", reply), kExchangeFailed);
    EXPECT_EQ(reply, "version refused");

    // The server still fails "version", which does not disturb the next verb: it uses the detected
    // version and never asks the server for its own.
    server.calls.clear();
    EXPECT_EQ(RunVerb(integration, "ExchangeAllowAnon", "", reply), kAdminSuccess);
    EXPECT_EQ(reply, "<result>Success</result>");
    EXPECT_EQ(server.calls, std::vector<std::string>{"relay v3 add *Default*"}) << "2007 when none is detected";
    server.installed = kExchange2010;
    server.fail = "relay";
    // The verb reports success although the relay change was refused; the failure appears only in
    // the result text, as the escaped output, a colon and the error.
    EXPECT_EQ(RunVerb(integration, "EXCHANGEALLOWANON", "", reply), kAdminSuccess);
    EXPECT_EQ(reply, "<result>PS&gt; Add-ADPermission &lt;done&gt;:relay refused</result>");
    EXPECT_EQ(server.calls.back(), "relay v4 add *Default*");

    EXPECT_EQ(RunVerb(integration, "EXCHANGEOTHER", "", reply), kAdminNotHandled);

    // This platform has no Exchange.
    CExchangeIntegration here(std::make_unique<CUnavailableExchangeAccess>(), folder.Path("here.cfg"));
    EXPECT_EQ(RunVerb(here, "EXCHANGEINTEGRATE", "?exchangeport=2500", reply), kExchangeFailed);
    EXPECT_EQ(reply, kExchangeNotAvailable);
    EXPECT_EQ(RunVerb(here, "EXCHANGEALLOWANON", "", reply), kAdminSuccess);
    // Nothing stands before the colon because this access gives no output.
    EXPECT_EQ(reply, std::string("<result>:") + kExchangeNotAvailable + "</result>");
    std::string message;
    // While inactive, an unforced Restore succeeds without doing anything; made active, it has to
    // try and so reports the failure.
    here.active = true;
    EXPECT_EQ(here.Restore(false, "", message), kExchangeFailed);
    EXPECT_FALSE(folder.Exists("here.cfg"));
}

}  // namespace
