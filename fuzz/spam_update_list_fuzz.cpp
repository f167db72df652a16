// libFuzzer harness for the downloadable spam expression lists: the input is
// split with and without unquoting (every item non-empty and free of line
// ends and commas; without unquoting each item is a piece of the input), and
// compiled with each default kind: a list given back never matches a text
// of one control byte.
#include "foundation/rules/rule_expr.h"
#include "fuzz/fuzz_check.h"
#include "spam/network/spam_update_list.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const bool unquote : {false, true}) {
        for (const std::string& item : SplitUpdateList(text, unquote)) {
            Check(!item.empty());
            if (!unquote) {
                Check(item.find_first_of("\r\n,") == std::string::npos);
                Check(text.find(item) != std::string_view::npos);
            }
        }
    }
    for (const char kind : {'_', '*', '~'}) {
        std::unique_ptr<CRuleExpr> list = CompileUpdateList(text, kind, kind == '_');
        int position = -1;
        if (list)
            Check(list->Match("\x01", &position, nullptr) != 0);
    }
    return 0;
}
