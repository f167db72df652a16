// One triplet of the greylist (client address, envelope sender, recipient)
// with the reference time and counts that decide whether a retry passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

// The address of a triplet whose client address was missing or unreadable.
constexpr uint32_t kGreylistNoAddress = 0xFFFFFFFF;
// The place of an entry without a record in the greylist's file image, and
// the largest place an entry can note.
constexpr uint32_t kGreylistNoPlace = 0xFFFFFFFF;
constexpr uint32_t kGreylistLastPlace = kGreylistNoPlace - 1;

class CGreylistEntry {
public:
    // (ip AND mask) XOR hash(sender) XOR hash(recipient): the first field of
    // the entry order; made by SetKey, never stored.
    int32_t key = 0;
    // The IPv4 address with its first octet in the low byte (the octets in
    // network order in memory on this little-endian layout, as the data
    // file holds them); kGreylistNoAddress for none.
    uint32_t ip = kGreylistNoAddress;
    // Reference time, seconds since 1970: the first attempt, moved on by
    // passes.
    int32_t time = 0;
    uint16_t attempts = 1;  // 1 when made, plus 1 per deferred attempt (stays at its largest value)
    uint16_t passes = 0;    // passes with a non-empty sender since the last pass without one
    bool hasSender = false;
    // Where the entry's record begins in the greylist's file image
    // (greylist_image.h), or kGreylistNoPlace; a copy has none.
    uint32_t place = kGreylistNoPlace;

    CGreylistEntry() = default;
    CGreylistEntry(const CGreylistEntry& other);
    CGreylistEntry& operator=(const CGreylistEntry& other);

    // The sender (empty when hasSender is false) and the recipient.
    std::string_view Sender() const { return {Texts(), senderLength}; }
    std::string_view Recipient() const { return {Texts() + senderLength, recipientLength}; }

    // Fills address, sender (null for none) and recipient, both lower-cased
    // (ASCII letters), and the key under mask.
    void Set(uint32_t address, const char* senderText, const char* recipientText, uint32_t mask);
    // Takes the texts as they are (the key is not made).
    void SetTexts(bool withSender, std::string_view senderText, std::string_view recipientText);
    // Computes key from the fields under mask.
    void SetKey(uint32_t mask);

    // Whether the entry is older than its lifetime at now: passedLifetime
    // once it has passed with a sender, else unpassedLifetime.
    bool HasExpired(int64_t now, int32_t passedLifetime, int32_t unpassedLifetime) const;
    // The decision for one more attempt at now (kGreylistDefer or
    // kGreylistPass), updating time and counts: an expired entry starts over
    // (deferred); within delay seconds of its reference time it is deferred;
    // after that it passes. A pass with a non-empty sender moves the
    // reference time so that later attempts pass at once until the passed
    // lifetime runs out; a pass without sender (or with an empty one) lets
    // only this attempt through, and the next one in a later second starts
    // over.
    int Check(int64_t now, int32_t delay, int32_t passedLifetime, int32_t unpassedLifetime);

    // What the entry counts for in the greylist's memory report: 30 bytes
    // plus the lengths of its texts.
    int64_t ReportedSize() const { return 30 + static_cast<int64_t>(senderLength) + recipientLength; }
    // Where the texts lie, for readers that ask for them ahead of use.
    const char* Texts() const { return heapTexts ? heapTexts.get() : inlineTexts; }

private:
    // Room for the texts of most triplets inside the entry itself, which
    // then fills two cache lines: sorting, searching and saving read one
    // place per entry. Longer texts go to heapTexts.
    static constexpr size_t kInlineTexts = 80;

    // Makes room for texts of these lengths (contents undefined).
    char* Reserve(size_t senderSize, size_t recipientSize);

    uint32_t senderLength = 0;
    uint32_t recipientLength = 0;
    std::unique_ptr<char[]> heapTexts;
    char inlineTexts[kInlineTexts];
};

// The entry order under mask (kOrderBefore, kOrderSame, kOrderAfter): key, then masked
// address, then sender (none before any text), then recipient, texts as
// unsigned bytes. Sorting and searching both use it.
int CompareGreylistEntries(const CGreylistEntry& a, const CGreylistEntry& b, uint32_t mask);

// The mask of the leading octets that identify a client: 1 gives
// 0x000000FF, 2 0x0000FFFF, 3 0x00FFFFFF, anything else 0xFFFFFFFF.
uint32_t GreylistMaskOfOctets(int32_t octets);

// The address of a dotted-quad text (first octet in the low byte);
// kGreylistNoAddress for null, empty or unreadable text.
uint32_t GreylistAddressOf(const char* text);
