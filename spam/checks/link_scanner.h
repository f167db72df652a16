// Finding the links of a message text for the spam blocker's link checks:
// each link in turn (HTML tags or bare addresses in plain text), unwrapped
// from known redirectors, and the hosts a link names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// One link NextLink found.
struct SpamLink {
    std::string link;      // normalised: scheme removed, redirectors unwrapped
    std::string original;  // as found, before a redirector was unwrapped
    std::string title;     // the title attribute of an <a tag; else empty
    size_t tagEnd = 0;     // HTML: the offset after the tag's '>' (the visible text starts there)
    bool https = false;    // the link began "https://"
    bool redirect = false; // a redirector led to another site
    bool image = false;    // the source of an <img tag
};

// The next link of text at or after position, which moves past it; false
// when there is none. HTML: the first of an <iframe src, an <a href (with
// its title) or an <img src (image set), attributes read with "=3D" and
// quotes accepted. Plain text: the first "http://", "https://" or "www."
// (any case) up to a blank, '!', '"', a parenthesis, an angle bracket, '\'',
// ',', CR, LF or tab. Links beginning "mailto:" and empty ones are passed
// over. Each link is normalised: "[...]" becomes '.', a ']' left over ends
// it, a leading "http://" or "https://" (setting https) and blanks around
// are removed; a link of the portal's redirector holding "*http://" or
// "?http://" keeps what follows the last of them (redirect set when that
// leaves the portal), and a link of the advertising server holding "/jump/",
// or any holding "&adurl=", keeps what follows an embedded "http://" (else
// the marker), redirect set. Reads no byte outside text.
bool NextLink(bool html, std::string_view text, size_t& position, SpamLink& found);

// The host a URL names ("scheme://" skipped, after an '@' of its user part,
// without port and path), cut at a blank, CR, LF or tab, ".." written ".",
// a trailing '.' dropped; false when that leaves nothing.
bool GetURLHost(std::string_view url, std::string& host);

// The hosts a link names: its own first, then that of each of the first 32
// later "http"s (any case) with the rest of the link, URL-decoded (plus as
// blank) while that still changes it, each host once. True when the link
// itself has a host (hosts then holds it first).
bool ExtractURLHosts(std::string_view link, std::vector<std::string>& hosts);
