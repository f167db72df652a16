/*
 * Deletes one address from a message and judges success by the envelope's recipient count alone.
 */
#include "mailcore/recipient_removal.h"

#include "message/email.h"

bool RemoveRecipientAddress(CEmail& email, const char* recipient, bool envelopeOnly)
{
    if (!recipient || !*recipient)
        return false;
    const int32_t before = email.envelope.GetRecipientCount();
    if (!envelopeOnly) {
        if (email.RemoveTo(recipient))
            email.toField.SetChanged();
        if (email.RemoveCc(recipient))
            email.ccField.SetChanged();
    }
    // Searching afresh after each removal also catches duplicates and never reuses an index that
    // the removal made stale.
    for (int32_t index = email.envelope.FindRecipient(recipient); index >= 0; index = email.envelope.FindRecipient(recipient))
        email.envelope.RemoveRecipient(index);
    return email.envelope.GetRecipientCount() < before;
}
