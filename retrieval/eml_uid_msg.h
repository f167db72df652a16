// One message of a server's UID listing: its folder, message number and UID.
#pragma once

#include <string>

class CEmlUIDMsg {
public:
    // folder "" (or "INBOX" in any case) is the INBOX.
    CEmlUIDMsg(const std::string& folder, const std::string& number, const std::string& uid);
    virtual ~CEmlUIDMsg();

    // Empty for the INBOX.
    const std::string& Folder() const { return folder; }
    const std::string& Number() const { return number; }
    const std::string& UID() const { return uid; }
    // The cache key: the folder (empty for the INBOX) followed by the UID.
    std::string Key() const { return folder + uid; }

private:
    std::string folder;
    std::string number;
    std::string uid;
};
