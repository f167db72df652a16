#include "spam/spam_mark.h"

#include "foundation/text/binstr.h"
#include "message/email.h"

#include <cstring>

namespace {

// Replaces every token in text by value, or by a blank when value is null or empty.
void ReplaceMarkToken(CStr& text, const char* token, const char* value)
{
    if (!value || !*value)
        value = " ";
    CStr replaced;
    replaced.AppendReplacedSz(text.data ? text.data : "", token, value);
    text.Set(replaced.length, replaced.data);
}

} // namespace

void FormatSpamMark(const char* markTemplate, const char* reason, const char* weight, CStr& out)
{
    out.Set(markTemplate ? static_cast<int32_t>(std::strlen(markTemplate)) : 0, markTemplate);
    ReplaceMarkToken(out, "<reason>", reason);
    ReplaceMarkToken(out, "<weight>", weight);
}

void MarkSpamSubject(CEmail& email, const char* markTemplate, const char* reason, const char* weight)
{
    CStr prefix;
    FormatSpamMark(markTemplate, reason, weight, prefix);
    email.subjectField.Prefix(prefix.data ? prefix.data : "");
    // The changed header reaches the file with the message's next move or save.
    email.SetModified(1);
}
