// Meta values that the session which received a message leaves on it for
// the processes that handle it later.
#pragma once

// The user name of an authenticated SMTP session; absent when the client
// did not authenticate.
inline constexpr char kMetaAuthenticatedUser[] = "authuser";

// "1" when the SMTP client's address may relay (the server's relay list
// names it); absent for other clients and for messages of other sources.
inline constexpr char kMetaRelayClient[] = "relayclient";

// What the SMTP client declared of the message's body with BODY= on its
// MAIL line: "7BIT" or "8BITMIME"; absent when it declared nothing.
inline constexpr char kMetaBodyType[] = "bodytype";
