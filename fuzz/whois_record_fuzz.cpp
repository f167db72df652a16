// libFuzzer harness for the whois record reader. The input is taken as a
// whois answer. Beyond crashes it checks what callers rely on: an answer no
// layout recognises leaves the record as it was, and every field read is a
// terminated string of its stated length.
#include "net/whois_record.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void CheckWhoisField(const CStr& field)
{
    if (field.length < 0 || (field.length > 0 && (!field.data || std::strlen(field.data) != static_cast<size_t>(field.length))))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string answer(reinterpret_cast<const char*>(data), size);
    CWhoisRecord record;
    int recognised = record.Parse(answer.c_str());
    if (!recognised && (record.created != 0 || record.expires != 0 || record.registrar.length != 0 ||
                        record.address.length != 0 || record.registrant.length != 0 ||
                        record.domain.length != 0 || std::strcmp(record.registrantType.data, "Organization") != 0))
        std::abort();
    for (const CStr* field : {&record.registrar, &record.address, &record.registrantType, &record.registrant, &record.domain})
        CheckWhoisField(*field);
    CStr value;
    CWhoisRecord::GetField(answer.c_str(), "Registrant:", value, 1);
    CheckWhoisField(value);
    return 0;
}
