/*
 * Splits sample query strings and header blocks with CTextBuffer and compares the resulting items
 * with the expected lists. Each sample gets a buffer of its own, and the first mismatch keeps the
 * remaining samples from running.
 */
#include "foundation/text/text_buffer_self_test.h"

#include "foundation/text/text_buffer.h"
#include "foundation/foundation_result.h"

#include <cstring>
#include <initializer_list>

namespace {

bool HasItems(const CTextBuffer& buffer, std::initializer_list<const char*> expected)
{
    // Comparing the counts first keeps the loop within the items in use.
    if (buffer.count != static_cast<int32_t>(expected.size()))
        return false;
    int32_t i = 0;
    for (const char* item : expected)
        if (!buffer.items[i] || std::strcmp(buffer.items[i++], item) != 0)
            return false;
    return true;
}

bool SplitsTo(const char* text, const char* nameSeparator, const char* separators, const char* continuation,
              std::initializer_list<const char*> expected)
{
    CTextBuffer buffer;
    buffer.SetSz(text);
    buffer.Split(nameSeparator, separators, continuation);
    // Compared while buffer still exists, since the items point into its text.
    return HasItems(buffer, expected);
}

}  // namespace

int TestStringRagged()
{
    // The '&' at the end must not produce an empty fifth item.
    bool ok = SplitsTo("This=test&a=nother&more=some&wierd=more&", "=", "&", nullptr,
                       {"This=test", "a=nother", "more=some", "wierd=more"});
    ok = ok && SplitsTo("From: a@example.com\r\nTo: b@example.com\r\nSubject: hello\r\n\r\n", ":", "\r\n", " \t",
                        {"From: a@example.com", "To: b@example.com", "Subject: hello"});
    ok = ok && SplitsTo("Received: from a\r\n\tby b\r\n\tfor c\r\nX-Mailer: test\r\n", ":", "\r\n", " \t",
                        {"Received: from a\r\n\tby b\r\n\tfor c", "X-Mailer: test"});
    // Lines end in a bare LF here. The line without ':' must be dropped, and the last field must
    // be kept although no line break follows it.
    ok = ok && SplitsTo("Content-Type: text/plain;\n charset=us-ascii\nno field here\nMIME-Version: 1.0", ":",
                        "\r\n", " \t", {"Content-Type: text/plain;\n charset=us-ascii", "MIME-Version: 1.0"});
    return ok ? kFoundationOk : kFoundationFailed;
}
