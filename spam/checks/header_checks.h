// The spam blocker's checks of a message's envelope sender, recipients and
// header lines.
#pragma once

#include "spam/spam_hit_record.h"

#include <cstdint>

class CEmail;
class CSpamCheck;
class CSpamContext;

// Records "xtwgxsenderblank" when the envelope sender address is missing,
// unless the message is an out-of-office reply or a delivery report.
void CheckSenderBlank(SpamHitRecord& hit, int32_t action, CEmail& email, const char* senderAddress,
                      CSpamContext& context);

// Weight: "xtwgxrecipientsdisplayed" once for the first To address that has
// a display name without '@'.
void CheckRecipientsDisplayed(SpamHitRecord& hit, CEmail& email, CSpamContext& context);

// Weight: "xtwgxrecipientsnomatch" when no To or Cc domain occurs in an
// envelope recipient or in the envelope sender's domain, there are envelope
// recipients and To addresses, and no Mailing-List header has a value.
void CheckRecipientsNoMatch(SpamHitRecord& hit, CEmail& email, CSpamContext& context);

// Records "xtwgxsusheader" when there is a References line but no X-Mailer
// or User-Agent line, and the subject is no reply's.
void CheckReferencesWithoutMailer(SpamHitRecord& hit, int32_t action, CEmail& email, CSpamContext& context);

// Weight: "xtwgxdaylight" when the Date: header, in local time, lies in the
// hours 7 to 19.
void CheckDaylight(SpamHitRecord& hit, CEmail& email, CSpamContext& context);

// Weight: "xtwgxcontmissingpart" for a multipart/alternative message whose
// first part has no second one of the other kind (HTML or not).
void CheckMissingContentPart(SpamHitRecord& hit, CEmail& email, CSpamContext& context);

// Adds the X-Mailer header's program name (its first 50 bytes, ';' and
// digits as '_', trimmed, up to a blank, ':', '/' or '\\') to the message
// word table; then, with a mailer list that matches the header's text,
// records "xtwgxmailer" with the list's reason, by the list's action or,
// with weightMode, as weight.
void CheckMailer(SpamHitRecord& hit, CEmail& email, CSpamCheck* mailerList, bool weightMode,
                 CSpamContext& context);

// Weight: "xtwgxrepeatheader" when more than one line begins
// "Content-Type:", or one of them holds "type=".
void CheckRepeatContentType(SpamHitRecord& hit, CEmail& email, CSpamContext& context);

// Walks the header lines: unknown header names become words (and the last
// unknown line is kept), malformed Message-IDs add "xtwgxbadmsgid1" or
// "xtwgxbadmsgid2", and headerList (optional) is evaluated on every other
// line until no stronger result can change anything. A match records
// "xtwgxheader" (weight in weightMode). While headersusAction applies, an
// unknown header or repeated Content-Type lines record "xtwgxbadheader",
// the "X-" header's own name or "xtwgxbadxhdr". Missing Content-Location,
// Subject, To and Content-Type headers add "hdrm" + the name.
void CheckHeaders(SpamHitRecord& hit, CEmail& email, CSpamCheck* headerList, int32_t headersusAction,
                  bool weightMode, CSpamContext& context);
