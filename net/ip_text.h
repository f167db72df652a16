// Texts of IP addresses: recognising a dotted address, its value, the
// labels in reverse order, the 172.16.0.0/12 private-range test and the
// loopback test. Nothing here touches a socket or the network.
#pragma once

#include <cstdint>
#include <string>

class CStr;

// Sets *value to inet_addr(text): the address in network byte order, or
// INADDR_NONE when the text is no address. inet_addr's shorter and numeric
// forms ("10.1", "0x7f.1", "012.0.0.1") count as addresses, and so does a
// text that continues after the address with a blank. Returns 1 when the
// value is not INADDR_NONE, so "255.255.255.255" is refused too. A null text
// gives 0.
int ParseIPAddress(const char* text, uint32_t* value);

// 1 when text is not empty and ParseIPAddress accepts it.
int IsIPAddress(const CStr& text);

// Appends the dot-separated labels of text to out in reverse order, joined
// by dots: "1.2.3.4" gives "4.3.2.1", for reverse and block-list look-ups.
void ReverseDotted(const CStr& text, CStr& out);

// The 32 hexadecimal digits (lower case) of the IPv6 address text, first
// digit first, joined by dots: "2001:db8::1" gives "2.0.0.1.0.d.b.8.0..." up
// to "1". False, with out unchanged, when text is no IPv6 address.
bool IPv6NibbleText(const char* text, std::string& out);

// 1 when text begins "172." and the number after it lies from 16 to 31.
int IsPrivate172Address(const char* text);

// 1 for an address of 127.0.0.0/8 and for ::1, also IPv4-mapped
// (::ffff:127.x.y.z); 0 for anything else, names and null included.
int IsLoopbackIPText(const char* text);
