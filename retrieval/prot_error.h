// One failed operation of a mail job, as the job's GetErrors lists them for
// its manager's error notices.
#pragma once

#include <cstdint>
#include <string>

struct CProtError {
    std::string text;       // the operation's first argument (a folder); empty when none
    std::string errorText;  // the server's text or the fixed message of the failure
    int32_t error = 0;      // the error code
    int32_t verb = 0;       // the operation's verb
};
