// IMAP accounts of the real quarn's POP3 Reader against Dovecot, one account
// on each kind of port (no TLS, STARTTLS, implicit TLS): every message of
// the mailboxes reaches the mail store exactly once, and a restarted quarn,
// which checks the accounts again at once, fetches none of them again.
#include "quarn_admin_fixture.h"
#include "tests/support/net/dovecot_server.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace {

// Applies to each account, so the three accounts below give 300 messages, numbered 0 to 99 per
// user.
constexpr int kMessagesPerAccount = 100;

// The user name also supplies the mail address, the account name, the password "pw-" + user and
// the start of each subject. implicitTLS is false for both the clear and the STARTTLS account;
// only the server address and port tell those two apart.
struct IMAPReaderAccount {
    const char* user;
    const char* server;
    int port;
    bool implicitTLS;
};

class QuarnIMAPAccounts : public QuarnAdmin {
protected:
    // How often each subject is found in the message files of the mail
    // store's folders (received, in, processing, queued, sent, ...).
    std::map<std::string, int> StoredSubjects()
    {
        std::map<std::string, int> subjects;
        for (const auto& top : std::filesystem::directory_iterator(folder)) {
            // rfind with position 0 is a prefix test: only top-level folders whose names begin
            // with "email" are searched, each with its subfolders.
            if (!top.is_directory() || top.path().filename().string().rfind("email", 0) != 0)
                continue;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(top.path())) {
                if (!entry.is_regular_file())
                    continue;
                const std::string text = ReadFile(entry.path().string());
                const size_t at = text.find("Subject: ");
                if (at == std::string::npos)
                    continue;
                // The 9 is the length of "Subject: ". With "Subject: alice 7" found at 50, the
                // line ends at 66 and 66 - 50 - 9 = 7 characters remain, "alice 7". Without a line
                // end, substr stops at the end of the text.
                ++subjects[text.substr(at + 9, text.find_first_of("\r\n", at) - at - 9)];
            }
        }
        return subjects;
    }

    // The sessions of user that Dovecot saw end with a LOGOUT.
    static int LoggedOut(const DovecotServer& dovecot, const std::string& user)
    {
        const std::string log = dovecot.Log();
        // The closing parenthesis keeps a user whose name merely begins with this one from
        // matching.
        const std::string mark = "imap(" + user + ")";
        int count = 0;
        for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
            const size_t end = log.find('\n', at);
            if (log.substr(at, end - at).find("Disconnected: Logged out") != std::string::npos)
                ++count;
        }
        // The count covers the whole log, so it is cumulative; a caller interested in new sessions
        // has to compare it with an earlier count.
        return count;
    }
};

TEST_F(QuarnIMAPAccounts, EveryMessageIsStoredOnceOnEachKindOfPortAndNoneAgainAfterARestart)
{
    DovecotServer::Options options;
    options.pop3 = false;
    options.imap = true;
    options.imapImplicitTLS = true;
    options.imapWithoutTLS = true;
    if (!DovecotServer::Available(options))
        GTEST_SKIP() << "dovecot's IMAP server is not installed";
    TempFolder serverFolder;
    DovecotServer dovecot;
    std::string error;
    ASSERT_TRUE(dovecot.Start(serverFolder.Path(), {{"alice", "pw-alice"}, {"bob", "pw-bob"}, {"carol", "pw-carol"}},
                              options, error))
        << error;
    const IMAPReaderAccount accounts[] = {
        {"alice", "127.0.0.2", dovecot.imapClearPort, false},  // offered no STARTTLS
        {"bob", "127.0.0.1", dovecot.imapPort, false},         // STARTTLS
        {"carol", "127.0.0.1", dovecot.imapsPort, true},
    };
    // The loop below appends the account lines to this text, so [POP3Reader] has to stay the last
    // section. Connections=0 keeps the relay from delivering, so stored messages stay to be
    // counted.
    std::string configuration = "TLSCAFile=" + dovecot.CertificateFile() +
                                "\n[SMTPServer]\nDomains=local.test\n[SMTPSender]\nConnections=0\n"
                                "[POP3Reader]\nSSLVerifyPeer=1\n";
    int record = 0;
    for (const IMAPReaderAccount& account : accounts) {
        const std::string user = account.user;
        dovecot.FillInbox(user, kMessagesPerAccount, [&](int i) {
            return "From: ann@remote.test\r\nTo: " + user + "@local.test\r\nSubject: " + user + " " +
                   std::to_string(i) + "\r\n\r\nbody " + std::to_string(i) + "\r\n";
        });
        // Accounts are numbered from 0, giving keys such as POP3AccountEnable0.
        const std::string n = std::to_string(record++);
        // Checked again as soon as a check ends: a message fetched twice
        // would show.
        configuration += "POP3AccountEnable" + n + "=1\nPOP3AccountEmail" + n + "=" + user +
                         "@local.test\nPOP3AccountProt" + n + "=IMAP\nPOP3AccountServer" + n + "=" + account.server +
                         "\nPOP3AccountPort" + n + "=" + std::to_string(account.port) + "\nPOP3AccountSSL" + n + "=" +
                         (account.implicitTLS ? "1" : "0") + "\nPOP3AccountName" + n + "=" + user +
                         "\nPOP3AccountPassword" + n + "=pw-" + user + "\nPOP3AccountStartupMode" + n +
                         "=all\nPOP3AccountSchedule" + n + "=0\n";
    }
    const size_t total = std::size(accounts) * kMessagesPerAccount;
    // Returns one line per fault, so an empty string means success and a failed expectation names
    // the messages concerned.
    auto storedOnce = [&] {
        const std::map<std::string, int> subjects = StoredSubjects();
        std::string faults;
        for (const IMAPReaderAccount& account : accounts)
            for (int i = 0; i < kMessagesPerAccount; ++i) {
                const std::string subject = std::string(account.user) + " " + std::to_string(i);
                const auto found = subjects.find(subject);
                const int count = found == subjects.end() ? 0 : found->second;
                if (count != 1)
                    faults += subject + " stored " + std::to_string(count) + " times\n";
            }
        // Catches subjects outside the expected set: one stray subject gives 301 although each
        // expected one is stored once.
        if (subjects.size() != total)
            faults += std::to_string(subjects.size()) + " subjects stored\n";
        return faults;
    };

    Start(configuration);
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const IMAPReaderAccount& account : accounts)
                if (LoggedOut(dovecot, account.user) < 1)
                    return false;
            // This counts distinct subjects, so duplicates neither satisfy nor fail the wait;
            // storedOnce judges them afterwards.
            return StoredSubjects().size() >= total;
        },
        120000))
        << dovecot.Log() << ReadFile("logs/POP3 Reader.log");
    // The count is taken after the stop because a running quarn moves messages between folders
    // during a scan.
    ASSERT_EQ(Stop(), 0);
    EXPECT_EQ(storedOnce(), "");
    // The mail must still be on the server, or the second run would have nothing to fetch again
    // and would prove nothing.
    for (const IMAPReaderAccount& account : accounts)
        EXPECT_EQ(dovecot.CountMessages(account.user), static_cast<size_t>(kMessagesPerAccount))
            << account.user << " keeps its mail";

    // Started again: each account is checked at once, and fetches nothing.
    std::map<std::string, int> sessions;
    // The first run may have checked an account several times, so the baseline can exceed 1.
    for (const IMAPReaderAccount& account : accounts)
        sessions[account.user] = LoggedOut(dovecot, account.user);
    ReadyForStart();
    // The same configuration keeps each account's number and name across the restart.
    Start(configuration);
    EXPECT_TRUE(WaitUntil(
        [&] {
            for (const IMAPReaderAccount& account : accounts)
                if (LoggedOut(dovecot, account.user) <= sessions[account.user])
                    return false;
            return true;
        },
        120000))
        << dovecot.Log() << ReadFile("logs/POP3 Reader.log");
    ASSERT_EQ(Stop(), 0);
    // The files of the first run are still counted, so a message fetched again would show as
    // stored 2 times.
    EXPECT_EQ(storedOnce(), "");
}

}  // namespace
