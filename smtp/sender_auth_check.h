// The base of the checks that tell whether a message really comes from its
// sender's domain (SPF and DKIM): the outcome of the last operation and a
// domain the check reports.
#pragma once

#include "foundation/text/binstr.h"

class CSenderAuthCheck {
public:
    CSenderAuthCheck() = default;
    CSenderAuthCheck(const CSenderAuthCheck&) = delete;
    CSenderAuthCheck& operator=(const CSenderAuthCheck&) = delete;
    virtual ~CSenderAuthCheck() = default;

    // Result 0 and the domain emptied; returns 0.
    virtual int Reset()
    {
        result = 0;
        domain.Set(0, nullptr);
        return 0;
    }

    int result = 0;  // the outcome of the last operation; its meaning is the subclass's
    CStr domain;     // a domain the check reports
};
