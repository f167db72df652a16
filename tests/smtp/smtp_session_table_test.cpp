// The SMTP session's transitions: the table's, by outcome; and walked
// whole through a session: from each point of a dialogue (greeted, after
// HELO, after MAIL, after RCPT, inside an AUTH exchange), each command of
// the table and an unknown one; per pair, the class of the reply (its
// first digit, "-" for none) and the state the session then waits in. A session of a server in the test process is fed
// its lines directly, as the fuzz harness of the command reader does.
#include "net/auth_user_db.h"
#include "smtp/smtp_command_table.h"
#include "smtp/smtp_server.h"
#include "smtp/smtp_server_connection.h"
#include "smtp/smtp_states.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class CTableUsers : public CUserDB {
public:
    int FindUser(const char*, CUser**, int) override { return kNotFound; }
    int Authenticate(const char*, const char*, CBinStr*, int*) override { return -1; }
};

// Drives sessions by hand in place of a network loop: Feed puts a line into the receive buffer,
// Settle runs the state machine and takes what it sends, and ClassOf and NameOf turn the outcome
// into text that can be compared.
class SMTPSessionTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server gets no Configure call and no listening port. What the sessions need of it is
        // set here member by member, afresh for each test.
        server = std::make_unique<CSMTPServer>(&users, nullptr, nullptr);
        server->authenticator.SetUseSASL(false);
        // These are the two mechanisms the walk uses: AUTH PLAIN with its response on the same
        // line, and AUTH LOGIN, which leaves the session in the middle of an exchange.
        server->authenticator.SetMechanismMask(kAuthMechPlain | kAuthMechLogin);
        server->authenticator.Init("SMTPServer", "smtp", "table.test", "", "", &users, nullptr);
        server->authenticator.AddUser("relay", "Relay-Pw-9");
        server->settings.secureAuth = 0;
        server->settings.primaryDomain = "local.test";
        server->localDomains.Parse("local.test");
    }

    // Steps session until it waits for input or has ended; the replies sent
    // meanwhile.
    static std::string Settle(CSMTPServerConnection& session)
    {
        std::string replies;
        // The bound of 16 steps keeps a session that goes on changing state from hanging the test.
        // An ended session leaves the loop through IsActive.
        for (int steps = 0; steps < 16 && session.IsActive(); ++steps) {
            const int32_t before = session.GetState();
            session.GetStateMachine()->Step();
            const bool sent = session.send.text.length > 0;
            if (sent)
                replies.append(session.send.text.data, static_cast<size_t>(session.send.text.length));
            // Emptying the buffer and clearing the flag stand in for a socket that has written
            // everything. Text left in the buffer would be appended to replies again after the
            // next step.
            session.send.Empty();
            session.sending = 0;
            // Only a step that neither sent anything nor changed the state means that the session
            // waits for input. A reply sent without a change of state may still have work behind
            // it, so the loop goes on.
            if (!sent && session.GetState() == before)
                break;
        }
        return replies;
    }

    // Feeds each line (CR LF added) to session in turn; the replies to the last.
    static std::string Feed(CSMTPServerConnection& session, const std::vector<std::string>& lines)
    {
        // Overwritten on each round, so the replies to the lines that merely lead up to a point
        // are dropped. With no lines at all, as at the greeted point, nothing is stepped and the
        // result is empty.
        std::string replies;
        for (const std::string& line : lines) {
            session.receive.AppendSz((line + "\r\n").c_str());
            // No socket is there to report that data has come, so the flag is set by hand after
            // each line. Each line is settled before the next is added, so the session never sees
            // two at once.
            session.receiving = 1;
            replies = Settle(session);
        }
        return replies;
    }

    // The name of a state or command id.
    static std::string NameOf(int32_t id)
    {
        // States are searched before commands, so an id found in both tables gets its state name.
        // An id in neither comes back as its number, which then shows up in the compared text.
        for (const SMTPStateEntry& entry : SMTPStates()) {
            if (entry.id == id)
                return entry.name;
        }
        for (const SMTPCommandEntry& entry : SMTPCommands()) {
            if (entry.id == id)
                return entry.name;
        }
        return std::to_string(id);
    }

    // The class of the last reply line of replies, "-" for none.
    static std::string ClassOf(const std::string& replies)
    {
        // Besides marking a missing reply, this guard keeps the subtraction below from wrapping
        // around.
        if (replies.size() < 3)
            return "-";
        // The search starts three characters from the end so that it misses the CR LF closing the
        // last line. For "250-a\r\n250 b\r\n" (14 characters) it starts at 11, passes over the
        // pair at 12 and finds the one at 5; start becomes 7 and the class is "2". A reply of one
        // line has no earlier pair and starts at 0.
        size_t start = replies.rfind("\r\n", replies.size() - 3);
        start = start == std::string::npos ? 0 : start + 2;
        return replies.substr(start, 1);
    }

    // Declared before the server, which is given its address, so that it is destroyed after the
    // server.
    CTableUsers users;
    std::unique_ptr<CSMTPServer> server;
};

// Walks 5 points times 20 commands, each pair on a session of its own so that no command affects
// the next, and gathers one line per pair. The whole text is compared once, so a changed
// transition shows as a changed line.
TEST_F(SMTPSessionTable, EachCommandFromEachPointOfTheDialogue)
{
    // Each point is reached by the lines that lead to it, and greeted needs none. The expected
    // text shows that MAIL FROM is accepted there already, without HELO.
    const std::vector<std::pair<const char*, std::vector<std::string>>> points = {
        {"greeted", {}},
        {"helo", {"HELO client.test"}},
        {"mail", {"EHLO client.test", "MAIL FROM:<bob@remote.test>"}},
        {"rcpt", {"EHLO client.test", "MAIL FROM:<bob@remote.test>", "RCPT TO:<postmaster@local.test>"}},
        {"auth", {"EHLO client.test", "AUTH LOGIN"}},
    };
    // Several commands come in a well-formed and a broken form, such as MAIL with and without
    // FROM:. Outside AUTH the broken form must get a 5 and leave the session waiting for the next
    // command.
    const std::vector<std::string> commands = {
        "HELO client.test", "EHLO client.test", "HELO bad/name", "AUTH PLAIN AHJlbGF5AFJlbGF5LVB3LTk=",
        "AUTH", "MAIL FROM:<ann@remote.test>", "MAIL <ann@remote.test>", "RCPT TO:<postmaster@local.test>",
        "RCPT <postmaster@local.test>", "DATA", "RSET", "VRFY <postmaster@local.test>", "NOOP", "HELP",
        "HELP MAIL", "QUIT", "EXPN list", "SIZE", "STARTTLS", "XYZZY",
    };
    std::string walked;
    for (const auto& [point, lines] : points) {
        for (const std::string& command : commands) {
            CSMTPServerConnection session(server.get());
            session.Init();
            session.SetState(SMTP_CONNECT);
            // Runs the greeting out before any line is fed, so that it cannot be counted among the
            // replies to the first command.
            Settle(session);
            Feed(session, lines);
            const std::string replies = Feed(session, {command});
            // The state is read after Feed has settled the session, so it is the one in which the
            // session waits for more input or has ended, not one it merely passed through.
            walked += std::string(point) + " | " + command + " | " + ClassOf(replies) + " " +
                      NameOf(session.GetState()) + "\n";
            session.Disconnect();
        }
    }
    // Inside an AUTH exchange every line is the client's response.
    const char* expected = R"(greeted | HELO client.test | 2 SMTP_WAITCOMMAND
greeted | EHLO client.test | 2 SMTP_WAITCOMMAND
greeted | HELO bad/name | 5 SMTP_WAITCOMMAND
greeted | AUTH PLAIN AHJlbGF5AFJlbGF5LVB3LTk= | 2 SMTP_WAITCOMMAND
greeted | AUTH | 5 SMTP_WAITCOMMAND
greeted | MAIL FROM:<ann@remote.test> | 2 SMTP_WAITCOMMAND
greeted | MAIL <ann@remote.test> | 5 SMTP_WAITCOMMAND
greeted | RCPT TO:<postmaster@local.test> | 5 SMTP_WAITCOMMAND
greeted | RCPT <postmaster@local.test> | 5 SMTP_WAITCOMMAND
greeted | DATA | 5 SMTP_WAITCOMMAND
greeted | RSET | 2 SMTP_WAITCOMMAND
greeted | VRFY <postmaster@local.test> | 2 SMTP_WAITCOMMAND
greeted | NOOP | 2 SMTP_WAITCOMMAND
greeted | HELP | 2 SMTP_WAITCOMMAND
greeted | HELP MAIL | 2 SMTP_WAITCOMMAND
greeted | QUIT | 2 SMTP_SERVERFINISHED
greeted | EXPN list | 5 SMTP_WAITCOMMAND
greeted | SIZE | 5 SMTP_WAITCOMMAND
greeted | STARTTLS | 5 SMTP_WAITCOMMAND
greeted | XYZZY | 5 SMTP_WAITCOMMAND
helo | HELO client.test | 2 SMTP_WAITCOMMAND
helo | EHLO client.test | 2 SMTP_WAITCOMMAND
helo | HELO bad/name | 5 SMTP_WAITCOMMAND
helo | AUTH PLAIN AHJlbGF5AFJlbGF5LVB3LTk= | 2 SMTP_WAITCOMMAND
helo | AUTH | 5 SMTP_WAITCOMMAND
helo | MAIL FROM:<ann@remote.test> | 2 SMTP_WAITCOMMAND
helo | MAIL <ann@remote.test> | 5 SMTP_WAITCOMMAND
helo | RCPT TO:<postmaster@local.test> | 5 SMTP_WAITCOMMAND
helo | RCPT <postmaster@local.test> | 5 SMTP_WAITCOMMAND
helo | DATA | 5 SMTP_WAITCOMMAND
helo | RSET | 2 SMTP_WAITCOMMAND
helo | VRFY <postmaster@local.test> | 2 SMTP_WAITCOMMAND
helo | NOOP | 2 SMTP_WAITCOMMAND
helo | HELP | 2 SMTP_WAITCOMMAND
helo | HELP MAIL | 2 SMTP_WAITCOMMAND
helo | QUIT | 2 SMTP_SERVERFINISHED
helo | EXPN list | 5 SMTP_WAITCOMMAND
helo | SIZE | 5 SMTP_WAITCOMMAND
helo | STARTTLS | 5 SMTP_WAITCOMMAND
helo | XYZZY | 5 SMTP_WAITCOMMAND
mail | HELO client.test | 2 SMTP_WAITCOMMAND
mail | EHLO client.test | 2 SMTP_WAITCOMMAND
mail | HELO bad/name | 5 SMTP_WAITCOMMAND
mail | AUTH PLAIN AHJlbGF5AFJlbGF5LVB3LTk= | 5 SMTP_WAITCOMMAND
mail | AUTH | 5 SMTP_WAITCOMMAND
mail | MAIL FROM:<ann@remote.test> | 5 SMTP_WAITCOMMAND
mail | MAIL <ann@remote.test> | 5 SMTP_WAITCOMMAND
mail | RCPT TO:<postmaster@local.test> | 2 SMTP_WAITCOMMAND
mail | RCPT <postmaster@local.test> | 5 SMTP_WAITCOMMAND
mail | DATA | 5 SMTP_WAITCOMMAND
mail | RSET | 2 SMTP_WAITCOMMAND
mail | VRFY <postmaster@local.test> | 2 SMTP_WAITCOMMAND
mail | NOOP | 2 SMTP_WAITCOMMAND
mail | HELP | 2 SMTP_WAITCOMMAND
mail | HELP MAIL | 2 SMTP_WAITCOMMAND
mail | QUIT | 2 SMTP_SERVERFINISHED
mail | EXPN list | 5 SMTP_WAITCOMMAND
mail | SIZE | 5 SMTP_WAITCOMMAND
mail | STARTTLS | 5 SMTP_WAITCOMMAND
mail | XYZZY | 5 SMTP_WAITCOMMAND
rcpt | HELO client.test | 2 SMTP_WAITCOMMAND
rcpt | EHLO client.test | 2 SMTP_WAITCOMMAND
rcpt | HELO bad/name | 5 SMTP_WAITCOMMAND
rcpt | AUTH PLAIN AHJlbGF5AFJlbGF5LVB3LTk= | 5 SMTP_WAITCOMMAND
rcpt | AUTH | 5 SMTP_WAITCOMMAND
rcpt | MAIL FROM:<ann@remote.test> | 5 SMTP_WAITCOMMAND
rcpt | MAIL <ann@remote.test> | 5 SMTP_WAITCOMMAND
rcpt | RCPT TO:<postmaster@local.test> | 2 SMTP_WAITCOMMAND
rcpt | RCPT <postmaster@local.test> | 5 SMTP_WAITCOMMAND
rcpt | DATA | 3 SMTP_DATACOMMAND
rcpt | RSET | 2 SMTP_WAITCOMMAND
rcpt | VRFY <postmaster@local.test> | 2 SMTP_WAITCOMMAND
rcpt | NOOP | 2 SMTP_WAITCOMMAND
rcpt | HELP | 2 SMTP_WAITCOMMAND
rcpt | HELP MAIL | 2 SMTP_WAITCOMMAND
rcpt | QUIT | 2 SMTP_SERVERFINISHED
rcpt | EXPN list | 5 SMTP_WAITCOMMAND
rcpt | SIZE | 5 SMTP_WAITCOMMAND
rcpt | STARTTLS | 5 SMTP_WAITCOMMAND
rcpt | XYZZY | 5 SMTP_WAITCOMMAND
auth | HELO client.test | 3 SMTP_AUTHSTEP
auth | EHLO client.test | 3 SMTP_AUTHSTEP
auth | HELO bad/name | 3 SMTP_AUTHSTEP
auth | AUTH PLAIN AHJlbGF5AFJlbGF5LVB3LTk= | 3 SMTP_AUTHSTEP
auth | AUTH | 3 SMTP_AUTHSTEP
auth | MAIL FROM:<ann@remote.test> | 3 SMTP_AUTHSTEP
auth | MAIL <ann@remote.test> | 3 SMTP_AUTHSTEP
auth | RCPT TO:<postmaster@local.test> | 3 SMTP_AUTHSTEP
auth | RCPT <postmaster@local.test> | 3 SMTP_AUTHSTEP
auth | DATA | 3 SMTP_AUTHSTEP
auth | RSET | 3 SMTP_AUTHSTEP
auth | VRFY <postmaster@local.test> | 3 SMTP_AUTHSTEP
auth | NOOP | 3 SMTP_AUTHSTEP
auth | HELP | 3 SMTP_AUTHSTEP
auth | HELP MAIL | 3 SMTP_AUTHSTEP
auth | QUIT | 3 SMTP_AUTHSTEP
auth | EXPN list | 3 SMTP_AUTHSTEP
auth | SIZE | 3 SMTP_AUTHSTEP
auth | STARTTLS | 3 SMTP_AUTHSTEP
auth | XYZZY | 3 SMTP_AUTHSTEP
)";
    // Outside the auth point only DATA after an accepted RCPT gets a 3, and it leaves the session
    // in SMTP_DATACOMMAND. With a transaction open, AUTH and a second MAIL get a 5, while HELO and
    // EHLO are still accepted.
    EXPECT_EQ(walked, expected);
}

// Compares SMTPNextState with the tables' own columns, so an edited column changes both sides and
// passes the loops. The literal pairs at the end and the walk above are what hold particular
// transitions in place.
TEST(SMTPTransitions, EachOutcomeLeadsWhereTheTableSays)
{
    // Ok and Error follow each entry's own columns.
    for (const SMTPStateEntry& entry : SMTPStates()) {
        EXPECT_EQ(SMTPNextState(entry.id, SMTPOutcome::Ok), entry.next) << entry.name;
        EXPECT_EQ(SMTPNextState(entry.id, SMTPOutcome::Error), entry.errorNext) << entry.name;
    }
    for (const SMTPCommandEntry& entry : SMTPCommands()) {
        EXPECT_EQ(SMTPNextState(entry.id, SMTPOutcome::Ok), entry.next) << entry.name;
        EXPECT_EQ(SMTPNextState(entry.id, SMTPOutcome::Error), entry.errorNext) << entry.name;
        // These three outcomes do not depend on a row's columns: for each command, Stay keeps the
        // state, Answered goes back to waiting for a command and Close ends the session.
        EXPECT_EQ(SMTPNextState(entry.id, SMTPOutcome::Stay), entry.id) << entry.name;
        EXPECT_EQ(SMTPNextState(entry.id, SMTPOutcome::Answered), SMTP_WAITCOMMAND) << entry.name;
        EXPECT_EQ(SMTPNextState(entry.id, SMTPOutcome::Close), SMTP_SERVERFINISHED) << entry.name;
    }
    // The named outcomes only where a transition says; elsewhere the
    // session ends.
    EXPECT_EQ(SMTPNextState(SMTP_MAIL, SMTPOutcome::Check), SMTP_MAILFROMCHECK);
    EXPECT_EQ(SMTPNextState(SMTP_MAILFROMCHECK, SMTPOutcome::Ok), SMTP_MAILFROMACCEPT);
    EXPECT_EQ(SMTPNextState(SMTP_RCPT, SMTPOutcome::Unknown), SMTP_SENDCOMMANDUNKNOWN);
    EXPECT_EQ(SMTPNextState(SMTP_STARTTLSCOMMAND, SMTPOutcome::Ok), SMTP_STARTTLS);
    // A message has two ways out of SMTP_DATACOMMAND, straight to processing or through the key
    // check first. The handoff after the check must reach the same processing state.
    EXPECT_EQ(SMTPNextState(SMTP_DATACOMMAND, SMTPOutcome::Verify), SMTP_SENDERID_CHECKKEY);
    EXPECT_EQ(SMTPNextState(SMTP_DATACOMMAND, SMTPOutcome::HandOff), SMTP_PROCESS_DATA);
    EXPECT_EQ(SMTPNextState(SMTP_SENDERID_CHECKKEY, SMTPOutcome::HandOff), SMTP_PROCESS_DATA);
    EXPECT_EQ(SMTPNextState(SMTP_HELO, SMTPOutcome::Check), SMTP_SERVERFINISHED);
    EXPECT_EQ(SMTPNextState(SMTP_NOOP, SMTPOutcome::Unknown), SMTP_SERVERFINISHED);
    // An id that is in neither table ends the session even when the outcome is Ok.
    EXPECT_EQ(SMTPNextState(12345, SMTPOutcome::Ok), SMTP_SERVERFINISHED);
}

}  // namespace
