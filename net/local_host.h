// The machine's own DNS name and address, and the user's domain.
#pragma once

class CStr;

// The machine's fully qualified DNS name into text, else its plain host
// name. Always 0, also when both are empty.
int GetLocalFQDN(CStr& text);

// The first IPv4 address of GetLocalFQDN's name as dotted text; 0, or -1
// when the name does not resolve.
int GetLocalIPAddress(CStr& text);

// A heap copy (freed with free) of the environment value USERDOMAIN in
// *text, or null when it is not set. Always 0.
int GetUserDomain(char** text);
