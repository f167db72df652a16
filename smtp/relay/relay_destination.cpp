/*
 * Reads a destination's recipient list, with nextIndex marking how far sending got.
 */
#include "smtp/relay/relay_destination.h"

const char* CSMTPDestination::LastSent() const
{
    // nextIndex is one past the last recipient sent: 2 gives recipients[1], while 0 gives null.
    if (nextIndex <= 0 || nextIndex > static_cast<int32_t>(recipients.size()))
        return nullptr;
    return recipients[nextIndex - 1].c_str();
}

std::string CSMTPDestination::JoinRecipients(const char* separator) const
{
    std::string out;
    for (const std::string& recipient : recipients) {
        if (!out.empty())
            out += separator;
        out += recipient;
    }
    return out;
}
