// One configured group (mailing list): its members from the configuration
// and from a member file, who may post, how posts are spread over the
// members, and, for a sender group, the identity its members' messages
// take on with reply addresses that lead back to them through the group.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class CConfig;
class CEmail;
class CLog;
class CXMLElement;

// Addresses in the order added, each once, found without regard to case.
class CGroupMemberList {
public:
    // False when address is empty or there already.
    bool Add(const std::string& address);
    bool Contains(const std::string& address) const;
    const std::vector<std::string>& Items() const { return items_; }
    size_t Size() const { return items_.size(); }
    void Clear();

private:
    std::vector<std::string> items_;
    std::unordered_set<std::string> lowered_;
};

class CGroup {
public:
    CGroupMemberList members;
    CGroupMemberList nominatedMembers;
    std::string address;  // the group's e-mail address and its name in the table
    std::vector<std::string> aliases;
    std::string displayName;
    std::string subscribePassword;
    std::string memberFile;
    std::vector<std::string> fileMembers;
    int32_t replyToGroup = 0;
    int32_t noAttachments = 0;
    int32_t onlyMembers = 0;
    int32_t nominatedGroup = 0;
    int32_t subscription = 0;
    int64_t maximumSize = 0;  // bytes
    int64_t memberFileTime = 0;
    uint32_t directions = 0;  // 1 inbound, 2 outbound, 4 relayed, 8 internal; 0 any
    int32_t distribution = 0; // 0 every member gets each post; else one member per post
    int32_t sequence = 0;     // 0 members in turn; else at random
    int32_t senderGroup = 0;
    int32_t senderVisible = 0;
    int32_t senderFullMunge = 0;
    int32_t senderGroupRoute = 0;
    std::string replyFromTemplate;  // may hold "<localpart>" and "<domain>"
    int32_t nextMember = 0;
    int32_t memberCount = 0;
    int32_t enabled = 0;

    // Reads group record: 0 when its "email" is not stored, else 1.
    int Load(int32_t record, CConfig& config, CXMLElement* descriptor);
    // Reads the member file again when it changed since it was read (a
    // file that cannot be read keeps the old list); logs to log when given.
    void RefreshMemberFile(CLog* log);
    // Among the configured members (the file members are not consulted).
    bool IsMember(const std::string& address) const { return members.Contains(address); }
    bool IsNominated(const std::string& address) const { return nominatedMembers.Contains(address); }
    // Moves the next-member index on after a post (at random with a
    // sequence other than 0).
    void AdvanceNextMember();
    // The address that stands for member in this group (see the .cpp).
    std::string MakeSenderAddress(const std::string& member) const;
    // Rewrites From: by the reply-from template, when it is set.
    void ApplyReplyFrom(CEmail& email) const;

    // Splits a member reply address into member and group address; false
    // for any other address.
    static bool DecodeSenderAddress(const std::string& address, std::string& member, std::string& group);

private:
    // Reads the member file; false when it cannot be read.
    bool ReadMemberFile();
};
