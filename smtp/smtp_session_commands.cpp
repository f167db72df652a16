// The session's opening and plain commands: the greeting, HELO, EHLO,
// HELP and QUIT.
#include "smtp/smtp_command_table.h"
#include "smtp/smtp_server.h"
#include "smtp/smtp_server_connection.h"
#include "smtp/smtp_states.h"

#include <cctype>
#include <cstring>
#include <ctime>
#include <strings.h>

namespace {

const char* TextOf(const CStr& text)
{
    return text.data ? text.data : "";
}

bool IsHeloNameCharacter(unsigned char c)
{
    return std::isalnum(c) || std::strchr(".-[]_", c) != nullptr;
}

}  // namespace

void CSMTPServerConnection::Greet()
{
    const CSMTPServerSettings& settings = server->settings;
    CStr text;
    if (settings.greetSpecial.length > 0) {
        text.Format("220 %s \r\n", TextOf(settings.greetSpecial));
    } else {
        CStr version;
        if (settings.greetWithVersion)
            version.Format(" (%s %s %s)", TextOf(settings.productName), TextOf(settings.version),
                           TextOf(settings.buildText));
        const time_t now = time(nullptr);
        CStr date;
        date.SetDate(now, 1);
        CStr clock;
        clock.SetTime(now, 1);
        text.Format("220 %s ESMTP server%s ready %s %s\r\n", TextOf(settings.greetHost), TextOf(version),
                    TextOf(date), TextOf(clock));
    }
    send.text.Set(text.length, text.data);
    SendReply();
}

bool CSMTPServerConnection::TakeHeloName(const std::string& line, const SMTPCommandEntry& command)
{
    CStr name;
    const size_t skip = std::strlen(command.name);
    if (line.size() > skip)
        name.Set(static_cast<int32_t>(line.size() - skip), line.data() + skip);
    name.Trim();
    heloName.Set(name.length, name.data ? name.data : "");
    for (int32_t i = 0; i < name.length; ++i) {
        if (!IsHeloNameCharacter(static_cast<unsigned char>(name.data[i])))
            return false;
    }
    return true;
}

bool CSMTPServerConnection::ClosedAsBlocked()
{
    const char* address = ClientAddress();
    if (!server->IsBlocked(address))
        return false;
    server->Log(kLogMessage, kLogDebug, "Client %s temporarily blocked", address);
    ResetReceive();
    return true;
}

int CSMTPServerConnection::Helo(const std::string& line)
{
    LogTraffic(true, line.data(), static_cast<int32_t>(line.size()));
    if (ClosedAsBlocked())
        return SMTP_SERVERFINISHED;
    const SMTPCommandEntry& command = SMTPCommands()[0];
    if (!TakeHeloName(line, command)) {
        server->Log(kLogMessage, kLogDebug, "Server %s sent an invalid HELO line (%s)", ClientAddress(),
                    TextOf(heloName));
        return SMTP_SENDBADHELO;
    }
    CStr reply;
    reply.Format(command.reply, server->settings.serverName.c_str());
    Reply(reply.data);
    return SMTP_WAITCOMMAND;
}

int CSMTPServerConnection::Ehlo(const std::string& line)
{
    LogTraffic(true, line.data(), static_cast<int32_t>(line.size()));
    const SMTPCommandEntry& command = SMTPCommands()[1];
    if (!TakeHeloName(line, command))
        return SMTP_SENDBADHELO;
    if (ClosedAsBlocked())
        return SMTP_SERVERFINISHED;
    const CSMTPServerSettings& settings = server->settings;
    CStr reply;
    reply.Format(command.reply, settings.serverName.c_str(), settings.allowAuthentication ? "-" : " ",
                 static_cast<long>(server->MessageSizeLimit()));
    if (settings.allowAuthentication) {
        const bool tls = UnderTLS();
        if (server->OffersStartTLS() && !tls)
            reply.AppendSz("250-STARTTLS\r\n");
        reply.AppendSz("250 AUTH");
        CStr names;
        server->authenticator.AppendMechanisms(&names, " ", " ", "", !tls && settings.secureAuth);
        names.Trim();
        if (names.length > 0) {
            reply.AppendSz(" ");
            reply.Append(names.length, names.data);
        }
        reply.AppendSz("\r\n");
    }
    Reply(reply.data);
    return SMTP_WAITCOMMAND;
}

int CSMTPServerConnection::Help(const SMTPCommandEntry& command, const std::string& line)
{
    LogTraffic(true, line.data(), static_cast<int32_t>(line.size()));
    // The word after the first blank (a blank at the very end of the line
    // closes it), cut at its own first blank.
    std::string rest = line.size() > std::strlen(command.name) ? line.substr(std::strlen(command.name)) : "";
    std::string topic;
    const size_t first = rest.find(' ');
    if (first != std::string::npos) {
        const size_t last = rest.rfind(' ');
        topic = last > first ? rest.substr(first + 1, last - first - 1) : rest.substr(first + 1);
        topic = topic.substr(0, topic.find(' '));
    }
    const CSMTPServerSettings& settings = server->settings;
    if (topic.size() < 2) {
        CStr reply;
        reply.Format(kSMTPGeneralHelp, TextOf(settings.productName), TextOf(settings.productName),
                     TextOf(settings.webAddress));
        Reply(reply.data);
        return SMTP_WAITCOMMAND;
    }
    const SMTPCommandEntry* entry = FindVerb(SMTPCommands(), topic.c_str());
    Reply(entry ? entry->help : kSMTPNoHelp);
    return SMTP_WAITCOMMAND;
}

int CSMTPServerConnection::Quit()
{
    const std::string line = CommandLine();
    LogTraffic(true, line.data(), static_cast<int32_t>(line.size()));
    const CSMTPServerSettings& settings = server->settings;
    CStr reply;
    reply.AppendSz("221 ");
    if (settings.goodbyeSpecial.length > 0) {
        reply.Append(settings.goodbyeSpecial.length, settings.goodbyeSpecial.data);
        reply.AppendSz(" ");
    } else if (settings.greetWithVersion) {
        reply.AppendSz(TextOf(settings.productName));
        reply.AppendSz(" ");
    }
    reply.AppendSz("ESMTP server closing connection\r\n");
    Reply(reply.data);
    return SMTP_SERVERFINISHED;
}
