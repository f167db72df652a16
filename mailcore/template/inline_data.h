// The inline data block that carries a rendered HTML text's embedded files
// (images and the like) at its end: reading it off the text into items.
#pragma once

#include "core/service/template.h"
#include "foundation/text/binstr.h"

#include <memory>
#include <vector>

// The owned inline items of a text, in the order found.
using CTemplateItemList = std::vector<std::unique_ptr<CTemplateInlineItem>>;

// The opening of the block: a "data" element whose id is this value.
inline constexpr const char kInlineDataId[] = "TWK_INLINE_DATA";

// Finds the block's opening ("<data", a blank, id="TWK_INLINE_DATA") in
// text; everything from there on is cut off text and read as XML. Every
// "item" element with a non-empty "cid" attribute adds (cid, data) to items,
// the data being its "data" attribute when present, else its text, and
// Base64-decoded when decode is set. 1 when a block was found (even one
// that does not parse: it is still cut off), else 0 with text unchanged.
int ReadInlineData(CStr& text, CTemplateItemList& items, bool decode);
