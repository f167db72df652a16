// The spam alert mail that tells a user what the quarantine holds for them:
// its subject and its body, HTML with the list's images, plain text, or a
// plain notice when the list rendered nothing.
#pragma once

#include <cstdint>
#include <string>

class CEmail;

// The images an HTML alert carries as related parts, named by their file
// names (also their Content-IDs), below the working folder.
inline constexpr const char* kSpamAlertImageFolder = "webui/wwwroot/img/";
inline constexpr const char* kSpamAlertImages[] = {"email.gif", "send.gif"};

// The subject of an alert: the HTML title of body when it has one; else,
// with a threshold (not -1) and at least threshold - 1 messages listed,
// "<product> Alert: Your spam store contains more than <listed> suspect
// emails."; else, with an age of an hour or more (seconds), "... contains
// emails from more than <hours> hours ago."; else "... contains emails
// requiring review.".
std::string SpamAlertSubject(const std::string& body, const char* product, int32_t threshold, int64_t listed,
                             int64_t ageSeconds);

// The plain notice sent when the list rendered nothing: the product, the
// threshold, the link on a line of its own, then the user's login name
// when firstAlert (all the user's spam is new), else where to find the
// login details. CR LF line ends.
std::string SpamAlertNotice(const char* product, int32_t threshold, const std::string& link, const char* userName,
                            bool firstAlert);

// Sets alert's content from body: a body holding "<HTML" (without regard to
// case) as quoted-printable text/html in ISO-8859-1 with each of
// kSpamAlertImages that can be read attached in base64 as a related
// "image/gif" part; any other non-empty body as 8-bit plain text; an empty
// one as notice, 7-bit plain text.
void SetSpamAlertBody(CEmail& alert, const std::string& body, const std::string& notice);
