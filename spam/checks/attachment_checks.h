// The spam blocker's checks of a message's attachments and encoding: file
// types spam likes to attach, attached messages, and messages whose text
// is all base64 (which hides it from simple filters).
#pragma once

#include "spam/spam_hit_record.h"

#include <cstdint>

class CEmail;
class CSpamContext;

// The extensions whose attachments CheckAttachmentTypes counts, as the one
// text an extension is looked for in: any part of it counts ("c" inside
// ".doc").
inline constexpr const char kSpamAttachmentTypes[] = ".doc,.xls,.ppt,.pps,.wmv,.mp3,.avi,.jpg,.url";

// Records "xtwgxattachments" once for each attachment whose file-name
// extension (after its last '.'; none when empty) occurs in
// kSpamAttachmentTypes without regard to case.
void CheckAttachmentTypes(SpamHitRecord& hit, int32_t action, CEmail& email, CSpamContext& context);

// Records "xtwgxemailattached" once when a top-level part of the message is
// an attached message (message/rfc822), unless the message is a delivery
// report.
void CheckEmailAttached(SpamHitRecord& hit, int32_t action, CEmail& email, CSpamContext& context);

// The Message-ID domain of a handheld mail service, whose messages are
// base64 by design.
inline constexpr const char kHandheldMailDomain[] = "rim.net";

// True when the message is base64 as a whole (and neither signed nor
// encrypted), or every text part that is no attachment is base64 and there
// is one; unless it has an "X-MS-TNEF-Correlator" header, an X-Mailer of
// "Microsoft Outlook IMO" or "Internet Mail Service", a Message-ID in
// kHandheldMailDomain, or a header line holding "blackberry" (any case).
bool IsEntirelyBase64(CEmail& email);
