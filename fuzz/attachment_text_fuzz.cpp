// libFuzzer harness for the spam blocker's readers of attachment and message
// texts: RTF made plain, the readable run of a document, tables re-flowed,
// the quoted reply chain, ticker symbols and line lengths. Each reads only
// its input (a heap copy of exactly its bytes and a NUL); the text
// extraction never lengthens a text, and the table text never outgrows its
// grid of cells.
#include "spam/checks/attachment_text.h"
#include "spam/checks/line_tokens.h"
#include "spam/checks/reply_chain_checks.h"
#include "spam/checks/stock_ticker_check.h"
#include "spam/checks/table_reflow.h"
#include "foundation/text/word_set.h"
#include "spam/spam_context.h"
#include "spam/spam_verdict.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int32_t length = static_cast<int32_t>(size);
    for (const char* extension : {".rtf", ".doc", ".csv"}) {
        CStr text(length, data);
        if (!ExtractAttachmentText(extension, text, false) || text.length > length)
            std::abort();
    }
    CStr encoded(length, data);
    ExtractAttachmentText(".txt", encoded, true);

    const CStr html(length, data);
    CStr table;
    ReflowTables(html, table);
    if (table.length > length + kReflowTextSize * 2)
        std::abort();
    const std::vector<uint32_t> lines = MeasureFirstLines(html);
    if (lines.size() > kLineTokenLines)
        std::abort();

    const std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    text[size] = 0;
    CSpamContext context;
    SpamHitRecord hit;
    const char* chain = CheckOriginalMessage(hit, kSpamActionWeight, text.get(), context);
    if (chain && (chain < text.get() || chain >= text.get() + size))
        std::abort();
    static const CWordSet dictionary(16);
    const std::string symbol = FindTickerSymbol(text.get(), dictionary);
    if (!symbol.empty() && (symbol.size() < 4 || symbol.size() > 5))
        std::abort();
    return 0;
}
