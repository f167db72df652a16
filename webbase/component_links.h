// The links a page component writes into its output: anchors that call its
// script function with an action and a parameter (around an image or a
// text), its size bar, its template buttons and its batch navigation.
// CWebComponent offers them under its own names; the links to its direct
// URL are link_markup.h's with the component's name.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <string_view>

class CSZList;
class CTemplate;

// Whether text may stand as a script function name: a letter, '_' or '$'
// first, then letters, digits, '_' or '$'.
bool IsScriptIdentifier(std::string_view text);

// The first row of the last page of total rows shown length at a time:
// pages start at multiples of length, so the last page shows the last rows
// and overlaps no page before it. 0 when total or length is not above 0.
int64_t LastPageStart(int64_t total, int64_t length);

class CComponentLinks {
public:
    // The links of the component whose script function (its name) is
    // function, shown at size (0 minimised, 1 medium, 2 maximised); function
    // must outlive the object.
    CComponentLinks(std::string_view function, int32_t size) : function_(function), size_(size) {}

    // An anchor with href "#" whose onclick calls the function with action
    // and parameter as two single-quoted script strings (escaped for the
    // script and the attribute; a function name that is no plain script
    // identifier gets no onclick at all), with tabindex and title; around an
    // image with align=middle, alt = title, border=0 and src = image; then
    // CR LF.
    void WriteActionImage(std::string_view image, std::string_view title, std::string_view action,
                          std::string_view parameter, CStr& out, int32_t tabIndex) const;
    // The same anchor with a class attribute when cssClass is not empty and
    // a title attribute when title is not empty, around text (markup,
    // written as it is; with nonBreaking every blank as "&nbsp;"), then
    // "</a>" CR LF.
    void WriteActionLink(std::string_view text, std::string_view action, std::string_view parameter, CStr& out,
                         std::string_view title, std::string_view cssClass, bool nonBreaking) const;
    // "<div class="sizebar">", then for each bit of buttons (1 Minimize, 2
    // Medium, 4 Maximize, 8 Close) a "<div class="sizebutt">" block with the
    // action image of "img/min.gif", "img/med.gif", "img/max.gif" or
    // "img/close.gif" titled "Minimize", "Medium", "Maximize" or "Close",
    // action "SZE" and parameter "min", "med", "max" or "min"; each block
    // closed by "</div>", and a final "</div>".
    void WriteSizeBar(CStr& out, int32_t buttons) const;
    // For a token of page beginning with "TWK_BUTTON" (any case) with the
    // options [image, title, action, parameter, size]: nothing when size is
    // "min" while minimised or "med" at medium size; otherwise, with the
    // first four options, their action image. Whether it wrote.
    int ExpandButton(int32_t tokenIndex, const CTemplate* page, CStr& out) const;
    // The navigation of a list shown in batches of count from first (0 for
    // the first batch) of total items (-1: not known), hasMore when a batch
    // follows. options are [start text, prev text, range format, total
    // format, next text, end text, placeholder] (a missing one is empty):
    // action links "start" and "prev" (action "batch") when first > 0, else
    // the placeholder twice; the range format with the first and last shown
    // item, with a known total the total format with total; then while the
    // list goes on (total unknown, or more than the batch holds) "next" with
    // hasMore and "end" with a known total, else the placeholder twice. The
    // formats' "%d", "%ld", "%i" or "%u" take the numbers in turn, "%%" is
    // '%', anything else is written as it is.
    void WriteBatchNavigation(int64_t first, int64_t count, int64_t total, bool hasMore, const CSZList* options,
                              CStr& out) const;

private:
    // Writes "<a href="#"" and the onclick that calls the function.
    void AppendActionAnchorStart(std::string_view action, std::string_view parameter, CStr& out) const;
    // An action link with the action "batch" and the parameter, around text.
    void AppendBatchLink(std::string_view text, std::string_view parameter, CStr& out) const;

    std::string_view function_;
    int32_t size_;
};
