/*
 * Makes a greeting line out of a configured template. Both builders pick the values for the marks
 * and a fallback name, then pass the template to Complete, which fills in, trims and supplies what
 * is lacking. The remote builder tries the public host first and sends that name through the same
 * function; the local builder changes the verb once the line is finished. No state is kept between
 * calls.
 */
#include "smtp/relay/smtp_relay_helo.h"

#include "core/logs/log.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/binstr.h"
#include "foundation/text/string_replace.h"
#include "foundation/text/string_trim.h"
#include "net/ip_text.h"
#include "net/public_host.h"

namespace {

// format must hold exactly one %s, since value is its only argument; a null log drops the entry.
void Log(CLog* log, const char* format, const char* value)
{
    if (log)
        log->Printf(kLogConfig, kLogDebug, format, value);
}

// The name a greeting carries when its line names none: this machine's
// name, else the primary domain, else the HELO domain.
std::string OwnName(const SMTPHeloNames& names)
{
    for (const std::string* name : {&names.localHostName, &names.primaryDomain, &names.heloDomain})
        if (!name->empty())
            return *name;
    return "localhost";
}

// Steps 2 and 3 of both lines: the names filled in and the line made whole.
// HELO and EHLO always carry a name: a line left without one (a bare
// "HELO", or marks that filled in nothing) takes own.
std::string Complete(std::string line, const std::string& domain, const std::string& host, const std::string& own,
                     CLog* log)
{
    if (!line.empty()) {
        // With host "mx" and domain "example.org", "HELO <host>.<domain>" becomes "HELO
        // mx.example.org".
        line = ReplaceAll(line, "<domain>", domain);
        if (line.find("<host>") != std::string::npos) {
            Log(log, "%s", "Initializing host name only");
            line = ReplaceAll(line, "<host>", host);
        }
        line = std::string(TrimmedView(line));
    }
    // Tested again after the filling in, because a template made only of blanks or of marks with
    // empty values becomes empty only there.
    if (line.empty())
        line = "HELO";
    // The search runs on a lower-case copy, so "helo mx" keeps its spelling. A template of just
    // "mx.example.org" gets "HELO " put in front.
    const std::string lower = AsciiLowerCopy(line);
    if (lower.find("helo") == std::string::npos && lower.find("ehlo") == std::string::npos)
        line = "HELO " + line;
    // This has to come before the verb is compared: with both names empty, "HELO <host>.<domain>"
    // has become "HELO .", and only the trimmed "HELO" is recognised below as lacking a name.
    line = std::string(TrimmedView(line, " ."));
    const std::string verb = AsciiLowerCopy(line);
    if (verb == "helo" || verb == "ehlo")
        line += " " + own;
    return line;
}

}  // namespace

void HeloToEhlo(std::string& line)
{
    line = ReplaceAll(line, "HELO", "EHLO");
}

std::string BuildRemoteHeloLine(const std::string& configured, const SMTPHeloNames& names,
                                CPublicHost* publicHost, CLog* log)
{
    if (configured.empty() || configured == "HELO <host>.<domain>") {
        Log(log, "%s", "Retrieving hostname/IP address of server");
        const char* known = nullptr;
        // A success code alone is not enough: a null or empty name also falls through to the marks
        // below.
        if (publicHost && publicHost->GetPublicHostOrAddress(&known) == kPublicHostOk && known && *known) {
            uint32_t value = 0;
            if (ParseIPAddress(known, &value) == 1) {
                std::string bracketed = std::string("[") + known + "]";
                Log(log, "Initializing HELO with IP address %s", bracketed.c_str());
                // The line has no marks left, so domain and host can be empty.
                return Complete("HELO " + bracketed, "", "", bracketed, nullptr);
            }
            Log(log, "Initializing HELO with hostname %s", known);
            return Complete(std::string("HELO ") + known, "", "", known, nullptr);
        }
    }
    const std::string& domain = !names.primaryDomain.empty() ? names.primaryDomain
                                : !names.heloDomain.empty()  ? names.heloDomain
                                                             : names.localHostName;
    return Complete(configured, domain, names.localHostName, OwnName(names), log);
}

std::string BuildLocalHeloLine(const std::string& configured, const SMTPHeloNames& names, bool login,
                               CLog* log)
{
    // With host "mx" and neither domain set, "HELO <host>.<domain>" gives "HELO mx.", which
    // Complete trims to "HELO mx".
    const std::string& domain = !names.primaryDomain.empty() ? names.primaryDomain : names.heloDomain;
    std::string line = Complete(configured, domain, names.localHostName, OwnName(names), log);
    // Done on the finished line, so that a "HELO" added by Complete is changed too.
    if (login)
        HeloToEhlo(line);
    return line;
}
