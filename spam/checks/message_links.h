// The links of a message and the hosts they name, as the spam blocker
// looks them up and downloads them before the check.
#pragma once

#include <string>
#include <vector>

class CEmail;

// The links of email's text (the HTML display text, or the plain one when
// that is empty; none when both are) in the order NextLink finds them,
// "cid:" links left out: each appended to links (duplicates kept;
// "https://" put back before a link that began with it and was not
// unwrapped from a redirector, so that it is fetched as https), and the
// hosts each link names (ExtractURLHosts, last first) appended to hosts
// when longer than one character, holding a '.' and not there yet. Either
// list may be null.
void CollectMessageLinks(CEmail& email, std::vector<std::string>* links, std::vector<std::string>* hosts);
