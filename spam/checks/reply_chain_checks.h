// The spam blocker's checks of the quoted reply chain of a message text:
// whether one is there (the header block a mail program writes above a
// quoted message, in eight languages), whether it is fresh, and whether it
// quotes the message's own subject. Each records its token with the given
// action and no reason.
#pragma once

#include "spam/spam_hit_record.h"

#include <cstdint>

class CEmail;
class CSpamContext;

// The chain of text: from the first marker ("Original Message",
// "Ursprüngliche Nachricht" ... in Windows-1252) of the first language whose
// To, From, Sent and Subject labels all follow it, recording
// "xtwgxoriginalmessage"; null (nothing recorded) when there is none or
// text is null. Markers and labels are matched with their case.
const char* CheckOriginalMessage(SpamHitRecord& hit, int32_t action, const char* text, CSpamContext& context);

// Records "xtwgxchainfresh" when the date after the chain's first "Sent: "
// (to the line's end) lies less than five days before the message's Date:
// header. Nothing when either date cannot be read.
void CheckChainFresh(SpamHitRecord& hit, int32_t action, CEmail& email, const char* chain, CSpamContext& context);

// Records "xtwgxsubjectinemail" when the text after the chain's first
// "Subject: " begins (without regard to case) with the message's subject,
// both taken past brackets and blanks, and the subject past one each of
// "Re:", "FW:", "Fwd:" and "AW:" in that order. Nothing for an empty
// subject.
void CheckSubjectInChain(SpamHitRecord& hit, int32_t action, CEmail& email, const char* chain,
                         CSpamContext& context);
