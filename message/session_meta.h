// Meta values that the session which received a message leaves on it for
// the processes that handle it later.
#pragma once

// The user name of an authenticated SMTP session; absent when the client
// did not authenticate.
inline constexpr char kMetaAuthenticatedUser[] = "authuser";
