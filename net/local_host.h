// The machine's own DNS name and address.
#pragma once

class CStr;

// The machine's fully qualified DNS name into text, else its plain host
// name. Always 0, also when both are empty.
int GetLocalFQDN(CStr& text);

// The first IPv4 address of GetLocalFQDN's name as dotted text; 0, or -1
// when the name does not resolve.
int GetLocalIPAddress(CStr& text);
