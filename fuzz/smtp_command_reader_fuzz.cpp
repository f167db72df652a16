// libFuzzer harness for the SMTP server session's command reader: the bytes
// of a client, cut into packets at each 0xFF byte, are fed to one session as
// if they had been received, and the session's machine steps over them as
// the multiplexer would (every reply taken as sent at once). Over-long
// lines, backspaces, pipelined lines, AUTH exchanges with their base64,
// recipients past the limit and the probe guard, and any state the commands
// lead to must hold up; the receive buffer stays
// within three times the command limit plus one packet.
#include "net/auth_user_db.h"
#include "smtp/smtp_server.h"
#include "smtp/smtp_server_connection.h"
#include "smtp/smtp_states.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kCommandLimit = 256;

class CNoUsers : public CUserDB {
public:
    int FindUser(const char*, CUser**, int) override { return kNotFound; }
    int Authenticate(const char*, const char*, CBinStr*, int*) override { return -1; }
};

CSMTPServer& Server()
{
    static CNoUsers users;
    static CSMTPServer* server = [] {
        auto* made = new CSMTPServer(&users, nullptr, nullptr);
        made->authenticator.SetUseSASL(false);
        made->authenticator.SetMechanismMask(kAuthMechPlain | kAuthMechLogin | kAuthMechCramMD5);
        made->authenticator.Init("SMTPServer", "smtp", "fuzz.test", "", "", &users, nullptr);
        made->authenticator.AddUser("relay", "Relay-Pw-9");
        made->settings.secureAuth = 0;
        made->settings.maxCommandLength = kCommandLimit;
        made->settings.maxAuths = 3;
        made->settings.primaryDomain = "local.test";
        made->settings.addressAutoComplete = 1;
        made->settings.maxSendersAction = CSMTPServerSettings::kLimitBlock;
        made->localDomains.Parse("local.test");
        made->recipients.maxRecipients = 3;
        made->recipients.maxRecipientsAction = kRecipientLimitReset;
        made->recipients.probeGuard = {kProbeGuardBlock, 0, 4};
        made->recipients.validity.userRestrictRecipient = 1;
        made->recipients.validity.users = {"bob@local.test", "*@sales.local.test"};
        return made;
    }();
    return *server;
}

// Steps the session until it waits for input (or has ended).
void Settle(CSMTPServerConnection& session)
{
    for (int steps = 0; steps < 16 && session.IsActive(); ++steps) {
        // The reply went out.
        session.send.Empty();
        session.sending = 0;
        const int32_t before = session.GetState();
        session.GetStateMachine()->Step();
        if (session.GetState() == before && session.send.Unsent() == 0)
            return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CSMTPServerConnection session(&Server());
    session.Init();
    session.maxCommandLength = kCommandLimit;
    session.SetState(SMTP_CONNECT);
    Settle(session);
    const char* at = reinterpret_cast<const char*>(data);
    const char* end = at + size;
    while (at < end && session.IsActive()) {
        const char* cut = static_cast<const char*>(std::memchr(at, 0xFF, static_cast<size_t>(end - at)));
        const char* packetEnd = cut ? cut : end;
        if (session.receiving) {
            const int32_t before = session.receive.length;
            session.receive.Append(static_cast<int32_t>(packetEnd - at), at);
            if (session.receive.length - before > 1048576 + kCommandLimit * 3)
                std::abort();
        }
        Settle(session);
        if (session.receive.length > kCommandLimit * 3 + static_cast<int32_t>(packetEnd - at))
            std::abort();
        at = cut ? cut + 1 : end;
    }
    session.Disconnect();
    return 0;
}
