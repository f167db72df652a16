// libFuzzer harness for the webmail's search criteria compiler. Beyond
// crashes it checks what the message list relies on: the operator stack is
// empty afterwards, and criteria compiled without error form one whole
// postfix expression (every operator finds its operands, one value stays).
#include "fuzz/fuzz_check.h"
#include "web/imap_search.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CIMAPSearch search;
    const int result = search.Compile("fuzz", text);
    Check(search.operatorStack.empty());
    Check(result == kSearchOk || result == kSearchOperandExpected || result == kSearchUnbalanced ||
          result == kSearchBadArgument);
    if (result != kSearchOk)
        return 0;
    int64_t values = 0;
    for (const SearchToken& token : search.output) {
        Check(token.code != '(');
        if (!token.IsOperator()) {
            ++values;
            continue;
        }
        const int64_t operands = token.code == '!' ? 1 : 2;
        Check(values >= operands);
        values -= operands - 1;
    }
    Check(values == (search.output.empty() ? 0 : 1));
    return 0;
}
