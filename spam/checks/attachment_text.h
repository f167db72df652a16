// The readable text of an attachment for the spam checks: the words of an
// RTF document, and the first long run of readable text of an office or
// text document, one word a line.
#pragma once

#include "foundation/text/binstr.h"

// RTF made plain: groups opening with "\fonttbl", "\colortbl" or
// "\stylesheet" blanked whole (to their closing brace), every other control
// word and brace blanked, and runs of whitespace made one blank.
void RTFToPlainText(CStr& text);

// Whether extension (with its leading '.', any case) is one whose text
// ExtractAttachmentText reads: .doc .xls .xlt .ppt .vsw .vsd .vss .htm
// .rtf .txt .csv .tab .dot .html .mht .mhtml .xml.
bool IsTextAttachmentExtension(const char* extension);

// For a handled extension: text (base64-decoded first with decode) becomes
// its extracted text and the result is true. RTF goes through
// RTFToPlainText; any other kind is cut to its first run of readable text
// (from the first 15 readable bytes in a row to before the next 5
// unreadable ones; uncut without such a run). Then each run of bytes other
// than letters and digits becomes one line feed and the text is trimmed.
// false, text unchanged, for any other extension.
bool ExtractAttachmentText(const char* extension, CStr& text, bool decode);
