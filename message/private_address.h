// The test for addresses of private and loopback networks that the message
// model applies to the addresses it finds in trace headers.
#pragma once

// True for a dotted address text beginning "127.", "10." or "192.168", the
// name "localhost", and addresses from 172.16.0.0 to 172.31.255.255.
bool IsPrivateIPAddress(const char* text);
