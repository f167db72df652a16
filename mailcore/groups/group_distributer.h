// The group distributer: turns the address of a configured group into the
// addresses of its members (configured and from a member file, nested
// groups expanded, each address once), enforces who may post and how big a
// post may be, and answers a refused post with a notice to its sender. A
// sender group instead gives its members' messages the group's identity,
// with reply addresses that lead back to the member through the group.
#pragma once

#include "mailcore/pipeline/email_process.h"
#include "mailcore/groups/group_table.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

class CGroupDistributer : public CEmailProcess {
public:
    // Most group expansions for one message.
    static constexpr int32_t kMaxExpansions = 10;

    std::unique_ptr<CGroupTable> table;

    // "Group", section "groupdistributer"; also runs for submitted messages.
    CGroupDistributer();
    ~CGroupDistributer() override;

    // Reads the groups anew, keeping each group's next member across the
    // reload. Returns 1.
    int Configure(CConfig* config, CXMLElement* root, int flag) override;
    // The message with groups replaced by members, or null when it was
    // deleted because no recipient was left.
    std::unique_ptr<CEmail> ProcessEmail(CEmailStore* workStore, std::unique_ptr<CEmail> email) override;
    // Each enabled group's address and aliases, and a sender group's member
    // reply addresses, as Group addresses.
    void AddLocalAddresses(CLocalAddressTable* table) override;

private:
    // The recipients being collected: in order, each once (exact case).
    struct Recipients {
        std::vector<std::string> list;
        std::unordered_set<std::string> seen;
        bool Add(const std::string& address);
        void Reserve(size_t count);
    };
    // 1 to distribute the post to group, 0 when it was declined (the
    // sender is notified).
    int CheckPost(CEmailStore* store, CGroup& group, CEmail& email);
    void Decline(CEmailStore* store, CGroup& group, CEmail& email, const char* reason, const std::string& notice);
    void Distribute(CEmailStore* store, CEmail& email, const std::string& address, int32_t& counter,
                    std::set<std::string>& visited, Recipients& recipients);
    int32_t direction_ = 0;  // of the message being processed
};
