// What the challenge asks of the page its mails link to: the link for a
// held message.
#pragma once

#include <string>

class CSpamChallengeLink {
public:
    virtual ~CSpamChallengeLink() = default;
    // The link of the challenge mail for the held message name; empty when
    // none can be made.
    virtual std::string LinkFor(const std::string& name) const = 0;
};
