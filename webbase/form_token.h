// The anti-forgery token of a web session: a random value kept in the
// session that every form which changes something carries as a hidden
// field, so that a page of another site cannot make the browser post it.
#pragma once

#include <string>

class CHTTPRequest;
class CWebSession;

// The hidden field's name, and the template token that writes the field.
inline constexpr const char* kFormTokenField = "formtoken";
inline constexpr const char* kFormTokenTag = "TWK_FORM_TOKEN";

// The session's token: 32 lower-case hexadecimal digits of 128 random bits,
// made on the first call and kept in the session (the session value
// "formtoken") for its life. Empty when no random bytes could be had.
std::string SessionFormToken(CWebSession& session);

// The hidden input that carries the session's token:
// "<input type='hidden' name='formtoken' value='...'>"; empty when the
// session has no token and none can be made.
std::string FormTokenField(CWebSession& session);

// Whether request is a POST whose body carries the field "formtoken" equal
// to the session's token (compared in constant time). Never true for a
// token in the URL's query, for a session that has not been given a token,
// or without a session or request.
bool HasFormToken(CWebSession* session, CHTTPRequest* request);
