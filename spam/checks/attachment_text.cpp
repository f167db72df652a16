#include "spam/checks/attachment_text.h"

#include "foundation/codecs/base64.h"
#include "foundation/text/text_shape.h"
#include "spam/checks/text_char_sets.h"

#include <cstring>
#include <strings.h>

namespace {

constexpr const char* kTextAttachmentExtensions[] = {"doc", "xls", "xlt", "ppt", "vsw", "vsd",  "vss",   "htm", "rtf",
                                                     "txt", "csv", "tab", "dot", "html", "mht", "mhtml", "xml"};

// The groups of an RTF document that hold no text of it.
constexpr const char* kRTFSkippedGroups[] = {"\\fonttbl", "\\colortbl", "\\stylesheet"};

// The runs of readable and unreadable bytes that start and end the text
// of a document that is not RTF.
constexpr int32_t kReadableRunStart = 15;
constexpr int32_t kUnreadableRunEnd = 5;

bool IsReadableByte(char c)
{
    return kSpamLettersDigits.Has(c) || (kSpamSeparators.Has(c) && c != '-' && c != '&' && c != '_');
}

// Blanks text from at to the end of the group whose '{' is at - 1 (braces
// counted); returns the position after it.
int32_t BlankRTFGroup(CStr& text, int32_t at)
{
    int32_t depth = 1;
    for (; at < text.length && depth > 0; ++at) {
        if (text.data[at] == '{')
            ++depth;
        else if (text.data[at] == '}')
            --depth;
        text.data[at] = ' ';
    }
    return at;
}

// Blanks a control word from at up to the next blank or brace; returns
// where it ended.
int32_t BlankRTFControlWord(CStr& text, int32_t at)
{
    for (; at < text.length && text.data[at] != ' ' && text.data[at] != '{' && text.data[at] != '}'; ++at)
        text.data[at] = ' ';
    return at;
}

// The first run of readable text: from the first kReadableRunStart
// readable bytes in a row to before the next kUnreadableRunEnd unreadable
// ones. Text without such a run stays whole.
void KeepFirstReadableRun(CStr& text)
{
    int32_t run = 0;
    int32_t start = -1;
    for (int32_t i = 0; i < text.length; ++i) {
        run = IsReadableByte(text.data[i]) ? run + 1 : 0;
        if (run == kReadableRunStart) {
            start = i + 1 - kReadableRunStart;
            break;
        }
    }
    if (start < 0)
        return;
    int32_t end = text.length;
    run = 0;
    for (int32_t i = start; i < text.length; ++i) {
        run = IsReadableByte(text.data[i]) ? 0 : run + 1;
        if (run == kUnreadableRunEnd) {
            end = i + 1 - kUnreadableRunEnd;
            break;
        }
    }
    text.Mid(start, end - start);
}

}  // namespace

void RTFToPlainText(CStr& text)
{
    for (int32_t at = 0; at < text.length;) {
        const char c = text.data[at];
        if (c == '{') {
            text.data[at++] = ' ';
            bool skipped = false;
            for (const char* group : kRTFSkippedGroups) {
                const size_t length = std::strlen(group);
                if (static_cast<size_t>(text.length - at) >= length && std::memcmp(text.data + at, group, length) == 0) {
                    at = BlankRTFGroup(text, at);
                    skipped = true;
                    break;
                }
            }
            if (!skipped)
                at = BlankRTFControlWord(text, at);
        } else if (c == '\\') {
            at = BlankRTFControlWord(text, at);
        } else {
            if (c == '}')
                text.data[at] = ' ';
            ++at;
        }
    }
    text.length = NormalizeWhitespace(text.data);
}

bool IsTextAttachmentExtension(const char* extension)
{
    if (!extension || *extension != '.')
        return false;
    for (const char* known : kTextAttachmentExtensions) {
        if (strcasecmp(extension + 1, known) == 0)
            return true;
    }
    return false;
}

bool ExtractAttachmentText(const char* extension, CStr& text, bool decode)
{
    if (!IsTextAttachmentExtension(extension))
        return false;
    if (decode) {
        CStr decoded;
        Base64Decode(text.View(), decoded);
        text.MoveFrom(decoded);
    }
    if (!text.data)
        text.Set(0, "");
    if (strcasecmp(extension, ".rtf") == 0)
        RTFToPlainText(text);
    else
        KeepFirstReadableRun(text);
    WordsToLines(text);
    text.Trim();
    return true;
}
