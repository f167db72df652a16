// The inline data block that carries a rendered HTML text's embedded files
// (images and the like) at its end: writing it, and reading it off a text.
#pragma once

#include "core/service/template.h"
#include "foundation/text/binstr.h"

#include <string>

// The opening of the block: a "data" element whose id is this value.
inline constexpr const char kInlineDataId[] = "TWK_INLINE_DATA";

// Appends the block of items to out: the line <data id="TWK_INLINE_DATA">,
// one line per item (TAB, <item type="image" cid="..."> around a CDATA
// section of the data in Base64 with line breaks), then </data>; each line
// ends with CR LF. Nothing for no items.
void WriteInlineData(const CTemplateItemList& items, CStr& out);

// Finds the block's opening ("<data", a blank, id="TWK_INLINE_DATA") in
// text; everything from there on is cut off text and read as XML. Every
// "item" element with a non-empty "cid" attribute adds (cid, data) to items,
// the data being its "data" attribute when present, else its text, and
// Base64-decoded when decode is set. 1 when a block was found (even one
// that does not parse: it is still cut off), else 0 with text unchanged.
int ReadInlineData(CStr& text, CTemplateItemList& items, bool decode);

// Cuts the block off text (decoded) and writes each item to the file of its
// cid in folder; a cid that is not a single file name, or a file that
// exists, is skipped; a file that cannot be written whole is removed again.
// The number of files written.
int32_t ExtractInlineDataFiles(CStr& text, const std::string& folder);
