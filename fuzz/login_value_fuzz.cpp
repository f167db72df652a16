// libFuzzer harness for the auto-login values that arrive in links: no
// input but one made with the key is accepted, and every user name a value
// can carry comes back from its value unchanged.
#include "fuzz/fuzz_check.h"
#include "webbase/login_value.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string key = "fuzzing key of sufficient length";
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::string userName;
    const int result = DecodeLoginValue(text, key, 1000, userName);
    Check(result != kLoginValueOk || !userName.empty());
    Check(result == kLoginValueOk || userName.empty());

    const std::string value = EncodeLoginValue(text, 2000, key);
    Check(value.empty() == (text.empty() || text.size() > kMaxLoginValueUser));
    if (!value.empty()) {
        std::string back;
        Check(DecodeLoginValue(value, key, 1000, back) == kLoginValueOk && back == text);
        Check(DecodeLoginValue(value, key, 2000, back) == kLoginValueExpired && back.empty());
        Check(DecodeLoginValue(value, "another key of sufficient length", 1000, back) == kLoginValueForged);
    }
    return 0;
}
