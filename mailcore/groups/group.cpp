/*
 * Loads a group from the configuration, keeps its member file up to date, picks the next member
 * for posts and translates between members and the reply addresses that stand for them. Load fills
 * the settings first, then reads the member file, and only then can it count the members and bring
 * nextMember into range. Configured members and file members stay in separate lists, and
 * memberCount is the sum of both. MakeSenderAddress and DecodeSenderAddress are a pair: a change
 * to the address format in one must be matched in the other.
 */
#include "mailcore/groups/group.h"

#include "foundation/codecs/base64.h"
#include "foundation/codecs/xor_bytes.h"
#include "foundation/text/ascii_case.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"
#include "mailcore/process_settings.h"
#include "message/email.h"
#include "message/email_address.h"
#include "mailcore/mailcore_result.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>

namespace {

// The byte every scrambled member address is XORed with.
constexpr char kScrambleKey = 0x5A;

// The modification time in nanoseconds, so that two writes within one second can still differ: 5 s
// and 7 ns give 5000000007. Callers take a negative result as failure.
int64_t FileTime(const std::string& path)
{
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0)
        return kMailcoreNotFound;
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

std::mt19937& GroupRandom()
{
    static std::mt19937 random{std::random_device{}()};
    return random;
}

// Base64 comes last so that the result is plain text fit for an address. DecodeSenderAddress ends
// this part at the first "-", a character the standard base64 alphabet does not have.
std::string Scrambled(const std::string& member)
{
    CStr text;
    XorBytes(member, text, kScrambleKey);
    CStr once;
    Base64Encode(text.View(), once, 0);
    text.Set(0, nullptr);
    XorBytes(once.View(), text, kScrambleKey);
    CStr twice;
    Base64Encode(text.View(), twice, 0);
    return std::string(twice.View());
}

// Undoes the steps of Scrambled in reverse order; XOR with the same byte is its own inverse, so
// one key serves both ways.
std::string Unscrambled(const std::string& scrambled)
{
    CStr text;
    Base64Decode(scrambled, text);
    CStr once;
    XorBytes(text.View(), once, kScrambleKey);
    text.Set(0, nullptr);
    Base64Decode(once.View(), text);
    CStr twice;
    XorBytes(text.View(), twice, kScrambleKey);
    return std::string(twice.View());
}

}  // namespace

bool CGroupMemberList::Add(const std::string& address)
{
    if (address.empty() || !lowered_.insert(AsciiLowerCopy(address)).second)
        return false;
    items_.push_back(address);
    return true;
}

bool CGroupMemberList::Contains(const std::string& address) const
{
    return lowered_.count(AsciiLowerCopy(address)) != 0;
}

void CGroupMemberList::Clear()
{
    items_.clear();
    lowered_.clear();
}

// Without a stored address it returns before changing anything. The member lists are added to, not
// cleared, so it expects a fresh group; nextMember may be set beforehand and is kept if still in
// range.
int CGroup::Load(int32_t record, CConfig& config, CXMLElement* descriptor)
{
    CStr text;
    if (config.GetString(descriptor, ConfigKey("groupdistributer:group:email"), text, nullptr, record) != 0)
        return 0;
    address = text.data ? text.data : "";
    // The reset to 0 makes a setting that GetBool does not fill read as off.
    auto flag = [&](const char* key, int32_t& out) {
        out = 0;
        config.GetBool(descriptor, key, &out, nullptr, record);
    };
    flag(ConfigKey("groupdistributer:group:enable"), enabled);
    displayName = config.GetStringValue(descriptor, ConfigKey("groupdistributer:group:name"), nullptr, record);
    aliases = TrimmedListSetting(config, descriptor, ConfigKey("groupdistributer:group:alias"), record);
    for (const std::string& member :
         TrimmedListSetting(config, descriptor, ConfigKey("groupdistributer:group:members"), record))
        members.Add(member);
    int32_t isMailbox = 0;
    flag(ConfigKey("groupdistributer:group:groupismailbox"), isMailbox);
    // The group's own address joins the configured members, so it counts in memberCount and
    // IsMember accepts it.
    if (isMailbox)
        members.Add(address);
    flag(ConfigKey("groupdistributer:group:replytogroup"), replyToGroup);
    flag(ConfigKey("groupdistributer:group:sender"), senderGroup);
    flag(ConfigKey("groupdistributer:group:sendervisible"), senderVisible);
    flag(ConfigKey("groupdistributer:group:senderfullmunge"), senderFullMunge);
    flag(ConfigKey("groupdistributer:group:sendergrproute"), senderGroupRoute);
    replyFromTemplate = config.GetStringValue(descriptor, ConfigKey("groupdistributer:group:senderreplyfromaddress"), nullptr, record);
    uint32_t flags = 0;
    config.GetFlags(descriptor, ConfigKey("groupdistributer:group:directions"), &flags, nullptr, record);
    // The stored bits sit one place higher than those in directions: a stored 6 becomes 3, inbound
    // and outbound, and a stored 2 becomes 1.
    directions = flags >> 1;
    flag(ConfigKey("groupdistributer:group:noattachments"), noAttachments);
    flag(ConfigKey("groupdistributer:group:onlymembers"), onlyMembers);
    int32_t kilobytes = 0;
    config.GetInt(descriptor, ConfigKey("groupdistributer:group:maxmessagesize"), &kilobytes, nullptr, record);
    // Widened before multiplying, since 3000000 KB is 3072000000 bytes and would not fit in 32
    // bits.
    maximumSize = static_cast<int64_t>(kilobytes) * 1024;
    flag(ConfigKey("groupdistributer:group:nominatedgroup"), nominatedGroup);
    flag(ConfigKey("groupdistributer:group:subscription"), subscription);
    config.GetChoice(descriptor, ConfigKey("groupdistributer:group:dist"), &distribution, nullptr, record);
    config.GetChoice(descriptor, ConfigKey("groupdistributer:group:seq"), &sequence, nullptr, record);
    if (nominatedGroup)
        for (const std::string& member :
             TrimmedListSetting(config, descriptor, ConfigKey("groupdistributer:group:nominatedmembers"), record))
            nominatedMembers.Add(member);
    if (subscription)
        subscribePassword = config.GetStringValue(descriptor, ConfigKey("groupdistributer:group:subscribepassword"), nullptr, record);
    memberFile = config.GetStringValue(descriptor, ConfigKey("groupdistributer:group:filemembers"), nullptr, record);
    // Must come before the count below. If the file cannot be read, fileMembers is left as it was
    // and the group works with its configured members.
    ReadMemberFile();
    memberCount = static_cast<int32_t>(members.Size() + fileMembers.size());
    // Keeps nextMember between 0 and memberCount - 1. A position carried over from before survives
    // unless the list has shrunk: 5 with four members restarts at 0.
    if (memberCount == 0)
        nextMember = 0;
    else if (sequence == 1)
        nextMember = static_cast<int32_t>(GroupRandom()() % static_cast<uint32_t>(memberCount));
    else if (nextMember >= memberCount)
        nextMember = 0;
    return 1;
}

// The time is taken before the content, so a write that comes in between leaves a later time on
// the file and RefreshMemberFile reads it again. The old list is replaced only once the new one is
// complete.
bool CGroup::ReadMemberFile()
{
    const int64_t time = FileTime(memberFile);
    if (time < 0)
        return false;
    std::ifstream file(memberFile, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream read;
    read << file.rdbuf();
    const std::string text = read.str();
    std::vector<std::string> addresses;
    size_t start = 0;
    // start may equal the text size after a final separator; that last pass finds an empty item,
    // which is dropped. Empty items between separators, as in "\r\n", are dropped too.
    while (start <= text.size()) {
        const size_t end = text.find_first_of(",;\r\n\t", start);
        std::string item = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!item.empty())
            addresses.push_back(std::move(item));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    fileMembers = std::move(addresses);
    memberFileTime = time;
    return true;
}

// An unchanged or missing file returns early and keeps the list in memory. After a new read the
// count must follow, because AdvanceNextMember works from it.
void CGroup::RefreshMemberFile(CLog* log)
{
    const int64_t time = FileTime(memberFile);
    if (time < 0 || time <= memberFileTime)
        return;
    if (log)
        log->Printf(kLogMessage, kLogFull, "Groups member file is modified, so reading file into memory");
    if (ReadMemberFile())
        memberCount = static_cast<int32_t>(members.Size() + fileMembers.size());
}

void CGroup::AdvanceNextMember()
{
    if (memberCount <= 0) {
        nextMember = 0;
        return;
    }
    // In turn, three members give 0, 1, 2, 0. The random draw may pick the same member twice
    // running.
    if (sequence != 0)
        nextMember = static_cast<int32_t>(GroupRandom()() % static_cast<uint32_t>(memberCount));
    else
        nextMember = nextMember + 1 >= memberCount ? 0 : nextMember + 1;
}

// Without the group route, the group's address itself; with full munge,
// "grp-", the member scrambled (XOR, base64, XOR, base64), "-" and the
// group's address; otherwise the member's local part (unwrapped), "_",
// its domain, "_grp_" and the group's address.
std::string CGroup::MakeSenderAddress(const std::string& member) const
{
    if (!senderGroupRoute)
        return address;
    if (senderFullMunge)
        return "grp-" + Scrambled(member) + "-" + address;
    CEmailAddress parsed(member.c_str(), nullptr);
    const std::string local(parsed.GetLocalPart(true));
    const char* domain = parsed.GetDomain();
    return local + "_" + (domain ? domain : "") + "_grp_" + address;
}

bool CGroup::DecodeSenderAddress(const std::string& text, std::string& member, std::string& group)
{
    if (text.compare(0, 4, "grp-") == 0) {
        // The search starts behind the prefix's own dash. Later dashes belong to the group address
        // and stay in it.
        const size_t dash = text.find('-', 4);
        if (dash == std::string::npos)
            return false;
        member = Unscrambled(text.substr(4, dash - 4));
        group = text.substr(dash + 1);
        return !member.empty() && !group.empty();
    }
    const size_t mark = text.find("_grp_");
    if (mark == std::string::npos)
        return false;
    group = text.substr(mark + 5);
    const std::string before = text.substr(0, mark);
    const size_t last = before.rfind('_');
    if (last == std::string::npos)
        return false;
    member = before.substr(0, last) + "@" + before.substr(last + 1);
    return !group.empty();
}

void CGroup::ApplyReplyFrom(CEmail& email) const
{
    if (replyFromTemplate.empty())
        return;
    CEmailAddress from;
    const char* fromText = email.fromField.GetAddress();
    from.Parse(fromText ? fromText : "", nullptr);
    // Without a valid From address, the return path supplies the parts for the template.
    if (!from.IsValid(false))
        from.Parse(email.traceFields.GetReturnPath() ? email.traceFields.GetReturnPath() : "", nullptr);
    CStr result(replyFromTemplate.c_str());
    const std::string local(from.GetLocalPart(false));
    result.ReplaceAllSz(11, "<localpart>", local.c_str(), nullptr);
    result.ReplaceAllSz(8, "<domain>", from.GetDomain() ? from.GetDomain() : "", nullptr);
    email.SetFrom(result.data);
}
