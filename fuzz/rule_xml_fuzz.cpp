// libFuzzer harness for the reader of mailbox filter rules. The input is
// taken as a rule's XML text. Beyond crashes it checks what the mailbox
// relies on when it stores rules: whatever was read is written as XML that
// reads again, and a rule read back from its own writing writes the same
// text again.
#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "mailcore/rules/filter_rule.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The rule read from text, written out; false when the text holds no rule.
bool ReadAndWrite(const std::string& text, std::string& written)
{
    CXMLDocument document(1);
    if (document.Parse(static_cast<int32_t>(text.size()), text.data(), nullptr) != kXMLParsed || !document.root ||
        !document.root->name || std::strcmp(document.root->name, "rule") != 0)
        return false;
    CFilterRule rule;
    rule.LoadXML(*document.root);
    CStr description;
    rule.Describe(description);
    CStr out;
    rule.WriteXML(out);
    written.assign(out.data ? out.data : "", out.length);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string first;
    if (!ReadAndWrite(std::string(reinterpret_cast<const char*>(data), size), first))
        return 0;
    std::string second;
    if (!ReadAndWrite(first, second))
        std::abort();
    std::string third;
    if (!ReadAndWrite(second, third) || third != second)
        std::abort();
    return 0;
}
