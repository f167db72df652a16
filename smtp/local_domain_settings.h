// The server's own mail domains as the section smtpserver names them, read
// alike by the SMTP server and the relay.
#pragma once

#include <string>

class CConfig;
class CLocalDomains;
class CXMLElement;

// Rebuilds domains from smtpserver:domains and returns the listed name that
// smtpserver:domainprimary names (ignoring case), which becomes the current
// entry of domains; empty, with the first entry current, when it names none.
std::string ReadLocalDomains(const CConfig& config, CXMLElement* root, CLocalDomains& domains);
