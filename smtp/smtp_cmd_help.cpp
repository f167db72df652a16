/*
 * Answers HELP with the general text filled in from the server's settings, or with the help string
 * in the topic's command table entry.
 */
#include "smtp/smtp_cmd_help.h"

#include "foundation/text/text_or_empty.h"
#include "smtp/smtp_command_line.h"
#include "smtp/smtp_server.h"
#include "smtp/smtp_session.h"

SMTPOutcome SMTPCmdHelp(CSMTPSession& session, const SMTPCommandLine& line, SMTPLineResult)
{
    session.LogCommand(line);
    const std::string& topic = line.word;
    const CSMTPServerSettings& settings = session.Server().settings;
    if (topic.size() < 2) {
        CStr reply;
        // The arguments must keep the order of the placeholders in kSMTPGeneralHelp.
        reply.Format(kSMTPGeneralHelp, TextOrEmpty(settings.productName.data), TextOrEmpty(settings.productName.data),
                     TextOrEmpty(settings.webAddress.data));
        session.Reply(reply.data);
        return SMTPOutcome::Answered;
    }
    const SMTPCommandEntry* entry = FindSMTPCommand(topic.c_str());
    // A null entry means an unknown topic, still Answered rather than Error.
    session.Reply(entry ? entry->help : kSMTPNoHelp);
    return SMTPOutcome::Answered;
}
