// The HELO lines the SMTP relay sends: the remote line (to every server but
// the mail server) and the local line (to the mail server), made from their
// templates with "<domain>" and "<host>" filled in.
#pragma once

#include <string>

class CLog;
class CPublicHost;

struct SMTPHeloNames {
    std::string primaryDomain;  // the primary local domain; empty when none
    std::string heloDomain;     // the helodomain setting
    std::string localHostName;  // this machine's name; empty when unknown
};

// The remote HELO line from its template: an empty template, or exactly
// "HELO <host>.<domain>", becomes "HELO " and the public host name (an
// address in square brackets) when publicHost knows it; otherwise the
// template's "<domain>" becomes the primary domain, else the HELO domain,
// else the local host name, and "<host>" the local host name. Always a line
// beginning with HELO or EHLO, without blanks or dots at either end, and
// carrying a name: a line left with none (a bare "HELO", or marks that
// filled in nothing) takes the local host name, else the primary domain,
// else the HELO domain, else "localhost".
std::string BuildRemoteHeloLine(const std::string& configured, const SMTPHeloNames& names,
                                CPublicHost* publicHost, CLog* log);

// The local HELO line: the same without the public host, and "<domain>"
// never becomes the host name (a line left without a name takes it as
// above). login turns every "HELO" into "EHLO" (the
// mail server is logged in to with AUTH LOGIN).
std::string BuildLocalHeloLine(const std::string& configured, const SMTPHeloNames& names, bool login,
                               CLog* log);

// Every "HELO" of line becomes "EHLO".
void HeloToEhlo(std::string& line);
