// One triplet of the greylist.
#include "smtp/greylist_entry.h"

#include "foundation/containers/fnv_hash.h"
#include "foundation/text/ascii_case.h"
#include "smtp/greylist_result.h"
#include "foundation/foundation_result.h"

#include <arpa/inet.h>

#include <cstring>
#include <limits>

namespace {

// The hash the key is made of: FNV-1 of the lower-cased text, reduced
// modulo 0xFFFFFFFF as the stored keys always were.
constexpr uint32_t kHashModulus = 0xFFFFFFFF;

void CopyLower(char* to, const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        to[i] = AsciiToLower(text[i]);
}

// A count stays at 65535: if passes wrapped to 0, HasExpired would switch the entry to the
// unpassed lifetime.
uint16_t Incremented(uint16_t count)
{
    return count == std::numeric_limits<uint16_t>::max() ? count : static_cast<uint16_t>(count + 1);
}

// A time as the entry keeps it: seconds since 1970 in 32 bits.
int32_t StoredTime(int64_t seconds)
{
    // Clamped, because a plain cast would wrap 2147483648 to a time in 1901.
    if (seconds > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (seconds < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(seconds);
}

uint32_t HashTextFNV(std::string_view text)
{
    return HashBytesFNV(text.data(), text.size(), 1, kHashModulus);
}

int CompareTexts(std::string_view a, std::string_view b)
{
    const int order = a.compare(b);  // char_traits<char>::compare is memcmp: unsigned bytes
    return order < 0 ? kOrderBefore : order > 0 ? kOrderAfter : kOrderSame;
}

}  // namespace

CGreylistEntry::CGreylistEntry(const CGreylistEntry& other)
{
    *this = other;
}

CGreylistEntry& CGreylistEntry::operator=(const CGreylistEntry& other)
{
    // Without this test, Reserve could free the heap texts that the views passed to SetTexts still
    // point to.
    if (this == &other)
        return *this;
    key = other.key;
    ip = other.ip;
    time = other.time;
    attempts = other.attempts;
    passes = other.passes;
    // The record in the file image belongs to the other entry, so two entries must not note the
    // same place.
    place = kGreylistNoPlace;
    SetTexts(other.hasSender, other.Sender(), other.Recipient());
    return *this;
}

// Invalidates views taken earlier from Sender and Recipient. Lengths of 30 and 50 just fit inline;
// one byte more moves both texts to the heap.
char* CGreylistEntry::Reserve(size_t senderSize, size_t recipientSize)
{
    const size_t total = senderSize + recipientSize;
    if (total <= kInlineTexts)
        heapTexts.reset();
    else
        heapTexts.reset(new char[total]);
    senderLength = static_cast<uint32_t>(senderSize);
    recipientLength = static_cast<uint32_t>(recipientSize);
    return heapTexts ? heapTexts.get() : inlineTexts;
}

// The texts must not point into this entry, since Reserve may free or reuse their room before they
// are copied.
void CGreylistEntry::SetTexts(bool withSender, std::string_view senderText, std::string_view recipientText)
{
    hasSender = withSender;
    if (!withSender)
        senderText = {};
    char* to = Reserve(senderText.size(), recipientText.size());
    if (!senderText.empty())
        std::memcpy(to, senderText.data(), senderText.size());
    if (!recipientText.empty())
        std::memcpy(to + senderText.size(), recipientText.data(), recipientText.size());
}

// Leaves time, attempts, passes and place alone, so a reused entry keeps its old values there.
void CGreylistEntry::Set(uint32_t address, const char* senderText, const char* recipientText, uint32_t mask)
{
    ip = address;
    hasSender = senderText != nullptr;
    const size_t senderSize = hasSender ? std::strlen(senderText) : 0;
    if (!recipientText)
        recipientText = "";
    const size_t recipientSize = std::strlen(recipientText);
    char* to = Reserve(senderSize, recipientSize);
    // A null sender is never read here, because its size is 0.
    CopyLower(to, senderText, senderSize);
    CopyLower(to + senderSize, recipientText, recipientSize);
    SetKey(mask);
}

// The full address stays in ip, so the key can be made again under another mask. Equal sender and
// recipient hashes cancel out, leaving just the masked address; distinct triplets may therefore
// share a key, and CompareGreylistEntries goes on to the other fields.
void CGreylistEntry::SetKey(uint32_t mask)
{
    uint32_t mixed = ip & mask;
    if (hasSender)
        mixed ^= HashTextFNV(Sender());
    mixed ^= HashTextFNV(Recipient());
    key = static_cast<int32_t>(mixed);
}

bool CGreylistEntry::HasExpired(int64_t now, int32_t passedLifetime, int32_t unpassedLifetime) const
{
    const int64_t lifetime = passes != 0 ? passedLifetime : unpassedLifetime;
    // The comparison is strict: with time 1000 and a lifetime of 18000, the entry is still valid
    // at 19000 and expired at 19001.
    return time < now - lifetime;
}

int CGreylistEntry::Check(int64_t now, int32_t delay, int32_t passedLifetime, int32_t unpassedLifetime)
{
    // Tested before the delay, so a retry that comes too late counts as a first attempt. The value
    // of passes stays, and with it the choice of lifetime.
    if (HasExpired(now, passedLifetime, unpassedLifetime)) {
        time = StoredTime(now);
        attempts = Incremented(attempts);
        return kGreylistDefer;
    }
    // Widened to 64 bits so that the sum cannot overflow. With time 1000 and delay 1800, attempts
    // up to 2800 are deferred and 2801 passes.
    if (now <= static_cast<int64_t>(time) + delay) {
        attempts = Incremented(attempts);
        return kGreylistDefer;
    }
    if (hasSender && senderLength > 0) {
        // Puts the end of the delay one second in the past: at now 5000 with delay 1800, time
        // becomes 3199, and 3199 + 1800 = 4999 lets another attempt pass in the same second.
        time = StoredTime(now - delay - 1);
        passes = Incremented(passes);
    } else {
        passes = 0;
        // Sets the entry on the edge of expiry, which needs passes at 0 so that the unpassed
        // lifetime applies. At now 20000 with lifetime 18000, time becomes 2000: still valid at
        // 20000, expired at 20001.
        time = StoredTime(now - unpassedLifetime);
    }
    return kGreylistPass;
}

// Both keys must have been made under this same mask, or equal triplets would not compare as the
// same.
int CompareGreylistEntries(const CGreylistEntry& a, const CGreylistEntry& b, uint32_t mask)
{
    if (a.key != b.key)
        return a.key < b.key ? kOrderBefore : kOrderAfter;
    const uint32_t aIp = a.ip & mask;
    const uint32_t bIp = b.ip & mask;
    if (aIp != bIp)
        return aIp < bIp ? kOrderBefore : kOrderAfter;
    if (a.hasSender != b.hasSender)
        return a.hasSender ? kOrderAfter : kOrderBefore;
    // Relies on kOrderSame being zero to go on to the recipients.
    if (const int order = CompareTexts(a.Sender(), b.Sender()))
        return order;
    return CompareTexts(a.Recipient(), b.Recipient());
}

uint32_t GreylistMaskOfOctets(int32_t octets)
{
    switch (octets) {
    case 1:
        return 0x000000FF;
    case 2:
        return 0x0000FFFF;
    case 3:
        return 0x00FFFFFF;
    default:
        return 0xFFFFFFFF;
    }
}

uint32_t GreylistAddressOf(const char* text)
{
    in_addr address{};
    if (!text || inet_pton(AF_INET, text, &address) != 1)
        return kGreylistNoAddress;
    unsigned char octets[4];
    std::memcpy(octets, &address.s_addr, sizeof octets);
    return static_cast<uint32_t>(octets[0]) | static_cast<uint32_t>(octets[1]) << 8 |
           static_cast<uint32_t>(octets[2]) << 16 | static_cast<uint32_t>(octets[3]) << 24;
}
