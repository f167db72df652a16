// The spam blocker's checks of a message's sender: strange characters,
// Reply-To, undisclosed senders, numerical addresses and a domain whose
// country disagrees with the client's.
#pragma once

#include "spam/spam_hit_record.h"

#include <cstdint>
#include <string_view>

class CSpamContext;

// The word of a provider domain whose addresses are numbers by design (an
// SMS gateway's); CheckSenderNumerical passes over its senders.
inline constexpr std::string_view kNumericMailProviderWord = "sms";

// Records "xtwgxsenderstrange" when the local part holds any of
// <>()[]";:@%!$^*{}~#? or the pound sign, or a byte 1-29, 31 or 255.
void CheckSenderStrange(SpamHitRecord& hit, int32_t action, std::string_view localPart, CSpamContext& context);

// Records "xtwgxsenderreplymatch" when both addresses are given and differ
// without regard to case.
void CheckSenderReplyTo(SpamHitRecord& hit, int32_t action, const char* replyTo, const char* from,
                        CSpamContext& context);

// Records "xtwgxsenderundisclosed" when the address is missing or begins
// with "Undisclosed" (any case), or the display name begins so.
void CheckSenderUndisclosed(SpamHitRecord& hit, int32_t action, const char* address, const char* displayName,
                            CSpamContext& context);

// Records "xtwgxsendernumerical" when the local part begins with a digit,
// has a digit before a later non-digit, or ends in more than six digits.
// Nothing when either part is null or the domain holds
// kNumericMailProviderWord (any case).
void CheckSenderNumerical(SpamHitRecord& hit, int32_t action, const char* localPart, const char* domain,
                          CSpamContext& context);

// 1 when the country suffix of the sender's domain disagrees with the
// client's two-letter country code (lower case), else 0. A generic suffix
// stands aside for a label of up to two letters before it ("uk.com");
// other generic domains answer 0. Britain's codes accept British and
// European suffixes; a European member's code accepts "eu" suffixes, and
// the code "eu" any member's suffix.
int SenderCountryMismatch(const char* domain, const char* countryCode);
