// The session's opening and plain commands: the greeting, HELO, EHLO,
// HELP and QUIT.
#include "smtp/smtp_command_line.h"
#include "smtp/smtp_server.h"
#include "smtp/smtp_server_connection.h"
#include "smtp/smtp_states.h"
#include "foundation/time/date_text.h"

#include <ctime>

namespace {

// Gives %s and AppendSz an empty text where the CStr holds no data, as a null pointer for %s is
// undefined. The pointer belongs to the text and must not outlive it.
const char* TextOf(const CStr& text)
{
    return text.data ? text.data : "";
}

}  // namespace

void CSMTPServerConnection::Greet()
{
    const CSMTPServerSettings& settings = server->settings;
    CStr text;
    if (settings.greetSpecial.length > 0) {
        // The configured greeting goes in as an argument, not as the format, so a percent sign in
        // it is sent as it stands.
        text.Format("220 %s \r\n", TextOf(settings.greetSpecial));
    } else {
        CStr version;
        if (settings.greetWithVersion)
            version.Format(" (%s %s %s)", TextOf(settings.productName), TextOf(settings.version),
                           TextOf(settings.buildText));
        // One clock reading serves both date and time; two readings could straddle midnight and
        // disagree.
        const time_t now = time(nullptr);
        CStr date;
        SetDate(date, now, 1);
        CStr clock;
        SetTime(clock, now, 1);
        text.Format("220 %s ESMTP server%s ready %s %s\r\n", TextOf(settings.greetHost), TextOf(version),
                    TextOf(date), TextOf(clock));
    }
    send.text.Set(text.length, text.data);
    SendReply();
}

// On true the caller must return Close. No reply is sent here, and the input received so far is
// dropped, so commands the client sent ahead are not run.
bool CSMTPServerConnection::ClosedAsBlocked()
{
    const char* address = ClientAddress();
    if (!server->IsBlocked(address))
        return false;
    server->Log(kLogMessage, kLogDebug, "Client %s temporarily blocked", address);
    ResetReceive();
    return true;
}

SMTPOutcome CSMTPServerConnection::Helo(const SMTPCommandLine& line, bool nameValid)
{
    LogTraffic(true, line.text.data(), static_cast<int32_t>(line.text.size()));
    if (ClosedAsBlocked())
        return SMTPOutcome::Close;
    const SMTPCommandEntry& command = *line.command;
    // Stored before the validity test because the log line for an invalid name prints it.
    heloName.Set(static_cast<int32_t>(line.word.size()), line.word.c_str());
    if (!nameValid) {
        server->Log(kLogMessage, kLogDebug, "Server %s sent an invalid HELO line (%s)", ClientAddress(),
                    TextOf(heloName));
        return SMTPOutcome::Error;
    }
    CStr reply;
    reply.Format(command.reply, server->settings.serverName.c_str());
    Reply(reply.data);
    return SMTPOutcome::Answered;
}

SMTPOutcome CSMTPServerConnection::Ehlo(const SMTPCommandLine& line, bool nameValid)
{
    LogTraffic(true, line.text.data(), static_cast<int32_t>(line.text.size()));
    const SMTPCommandEntry& command = *line.command;
    heloName.Set(static_cast<int32_t>(line.word.size()), line.word.c_str());
    if (!nameValid)
        return SMTPOutcome::Error;
    if (ClosedAsBlocked())
        return SMTPOutcome::Close;
    const CSMTPServerSettings& settings = server->settings;
    // STARTTLS and AUTH go with authentication; AUTH only with a mechanism
    // to offer (RFC 4954 names at least one).
    const bool tls = UnderTLS();
    // STARTTLS is left out once the connection is encrypted, so a client that repeats EHLO under
    // TLS no longer sees it.
    const bool startTLS = settings.allowAuthentication && server->OffersStartTLS() && !tls;
    CStr names;
    if (settings.allowAuthentication)
        server->authenticator.AppendMechanisms(&names, " ", " ", "", !tls && settings.secureAuth);
    // The separators can leave blanks around the list; without the trim, a length above zero would
    // not prove that a mechanism was appended.
    names.Trim();
    const bool authOffered = names.length > 0;
    CStr reply;
    // In a multi-line SMTP reply a hyphen after the code means that more lines follow, and a space
    // marks the last one. With both extensions the SIZE line gets "-", then come "250-STARTTLS"
    // and "250 AUTH ..."; with neither, the SIZE line gets the space and ends the reply.
    reply.Format(command.reply, settings.serverName.c_str(), startTLS || authOffered ? "-" : " ",
                 static_cast<long>(server->MessageSizeLimit()));
    if (startTLS)
        reply.AppendSz(authOffered ? "250-STARTTLS\r\n" : "250 STARTTLS\r\n");
    if (authOffered) {
        reply.AppendSz("250 AUTH ");
        reply.Append(names.length, names.data);
        reply.AppendSz("\r\n");
    }
    Reply(reply.data);
    return SMTPOutcome::Answered;
}

SMTPOutcome CSMTPServerConnection::Help(const SMTPCommandLine& line)
{
    LogTraffic(true, line.text.data(), static_cast<int32_t>(line.text.size()));
    const std::string& topic = line.word;
    const CSMTPServerSettings& settings = server->settings;
    // No topic, or one of a single character, gets the general help; from two characters on the
    // topic is looked up as a command name.
    if (topic.size() < 2) {
        CStr reply;
        reply.Format(kSMTPGeneralHelp, TextOf(settings.productName), TextOf(settings.productName),
                     TextOf(settings.webAddress));
        Reply(reply.data);
        return SMTPOutcome::Answered;
    }
    const SMTPCommandEntry* entry = FindSMTPCommand(topic.c_str());
    Reply(entry ? entry->help : kSMTPNoHelp);
    return SMTPOutcome::Answered;
}

// The custom goodbye takes precedence over the product name. With neither, the client reads "221
// ESMTP server closing connection". The reply is queued before Close is returned.
SMTPOutcome CSMTPServerConnection::Quit(const SMTPCommandLine& line)
{
    LogTraffic(true, line.text.data(), static_cast<int32_t>(line.text.size()));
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
    return SMTPOutcome::Close;
}
