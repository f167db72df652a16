// Taking a recipient out of a message for good: from the To: and Cc:
// headers and from the envelope, or from the envelope alone.
#pragma once

class CEmail;

// Removes recipient (compared without case) from the envelope and, unless
// envelopeOnly, from the To: and Cc: lists. True when the envelope lost it.
bool RemoveRecipientAddress(CEmail& email, const char* recipient, bool envelopeOnly);
