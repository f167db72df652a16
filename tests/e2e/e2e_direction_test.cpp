// The direction a message is archived with comes from who sent it: the
// envelope sender and the session (a user who logged in, a client that may
// relay, or neither), never from the From: header the client wrote. Every
// message a client may send goes through quarn's SMTP server, pipeline and
// archiver; each is found in the archive, and the Archiver's log names its
// direction.
#include "e2e_flow_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// Sends messages in one SMTP session from a client address to quarn's
// port, after STARTTLS and AUTH PLAIN when a user is given ("-": none).
// Each further argument is "sender|recipient|file"; a line "code answer"
// is printed for each message's data.
constexpr char kSessionScript[] = R"PY(
import smtplib, ssl, sys
client, port, user, password = sys.argv[1:5]
session = smtplib.SMTP('127.0.0.1', int(port), local_hostname='client.test', timeout=60,
                       source_address=(client, 0))
if user != '-':
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    session.starttls(context=context)
    session.user, session.password = user, password
    session.auth('PLAIN', session.auth_plain)
for item in sys.argv[5:]:
    sender, recipient, path = item.split('|')
    session.mail(sender)
    session.rcpt(recipient)
    with open(path, 'rb') as f:
        code, answer = session.data(f.read())
    print(code, answer.decode('latin-1'))
session.quit()
)PY";

// The direction the Archiver's log names for a message with subject.
std::string ArchivingLine(const char* direction, const std::string& subject)
{
    return std::string("SMTP: Archiving ") + direction + "email '" + subject + "'";
}

TEST_F(E2EFlow, EveryMessageIsArchivedWithTheDirectionOfItsSenderAndSession)
{
    enum class Kind { kRelayClient, kLoggedIn, kAnonymous };
    struct Session {
        Kind kind;
        const char* client;
        const char* user;  // "-": no AUTH
        const char* password;
    };
    const Session sessions[] = {
        {Kind::kRelayClient, kRelayClient, "-", "-"},
        {Kind::kLoggedIn, kRoamingClient, kRoamingUser, kRoamingPassword},
        {Kind::kAnonymous, kOutsider, "-", "-"},
    };
    const char* const froms[] = {"From: Ann <ann@local.test>\r\n", "From: Zed <zed@far.test>\r\n", ""};
    struct Sending {
        std::string subject;
        const char* direction;  // as the Archiver's log line names it
    };
    std::vector<Sending> sent;
    int number = 0;
    for (const Session& session : sessions) {
        std::vector<std::string> argv = {"python3", "-c", kSessionScript, session.client,
                                         std::to_string(world->smtpPort), session.user, session.password};
        size_t messages = 0;
        for (const char* sender : {"ann@local.test", "zed@far.test"}) {
            for (const char* recipient : {"lou@local.test", "rex@remote.test"}) {
                const bool localSender = std::string(sender).ends_with(kLocalDomain);
                const bool localRecipient = std::string(recipient).ends_with(kLocalDomain);
                // Nobody sends mail out through quarn without logging in or
                // from an address that may relay.
                if (session.kind == Kind::kAnonymous && !localRecipient)
                    continue;
                const char* direction;
                if (localSender || session.kind == Kind::kLoggedIn)
                    direction = localRecipient ? "" : "outbound ";
                else
                    direction = localRecipient ? "inbound " : "outbound ";
                for (const char* from : froms) {
                    const std::string subject = "Directionword Dirnum" + std::to_string(++number);
                    const std::string file = world->folder.Write(
                        "sent/direction" + std::to_string(number) + ".eml",
                        std::string(from) + "To: " + recipient + "\r\nSubject: " + subject + "\r\n\r\nWhich way?\r\n");
                    argv.push_back(std::string(sender) + "|" + recipient + "|" + file);
                    sent.push_back({subject, direction});
                    ++messages;
                }
            }
        }
        const ToolResult run = RunTool(argv, 120000);
        size_t taken = 0;
        for (size_t at = run.output.find("250 Message received: "); at != std::string::npos;
             at = run.output.find("250 Message received: ", at + 1))
            ++taken;
        ASSERT_EQ(taken, messages) << session.client << "\n" << run.output;
    }

    std::vector<ArchivedRow> rows;
    EXPECT_TRUE(WaitUntil(
        [&] {
            rows = world->Query({{"subj", "Directionword"}});
            if (rows.size() < sent.size())
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return rows.size() >= sent.size();
        },
        180000))
        << rows.size() << " of " << sent.size() << " archived";
    // The log writes its lines within a second or so.
    std::string log;
    auto logged = [&](const Sending& s) { return log.find(ArchivingLine(s.direction, s.subject)) != std::string::npos; };
    EXPECT_TRUE(WaitUntil(
        [&] {
            log = world->folder.Read("logs/Archiver.log");
            return std::all_of(sent.begin(), sent.end(), logged);
        },
        60000));
    for (const Sending& s : sent) {
        SCOPED_TRACE(s.subject);
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [&](const ArchivedRow& r) { return r.subject == s.subject; }),
                  1);
        EXPECT_TRUE(logged(s)) << ArchivingLine(s.direction, s.subject);
    }
    if (HasFailure())
        ADD_FAILURE() << world->Logs();
}

}  // namespace
