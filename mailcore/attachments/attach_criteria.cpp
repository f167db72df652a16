/*
 * Decides whether a message, and then a single attachment, falls under a set of rules. Match runs
 * its tests in a fixed order (direction, senders, excluded senders, recipients, excluded
 * recipients) and stops at the first failure, while the reason text grows along the way. The two
 * free functions judge one attachment by name or extension and give no reason. Throughout, a
 * missing or empty list sets no limit.
 */
#include "mailcore/attachments/attach_criteria.h"

#include "foundation/text/binstr.h"
#include "foundation/containers/sz_list.h"
#include "message/email.h"
#include "mailcore/mailcore_result.h"

#include <cstdarg>
#include <cstring>

namespace {

// A list without patterns is treated like one that was not set; otherwise an empty include list
// would reject every message.
bool HasPatterns(const std::unique_ptr<CWildList>& list)
{
    return list && list->count > 0;
}

// The pattern at index, "" for a null slot.
const char* PatternAt(const CWildList& list, int32_t index)
{
    const char* pattern = list.GetItem(index);
    return pattern ? pattern : "";
}

// Null or empty text is answered here without asking the list, so an absent address matches no
// pattern, whatever the patterns are.
int32_t MatchOf(const CWildList& list, const char* text)
{
    return text && *text ? list.FindMatchSz(text) : kMailcoreNotFound;
}

__attribute__((format(printf, 2, 3))) void AppendFormat(std::string& out, const char* format, ...)
{
    CStr piece;
    va_list args;
    va_start(args, format);
    piece.FormatV(format, args);
    va_end(args);
    if (piece.data)
        out.append(piece.data, static_cast<size_t>(piece.length));
}

}  // namespace

bool CAttachCriteria::Match(CEmail& email, const CLocalDomains* localDomains, std::string& reason) const
{
    int32_t bits = email.GetDirection(localDomains, localDomains != nullptr);
    // Every direction bit of the message must be allowed, not just one: with directions 1, bits 3
    // leave 3 & ~1 = 2 and the message is refused.
    if (directions && (static_cast<uint32_t>(bits) & ~directions)) {
        reason = "direction not matched";
        return false;
    }
    // Replaces what the caller passed in; later tests append to it, as in "direction but sender
    // did not match".
    reason = "direction";
    CEmailAddress* senderAddress = email.envelope.GetSender();
    const char* sender = senderAddress ? senderAddress->GetAddress(true) : nullptr;
    const char* from = email.fromField.GetAddress();
    if (HasPatterns(senders)) {
        int32_t index = MatchOf(*senders, sender);
        if (index >= 0) {
            // A match implies that sender is not null, as MatchOf refuses null, so it can be
            // printed. The From: address is tried only when the envelope sender did not match.
            AppendFormat(reason, " and sender <%s> matched included sender <%s>", sender, PatternAt(*senders, index));
        } else if ((index = MatchOf(*senders, from)) >= 0) {
            AppendFormat(reason, " and from <%s> matched included sender <%s>", from, PatternAt(*senders, index));
        } else {
            reason += " but sender did not match";
            return false;
        }
    }
    // Either address is enough to exclude, even when the other one has just matched the include
    // list.
    if (HasPatterns(sendersExcluded)) {
        int32_t index = MatchOf(*sendersExcluded, sender);
        if (index >= 0) {
            AppendFormat(reason, " and sender matched excluded sender <%s>", PatternAt(*sendersExcluded, index));
            return false;
        }
        if ((index = MatchOf(*sendersExcluded, from)) >= 0) {
            AppendFormat(reason, " and sender matched excluded from <%s>", PatternAt(*sendersExcluded, index));
            return false;
        }
    }
    if (HasPatterns(recipients)) {
        // A message without recipients stays unmatched and is refused.
        bool matched = false;
        for (int32_t i = 0; i < email.envelope.GetRecipientCount() && !matched; ++i) {
            const char* recipient = email.envelope.GetRecipient(i);
            int32_t index = MatchOf(*recipients, recipient);
            if (index >= 0) {
                AppendFormat(reason, " and recipient <%s> matched included recipient <%s>", recipient,
                             PatternAt(*recipients, index));
                matched = true;
            }
        }
        if (!matched) {
            reason += " but no recipient matched";
            return false;
        }
    }
    if (HasPatterns(recipientsExcluded)) {
        // One excluded recipient refuses the whole message, even if others are on the include
        // list.
        for (int32_t i = 0; i < email.envelope.GetRecipientCount(); ++i) {
            const char* recipient = email.envelope.GetRecipient(i);
            int32_t index = MatchOf(*recipientsExcluded, recipient);
            if (index >= 0) {
                AppendFormat(reason, " and recipient <%s> matched excluded recipient <%s>", recipient,
                             PatternAt(*recipientsExcluded, index));
                return false;
            }
        }
    }
    return true;
}

bool AttachNamePasses(const CWildList* include, const CWildList* exclude, const char* name)
{
    if (!name || !*name)
        return true;
    if (include && include->count > 0 && include->FindMatchSz(name) < 0)
        return false;
    return !(exclude && exclude->count > 0 && exclude->FindMatchSz(name) >= 0);
}

bool AttachTypePasses(const CSZList* include, const CSZList* exclude, const char* extension)
{
    // A null list holds nothing and null slots are skipped. The extension must not be null once a
    // list has items, as strcmp reads it.
    auto listed = [extension](const CSZList* list) {
        for (int32_t i = 0; list && i < list->count; ++i) {
            const char* item = list->GetItem(i);
            if (item && std::strcmp(item, extension) == 0)
                return true;
        }
        return false;
    };
    // Only include needs the count test: an empty list names nothing, which would refuse every
    // extension here but refuses none as exclude.
    if (include && include->count > 0 && !listed(include))
        return false;
    return !listed(exclude);
}
