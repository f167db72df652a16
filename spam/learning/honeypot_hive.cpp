/*
 * Reduces a message to a few 32-bit keys (client address, hash of the simplified subject, checksum
 * sum of the body, two codes per image shape) and counts in one bee store per trait how often each
 * key came from spam or good mail. Teaching and checking build their keys with the same functions,
 * so a change to any key function cuts off the bees already on disk. Init gives the stores their
 * paths and must run before Load, Save or MergeFolder. Checking ends at the first kind that
 * matches, while teaching goes through all traits. The address filter is asked on both paths.
 */
#include "spam/learning/honeypot_hive.h"

#include "foundation/codecs/checksum.h"
#include "foundation/containers/sz_list.h"
#include "foundation/files/folders.h"
#include "foundation/files/mem_stream.h"
#include "foundation/text/binstr.h"
#include "foundation/text/string_replace.h"
#include "foundation/time/date_text.h"
#include "message/mail_address.h"
#include "message/email.h"
#include "message/email_report_detection.h"
#include "message/message_file_header.h"
#include "message/mime_content_type.h"
#include "foundation/images/image_probe.h"
#include "message/private_address.h"
#include "spam/checks/image_part_check.h"

#include <arpa/inet.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <filesystem>
#include <string_view>
#include <utility>

namespace {

// Capacities of the IP, subject, image and count stores.
constexpr size_t kIPCapacity = 262144;
constexpr size_t kSubjectCapacity = 52428;
constexpr size_t kImageCapacity = 262144;
constexpr size_t kCountCapacity = 43690;
// A normalised subject is cut to this and used from kMinSubject characters.
constexpr size_t kMaxSubject = 47;
// Shorter subjects say too little to tell mails apart, so NormaliseSubject refuses them and they
// are neither taught nor looked up.
constexpr size_t kMinSubject = 4;

// The body key sums the pieces of the first this many bytes (the piece
// that crosses it still counts).
constexpr int64_t kBodyKeyLimit = 65536;
// A first piece counts only with more text than this after its blank line.
constexpr size_t kBodyKeyFirstText = 1024;

// Subject prefixes stripped, each as often as it repeats, in this order.
constexpr std::string_view kSubjectPrefixes[] = {
    "re:", "fwd:", "aw:", "re_", "fwd_", "aw_", "re ", "fwd ", "aw ", "adv:", "[spam]", "[spam?]", "[bulk]",
    "potential spam:",
};
// Bytes trimmed off both ends of a subject.
constexpr std::string_view kSubjectTrim = " \r\n\t,.;{}[]<>@~'#\"&`\\|\xAC";

// The IPv4 address of a dotted text in network byte order, as the bee key.
bool IPKey(const char* address, uint32_t* key)
{
    in_addr parsed{};
    if (!address || inet_pton(AF_INET, address, &parsed) != 1)
        return false;
    *key = parsed.s_addr;
    return true;
}

std::string DottedAddress(uint32_t key)
{
    // Undoes IPKey. The text is always in the plain dotted form, so filter and prefix tests see
    // one spelling per address.
    in_addr address{};
    address.s_addr = key;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// The local part of the first recipient (all of it without an at sign).
std::string RecipientLocalPart(CEmail& email)
{
    const char* recipient = email.envelope.GetRecipient(0);
    return std::string(AddressLocalText(recipient ? recipient : ""));
}

std::string SubjectOf(CEmail& email)
{
    const char* subject = email.subjectField.GetText(nullptr);
    return subject ? subject : "";
}

// An image part's width and height, read from its first kImageHead bytes
// (decoded); false when they cannot be read.
constexpr int32_t kImageHead = 2048;
bool ImageShape(CMimePart& part, int32_t* width, int32_t* height)
{
    // The callback returns false after the first piece, which ends the reading there, so a large
    // image is not decoded in full just to find its size.
    std::string head;
    part.ReadDecodedPieces(kImageHead, [&head](const CStr& piece) {
        head.assign(piece.data ? piece.data : "", piece.length);
        return false;
    });
    // Sizes of zero or less are refused here because the shape codes need a real width and height.
    return !head.empty() && GetImageSize(part.contentType.GetImageType(), head.size(), head.data(), width, height) == 0 &&
           *width > 0 && *height > 0;
}

// Calls visit with the type, size and shape of each image attachment of
// email, and of the last image in each PDF attachment (as a GIF of the
// image's data length), while it returns true.
template <class Visit>
void ForEachImage(CEmail& email, Visit&& visit)
{
    const int flags = kAttachImages | kAttachInline;
    for (CMimeMessage* part = email.FindFirstAttachment(flags); part; part = email.FindNextAttachment(part, flags)) {
        int32_t width = 0;
        int32_t height = 0;
        // Stays true for a part that cannot be measured, so that part is passed over and the walk
        // goes on to the next one.
        bool goOn = true;
        if (part->contentType.GetImageType() != kImageNone) {
            if (ImageShape(*part, &width, &height))
                goOn = visit(part->contentType.GetImageType(), static_cast<int64_t>(part->GetSize()), width, height);
        } else {
            int32_t length = 0;
            bool dominant = false;
            // Any attachment that is not an image is probed as a PDF. Its image is reported as a
            // GIF, so it shares keys with a GIF attachment of the same shape and size code, both
            // when taught and when checked.
            if (ProbePdfImages(*part, &width, &height, &length, &dominant) && width > 0 && height > 0)
                goOn = visit(kImageGif, static_cast<int64_t>(length), width, height);
        }
        if (!goOn)
            return;
    }
}

// The message an attached-e-mail part holds, read decoded in pieces of
// kAttachedPiece bytes (without the line breaks that end the part's header
// block, with which its content begins) into a message file in memory that
// email takes as its source; false when nothing could be read or attached.
constexpr int32_t kAttachedPiece = 131072;
bool ReadAttachedEmail(CMimePart& part, CEmail& email)
{
    // Pieces are gathered until the limit is reached, which bounds the memory used by a part that
    // decodes to far more than expected.
    std::string content;
    part.ReadDecodedPieces(kAttachedPiece, [&content](const CStr& piece) {
        content.append(piece.data ? piece.data : "", static_cast<size_t>(piece.length));
        return content.size() < static_cast<size_t>(CHoneypotHive::kAttachedLimit);
    });
    // When the content holds nothing but line breaks, find_first_not_of gives npos, erase then
    // removes everything, and the empty test below refuses the part.
    content.erase(0, content.find_first_not_of("\r\n"));
    if (content.empty() || content.size() >= static_cast<size_t>(CHoneypotHive::kAttachedLimit))
        return false;
    // The message file header has to be in the stream before the content, since email reads its
    // source as a message file.
    auto stream = std::make_unique<CMemStream>();
    if (WriteMessageFileHeader(*stream, kEmailTypeTag, -1) != kStreamOk)
        return false;
    stream->buffer.Append(static_cast<int32_t>(content.size()), content.data());
    std::unique_ptr<CStream> source = std::move(stream);
    return email.AttachStream(source) == kEmailOk;
}

// Loopback, private and link-local addresses, which are never learnt.
bool IsLocalAddress(uint32_t key)
{
    const std::string dotted = DottedAddress(key);
    return IsPrivateIPAddress(dotted.c_str()) || dotted.starts_with("169.254.");
}

std::string BeeDate(const HoneyBee& bee)
{
    // The bee keeps only the upper 16 bits of its time, so the date shown can lie up to 65535
    // seconds, about 18 hours, before the real last use.
    CBinStr date;
    SetDate(date, bee.Time(), 1);
    return std::string(date.data ? date.data : "", date.length);
}

std::string Counts(const HoneyBee& bee)
{
    return " " + std::to_string(bee.SpamCount()) + " " + std::to_string(bee.GoodCount()) + " " + BeeDate(bee);
}

std::string IPLine(const HoneyBee& bee) { return DottedAddress(bee.key) + Counts(bee); }

std::string CountLine(const HoneyBee& bee)
{
    char hex[16];
    snprintf(hex, sizeof hex, "%x", bee.key);
    return hex + Counts(bee);
}

std::string SubjectLine(const HoneyBee& bee)
{
    // The key is printed as a signed number, so keys from 0x80000000 up appear negative.
    return std::to_string(bee.SpamCount()) + " " + std::to_string(bee.GoodCount()) + " [" + bee.text + "]" +
           std::to_string(static_cast<int32_t>(bee.key)) + BeeDate(bee);
}

std::string ImageLine(const HoneyBee& bee)
{
    static constexpr const char* kTypes[] = {"gif ", "png ", "jpg "};
    const uint32_t type = (bee.key >> 24) & 15;
    std::string line = type < 3 ? kTypes[type] : "??? ";
    char shape[64];
    // A first key holds width and height in steps of 16 pixels, so a width code of 40 prints as
    // 640. A second key prints its ratio and area codes as they are.
    if ((bee.key >> 28) == 1)
        snprintf(shape, sizeof shape, "%ldx%ld %ldkb", static_cast<long>(((bee.key >> 8) & 0xFF) * 16),
                 static_cast<long>((bee.key & 0xFF) * 16),
                 static_cast<long>(std::pow(10.0, ((bee.key >> 16) & 0xFF) / 64)));
    else
        snprintf(shape, sizeof shape, "%ld %ld", static_cast<long>((bee.key >> 16) & 0xFF),
                 static_cast<long>(bee.key & 0xFFFF));
    return line + shape + Counts(bee);
}

}  // namespace

void CHoneypotHive::Init(const std::string& hiveFolder, int threshold)
{
    folder = hiveFolder;
    ipBees.Init(folder + "/beesip.dat", kIPCapacity, kBeeAge);
    subjectBees.Init(folder + "/beessbj.dat", kSubjectCapacity, kBeeAge);
    imageBees.Init(folder + "/beesimg.dat", kImageCapacity, kBeeAge);
    countBees.Init(folder + "/beescnt.dat", kCountCapacity, kBeeAge);
    if (threshold == -1) {
        subjectThreshold = countThreshold = 2;
        imageThreshold = ipThreshold = 1;
    } else {
        subjectThreshold = countThreshold = imageThreshold = ipThreshold = threshold;
    }
}

CHoneyBeeStore& CHoneypotHive::Store(Kind kind)
{
    switch (kind) {
    case kKindIP:
        return ipBees;
    case kKindSubject:
        return subjectBees;
    case kKindImage:
        return imageBees;
    // The count store is returned after the switch, so a value outside the enum also gets it and
    // the function returns a valid store on every path.
    case kKindCount:
        break;
    }
    return countBees;
}

void CHoneypotHive::Load()
{
    for (CHoneyBeeStore* store : {&ipBees, &countBees, &subjectBees, &imageBees})
        store->Load();
}

int32_t CHoneypotHive::Save(int threshold, time_t now)
{
    if (!folder.empty())
        CreateDirectoryTree(folder.c_str(), 0);
    int32_t result = kSpamUnchanged;
    for (CHoneyBeeStore* store : {&ipBees, &countBees, &subjectBees, &imageBees}) {
        const int32_t saved = store->Save(threshold, now);
        // A failure always replaces the result, while kSpamOk replaces only kSpamUnchanged. One
        // failed store therefore still shows after later stores were written, and the loop goes on
        // so that the others are saved all the same.
        if (saved < 0 || (saved == kSpamOk && result == kSpamUnchanged))
            result = saved;
    }
    return result;
}

void CHoneypotHive::WriteText()
{
    // Each store needs the line function of its own kind, because the same 32 bits mean an
    // address, a hash, a checksum or packed shape codes.
    ipBees.WriteText(IPLine);
    subjectBees.WriteText(SubjectLine);
    countBees.WriteText(CountLine);
    imageBees.WriteText(ImageLine);
}

int32_t CHoneypotHive::MergeFolder(const std::string& otherFolder, std::string& report)
{
    static constexpr std::pair<std::string_view, Kind> kFiles[] = {
        {"beesip.dat", kKindIP}, {"beescnt.dat", kKindCount}, {"beessbj.dat", kKindSubject}, {"beesimg.dat", kKindImage}};
    // A folder that cannot be opened yields no entries, so the result is kSpamOk with an empty
    // report.
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(otherFolder, error))
        if (entry.path().extension() == ".dat" && entry.is_regular_file(error))
            files.push_back(entry.path().string());
    // Directory order is unspecified. Sorting makes the report repeatable and fixes which file is
    // last, and so whose result is returned.
    std::sort(files.begin(), files.end());
    int32_t result = kSpamOk;
    for (const std::string& file : files) {
        // The end of the path decides the kind, so both "beesip.dat" and "old-beesip.dat" go into
        // the IP store.
        const auto kind = std::find_if(std::begin(kFiles), std::end(kFiles),
                                       [&file](const auto& known) { return file.ends_with(known.first); });
        size_t added = 0;
        if (kind == std::end(kFiles)) {
            result = kSpamUnknownFile;
        } else {
            CHoneyBeeStore& store = Store(kind->second);
            // The store's own file has to be read before the other one. Load without a path works
            // only on an empty store, so after the merge the own bees could no longer be read and
            // the save below would write the file without them.
            store.Load();
            // Taken after the own file is loaded, so that its bees do not count as added.
            const size_t before = store.Size();
            store.Load(file);
            if (!folder.empty())
                CreateDirectoryTree(folder.c_str(), 0);
            result = store.Save(-1, 0) < 0 ? kSpamWriteFailed : kSpamOk;
            // Only new keys make the store larger. A file whose keys are all known can raise
            // counts and still be reported as bringing no new data.
            added = store.Size() - before;
        }
        if (result != kSpamOk)
            report += "Error merging '" + file + "',";
        else if (added == 0)
            report += "No new data in'" + file + "',";
        else
            report += "Merged '" + file + "'-> added " + std::to_string(added) + " bees, ";
    }
    return result;
}

bool CHoneypotHive::NormaliseSubject(const std::string& subject, const std::string& remove, std::string& normalised)
{
    // Turns variants of one subject into one text. For example "RE:Win $500.00 now! Click" is
    // lower-cased, loses "re:", becomes "win$#now" in the loop, where the exclamation mark ends
    // it, and passes with its 8 characters.
    std::string text = subject;
    // Comes first because the prefixes are written in lower case. Only A to Z change, whatever the
    // locale, and other bytes stay as they are.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c); });
    std::string_view rest = text;
    for (std::string_view prefix : kSubjectPrefixes)
        while (rest.starts_with(prefix))
            rest.remove_prefix(prefix.size());
    text = std::string(rest);
    // Spam often names its recipient, which would give each copy its own key. With remove "sales",
    // "sales, your order" becomes " , your order", and the trimming below then cuts the leftover
    // space and comma, so this step must stay ahead of it.
    if (!remove.empty())
        text = ReplaceAll(std::move(text), remove, " ");
    const size_t first = text.find_first_not_of(kSubjectTrim);
    if (first == std::string::npos)
        text.clear();
    else
        text = text.substr(first, text.find_last_not_of(kSubjectTrim) - first + 1);
    const auto numeric = [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == ','; };
    std::string squeezed;
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (numeric(c)) {
            // Looks at the previous character of text, not of squeezed, so a run of digits gives a
            // single mark whatever its length, but "10 000" gives "##" because the space parts two
            // runs.
            if (at == 0 || !numeric(text[at - 1]))
                squeezed.push_back('#');
            continue;
        }
        if (c == '.' || c == '?' || c == '!')
            break;
        if (c == ' ' || c == '\r' || c == '\n' || c == '\t')
            continue;
        // Compares with the last character kept. Blanks are already dropped by then, so "$ $ $"
        // shrinks to one "$" just as "$$$" does.
        if ((c == ':' || c == '_' || c == '$') && !squeezed.empty() && squeezed.back() == c)
            continue;
        squeezed.push_back(c);
    }
    if (squeezed.size() > kMaxSubject)
        squeezed.resize(kMaxSubject);
    // normalised is written only on success, so callers may use it only after true.
    if (squeezed.size() < kMinSubject)
        return false;
    normalised = std::move(squeezed);
    return true;
}

void CHoneypotHive::ImageKeys(int32_t type, int64_t size, int32_t width, int32_t height, uint32_t* key1, uint32_t* key2)
{
    const int64_t kilobytes = size / 1024;
    // A logarithmic code, 64 steps for each factor of ten: 50 KB gives 64 * 1.699 = 108. Below 2
    // KB it is 0, which also keeps log10 away from 0, and the cap at 255 keeps the code within its
    // 8 bits.
    const int64_t sizeCode = kilobytes < 2 ? 0 : std::min<int64_t>(255, static_cast<int64_t>(64 * std::log10(kilobytes)));
    // Rounds up to steps of 16 pixels, so widths 625 to 640 all give 40. From 4065 pixels on the
    // code stays at 255 and cannot run into the neighbouring field.
    const int64_t widthCode = std::min<int64_t>(255, (width + 15) / 16);
    const int64_t heightCode = std::min<int64_t>(255, (height + 15) / 16);
    // The top digit, 1 or 2, keeps the two keys apart in the store they share. A 640x480 JPEG
    // (type 2) of 50 KB gets key1 0x126C281E, from the codes 108, 40 and 30, and key2 0x221502C7,
    // from ratio 21 and area 76800 / 108 = 711.
    const uint32_t typeBits = static_cast<uint32_t>(type & 15) * 0x1000000;
    *key1 = 0x10000000 + typeBits + static_cast<uint32_t>(sizeCode * 0x10000 + widthCode * 0x100 + heightCode);
    const int64_t quarterArea = static_cast<int64_t>(width) * height / 4;
    // A size code of 0 must not be divided by, so small files use the quarter area itself. Only
    // its low 16 bits go into the key: 76800 is kept as 11264.
    const int64_t area = sizeCode ? quarterArea / sizeCode : quarterArea;
    const int64_t ratio = height > 0 ? (16 * static_cast<int64_t>(width) / height) & 255 : 0;
    *key2 = 0x20000000 + typeBits + static_cast<uint32_t>(ratio * 0x10000 + (area & 0xFFFF));
}

bool CHoneypotHive::Refused(const char* address) const { return filter.FindDisallowed(address) != nullptr; }

int32_t CHoneypotHive::Verdict(const HoneyBee* bee, int threshold)
{
    if (!bee)
        return kNoVerdict;
    // One good sighting outweighs any number of spam ones: a bee with 200 spam and 1 good is known
    // good. This test must therefore stay before the threshold.
    if (bee->GoodCount() != 0)
        return kKnownGood;
    return bee->SpamCount() >= static_cast<uint32_t>(threshold) ? kMatched : kNoVerdict;
}

bool CHoneypotHive::TeachIP(const char* address, bool spam, time_t now)
{
    uint32_t key = 0;
    // The filter gets the address rebuilt from the key, not the caller's text. A message without
    // an address arrives as an empty string, fails in IPKey and teaches nothing.
    if (!IPKey(address, &key) || IsLocalAddress(key) || Refused(DottedAddress(key).c_str()))
        return false;
    ipBees.Teach(key, std::string(), spam, now);
    return true;
}

bool CHoneypotHive::TeachSubject(const std::string& subject, const std::string& remove, bool spam, time_t now)
{
    std::string normalised;
    if (!NormaliseSubject(subject, remove, normalised))
        return false;
    // The text is stored beside its hash, so two subjects with the same hash remain separate bees.
    // The hash arguments must equal those in CheckSubject, or taught subjects would not be found
    // again.
    subjectBees.Teach(HashString(normalised.c_str(), 1, 4294967295u), normalised, spam, now);
    return true;
}

bool CHoneypotHive::TeachBodyKey(uint32_t key, bool spam, time_t now)
{
    // BodyKey returns 0 when it had nothing to sum. A bee for 0 would match every such message.
    if (key == 0)
        return false;
    countBees.Teach(key, std::string(), spam, now);
    return true;
}

bool CHoneypotHive::TeachImage(int32_t type, int64_t size, int32_t width, int32_t height, bool spam, time_t now)
{
    if (width <= 0 || height <= 0)
        return false;
    uint32_t key1 = 0;
    uint32_t key2 = 0;
    ImageKeys(type, size, width, height, &key1, &key2);
    // Has to be asked before key1 is taught below, since that creates the bee and the answer would
    // then always be true.
    const bool hadKey1 = imageBees.Contains(key1, std::string());
    const bool hadKey2 = imageBees.TeachExisting(key2, std::string(), spam, now);
    imageBees.Teach(key1, std::string(), spam, now);
    // A new second key is added only for an image unknown under both keys. If just key1 was known,
    // key2 stays absent; if just key2 was known, it has been counted above and key1 is now new.
    if (!hadKey1 && !hadKey2)
        imageBees.Teach(key2, std::string(), spam, now);
    return true;
}

int32_t CHoneypotHive::CheckIP(const char* address, time_t now, uint32_t* key)
{
    uint32_t ipKey = 0;
    if (!IPKey(address, &ipKey))
        return kNoVerdict;
    // Looking a bee up also refreshes its time, so addresses that keep turning up count as
    // recently used when the store is pruned.
    int32_t result = Verdict(ipBees.Lookup(ipKey, std::string(), now), ipThreshold);
    // Bees learnt before an address was excluded are still in the store, so the filter is asked
    // again here. It takes away only a match; a known good address keeps its verdict.
    if (result != kKnownGood && Refused(DottedAddress(ipKey).c_str()))
        result = kNoVerdict;
    if (result == kMatched)
        *key = ipKey;
    return result;
}

int32_t CHoneypotHive::CheckSubject(const std::string& subject, const std::string& remove, time_t now, uint32_t* key)
{
    std::string normalised;
    if (!NormaliseSubject(subject, remove, normalised))
        return kNoVerdict;
    const uint32_t subjectKey = HashString(normalised.c_str(), 1, 4294967295u);
    // The lookup needs both hash and text to agree, so another subject that happens to share the
    // hash gives no verdict.
    const int32_t result = Verdict(subjectBees.Lookup(subjectKey, normalised, now), subjectThreshold);
    if (result == kMatched)
        *key = subjectKey;
    return result;
}

int32_t CHoneypotHive::CheckBodyKey(uint32_t bodyKey, time_t now)
{
    if (bodyKey == 0)
        return kNoVerdict;
    return Verdict(countBees.Lookup(bodyKey, std::string(), now), countThreshold);
}

int32_t CHoneypotHive::CheckImage(int32_t type, int64_t size, int32_t width, int32_t height, time_t now, uint32_t* key)
{
    if (width <= 0 || height <= 0)
        return kNoVerdict;
    uint32_t key1 = 0;
    uint32_t key2 = 0;
    ImageKeys(type, size, width, height, &key1, &key2);
    uint32_t found = key1;
    const HoneyBee* bee = imageBees.Lookup(key1, std::string(), now);
    // The second key is tried only when no bee has the first. A key1 bee that is known good, or
    // still below the threshold, settles the answer without key2.
    if (!bee) {
        found = key2;
        bee = imageBees.Lookup(key2, std::string(), now);
    }
    const int32_t result = Verdict(bee, imageThreshold);
    if (result == kMatched)
        *key = found;
    return result;
}

int32_t CHoneypotHive::Check(int32_t kinds, CEmail& email, int32_t* kind, uint32_t* key, time_t now)
{
    if (now == 0)
        now = time(nullptr);
    // One variable carries the answer through all kinds, and only a match returns early. A known
    // good address followed by an unknown subject thus ends as kNoVerdict when these two kinds are
    // asked.
    int32_t result = kNoVerdict;
    if (kinds & kKindIP) {
        *kind = kKindIP;
        if (email.clientIP.length > 0) {
            const std::string address(email.clientIP.data, email.clientIP.length);
            result = CheckIP(address.c_str(), now, key);
        }
        if (result == kMatched)
            return result;
    }
    if (kinds & kKindSubject) {
        *kind = kKindSubject;
        // The recipient's local part is removed just as in Teach; otherwise the same mail would
        // give different keys when taught and when checked.
        result = CheckSubject(SubjectOf(email), RecipientLocalPart(email), now, key);
        if (result == kMatched)
            return result;
    }
    if (kinds & kKindCount) {
        *kind = kKindCount;
        const uint32_t bodyKey = BodyKey(email);
        result = CheckBodyKey(bodyKey, now);
        if (result == kMatched) {
            *key = bodyKey;
            return result;
        }
    }
    if (kinds & kKindImage) {
        *kind = kKindImage;
        // Each image overwrites result and a match stops the walk, so without a match the answer
        // is that of the last image visited.
        ForEachImage(email, [&](int32_t type, int64_t size, int32_t width, int32_t height) {
            result = CheckImage(type, size, width, height, now, key);
            return result != kMatched;
        });
    }
    return result;
}

int32_t CHoneypotHive::Teach(CEmail& email, bool force, bool spam, time_t now)
{
    if (now == 0)
        now = time(nullptr);
    const char* trust = email.metaValues.Get("trust");
    // A trusted message is turned away first, so force can override IsTeachable but not trust.
    if ((trust && strcmp(trust, "trusted") == 0) || !(force || IsTeachable(email)))
        return 1;
    const std::string client = email.clientIP.length > 0 ? std::string(email.clientIP.data, email.clientIP.length)
                                                          : std::string(email.traceFields.GetReceivedIP() ? email.traceFields.GetReceivedIP() : "");
    // The results of the single traits are not looked at: 0 means the message was accepted for
    // teaching, even if its address was refused or its subject too short.
    TeachIP(client.c_str(), spam, now);
    TeachSubject(SubjectOf(email), RecipientLocalPart(email), spam, now);
    TeachBodyKey(BodyKey(email), spam, now);
    ForEachImage(email, [&](int32_t type, int64_t size, int32_t width, int32_t height) {
        TeachImage(type, size, width, height, spam, now);
        return true;
    });
    return 0;
}

int32_t CHoneypotHive::TeachAttached(CEmail& feedback, bool spam, time_t now, int32_t* counter)
{
    if (now == 0)
        now = time(nullptr);
    // A steady clock is not moved by changes to the system time. The limit is tested between
    // attachments, so one that has been started is finished.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kAttachedTime);
    const CEmailAddress* sender = feedback.envelope.GetSender();
    // The sender of the feedback takes the place that the first recipient has in Teach, as the
    // person whose name the reported subject may contain.
    const std::string remove(sender ? sender->GetLocalPart() : std::string_view());
    bool taught = false;
    for (CMimeMessage* part = feedback.FindFirstAttachment(kAttachEmails);
         part && std::chrono::steady_clock::now() < deadline; part = feedback.FindNextAttachment(part, kAttachEmails)) {
        // The part's own size is tested before any reading; ReadAttachedEmail tests the decoded
        // bytes again. Parts refused here or below are skipped and the walk goes on.
        if (!part->contentType.IsAttachedEmail() || part->GetSize() >= kAttachedLimit)
            continue;
        CEmail attached;
        if (!ReadAttachedEmail(*part, attached) || !IsTeachable(attached))
            continue;
        // The received address may be null, which IPKey turns down, so the subject and images are
        // still taught.
        TeachIP(attached.traceFields.GetReceivedIP(), spam, now);
        TeachSubject(SubjectOf(attached), remove, spam, now);
        ForEachImage(attached, [&](int32_t type, int64_t size, int32_t width, int32_t height) {
            TeachImage(type, size, width, height, spam, now);
            return true;
        });
        taught = true;
        if (counter)
            ++*counter;
    }
    return taught ? 0 : 1;
}

bool CHoneypotHive::IsTeachable(CEmail& email)
{
    // Bounces and automatic replies come from ordinary mail servers, and bees taught from them
    // would match the same kind of harmless mail later.
    if (IsNDR(email, kNDRSubject) || IsOutOfOffice(email) || email.IsAutoGenerated() ||
        email.IsAutoReply(kAutoReplySubmitted | kAutoReplyPrecedence | kAutoReplySuppress))
        return false;
    const char* marked = email.metaValues.Get("spamblocker");
    if (marked && strcmp(marked, "marked") == 0)
        return false;
    // A message without a From address passes this block. Names are compared whole and without
    // regard to case, so "Postmaster" is refused while "postmaster-eu" is not.
    if (const CEmailAddress* from = email.fromField.Get()) {
        const std::string local(from->GetLocalPart());
        if (strcasecmp(local.c_str(), "postmaster") == 0 || strcasecmp(local.c_str(), "mailer-daemon") == 0)
            return false;
        const char* name = from->GetDisplayName();
        for (const char* automatic : {"mail delivery", "postmaster", "post master"})
            if (name && strcasecmp(name, automatic) == 0)
                return false;
    }
    static constexpr std::string_view kFailed = "X-Failed-Recipients:";
    const char* failed = email.GetHeaderValue(static_cast<int32_t>(kFailed.size()), kFailed.data());
    // The header counts only when it holds more than blanks; an empty one does not stop the
    // teaching.
    return !failed || std::string_view(failed).find_first_not_of(" \t\r\n") == std::string_view::npos;
}

uint32_t CHoneypotHive::BodyKey(CEmail& email)
{
    // Reading starts at the beginning whatever was read before, and the reset at the end leaves
    // the message ready for the next reader.
    email.ResetRead();
    uint32_t sum = 0;
    int64_t counted = 0;
    bool first = true;
    while (counted < kBodyKeyLimit) {
        const std::unique_ptr<CStr> piece = email.ReadChunk();
        if (!piece)
            break;
        std::string_view bytes(piece->data ? piece->data : "", piece->length);
        if (first) {
            first = false;
            const size_t blank = bytes.find("\r\n\r\n");
            // A first piece without a blank line, or with 1024 bytes or less after it, is left out
            // and adds nothing to counted. With 8192 bytes and a header block of 2000, the other
            // 6192 are summed, but counted grows by all 8192.
            if (blank == std::string_view::npos || bytes.size() - blank - 4 <= kBodyKeyFirstText)
                continue;
            counted += static_cast<int64_t>(bytes.size());
            bytes.remove_prefix(blank + 4);
        } else {
            counted += static_cast<int64_t>(bytes.size());
        }
        // Each piece has its own checksum and these are added up, so the key depends on where
        // ReadChunk cuts the message. Other piece sizes would give other keys, and the stored bees
        // would no longer match.
        sum += Crc16(static_cast<int32_t>(bytes.size()), bytes.data());
    }
    email.ResetRead();
    return sum;
}

int32_t CHoneypotHive::Save() { return Save(-1, time(nullptr)); }

std::string CHoneypotHive::Merge(const char* otherFolder)
{
    // A null folder is treated as an empty path, which lists no files and gives an empty report.
    // Failures reach the caller only through the report text.
    std::string report;
    MergeFolder(otherFolder ? otherFolder : "", report);
    return report;
}

void CHoneypotHive::SetExcludedIPs(const std::vector<std::string>& ips)
{
    // Stays null when ips is empty, so the filter is then handed no list rather than an empty one.
    CSZList* list = nullptr;
    if (!ips.empty()) {
        list = new CSZList();
        for (const std::string& ip : ips)
            list->AddCopy(ip.c_str());
    }
    filter.SetLists(nullptr, &list, nullptr);
}

int64_t CHoneypotHive::MemoryUse() const
{
    return 320 + ipBees.MemoryUse() + countBees.MemoryUse() + subjectBees.MemoryUse() + imageBees.MemoryUse() +
           filter.GetMemorySize();
}

std::unique_ptr<CSpamHive> MakeHoneypotHive(const char* folder)
{
    auto hive = std::make_unique<CHoneypotHive>();
    // Must precede Load, which reads from the paths set here.
    hive->Init(folder ? folder : "", -1);
    hive->Load();
    return hive;
}
