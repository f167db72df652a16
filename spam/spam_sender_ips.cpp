/*
 * Turns three IP list settings into pattern objects when Configure runs. The getters hand out
 * plain pointers to them, so a pointer must not be kept across another Configure, which replaces
 * the objects.
 */
#include "spam/spam_sender_ips.h"

#include "net/ip_pattern_list.h"
#include "spam/settings/spam_blocker_settings.h"

#include <string>
#include <vector>

namespace {

// The patterns of an IP list setting, or null for an empty one.
std::unique_ptr<CIPPatternList> MakeIPPatterns(const std::vector<std::string>& list)
{
    if (list.empty())
        return nullptr;
    // These pointers borrow from the strings in list, which outlive the constructor call below.
    std::vector<const char*> texts;
    for (const std::string& item : list)
        texts.push_back(item.c_str());
    return std::make_unique<CIPPatternList>(static_cast<int32_t>(texts.size()), texts.data());
}

}  // namespace

// Constructor and destructor are defined here because unique_ptr needs the complete CIPPatternList
// to destroy it.
CSpamSenderIPs::CSpamSenderIPs() = default;

CSpamSenderIPs::~CSpamSenderIPs() = default;

void CSpamSenderIPs::Configure(const CSpamBlockerSettings& settings)
{
    alwaysAllowed = MakeIPPatterns(settings.Senders().alwaysAllowedIPs);
    relayAllowed = MakeIPPatterns(settings.Senders().relayAllowedIPs);
    geolocateWhite = MakeIPPatterns(settings.Geolocation().geolocateWhiteIPs);
}
