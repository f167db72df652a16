// The links a page component writes into its output.
#include "webbase/component_links.h"

#include "core/service/template.h"
#include "foundation/containers/sz_list.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/markup_escape.h"
#include "webbase/link_markup.h"
#include "webbase/web_component.h"

#include <memory>

namespace {

// One button of the size bar.
struct SizeButton {
    // WriteSizeBar tests this with a bitwise and against its buttons argument, so the values must
    // stay distinct powers of two.
    int32_t bit;
    const char* image;
    const char* title;
    const char* parameter;
};

// The size bar shows its buttons in the order of these rows.
constexpr SizeButton kSizeButtons[] = {
    {1, "img/min.gif", "Minimize", "min"},
    {2, "img/med.gif", "Medium", "med"},
    {4, "img/max.gif", "Maximize", "max"},
    {8, "img/close.gif", "Close", "min"},  // closing minimises
};

// The options of WriteBatchNavigation, by place.
enum BatchOption : int32_t { kStartText, kPrevText, kRangeFormat, kTotalFormat, kNextText, kEndText, kPlaceholder };

std::string_view OptionText(const CSZList* options, int32_t index)
{
    // A null list and a null item both come out as an empty view, so the callers need no checks of
    // their own. A view of a real item points at the text GetItem returned, so the list has to
    // stay alive while the view is used.
    const char* item = options ? options->GetItem(index) : nullptr;
    return item ? std::string_view(item) : std::string_view();
}

// Appends format with its number conversions ("%d", "%i", "%u", with an
// optional "l" or "ll") replaced by the numbers in turn (nothing once they
// are used up) and "%%" by '%'; any other '%' and what follows it are
// written as they are. The format is template text: it never reaches
// printf.
void AppendNumbered(std::string_view format, const int64_t* numbers, int32_t count, CStr& out)
{
    int32_t used = 0;
    for (size_t at = 0; at < format.size(); ++at) {
        // A '%' at the very end has nothing after it to convert and is copied like an ordinary
        // character.
        if (format[at] != '%' || at + 1 >= format.size()) {
            out.AppendChar(format[at]);
            continue;
        }
        if (format[at + 1] == '%') {
            out.AppendChar('%');
            ++at;
            continue;
        }
        size_t end = at + 1;
        // At most two 'l' are passed over: for "%lld" at 0, end stops at 3, on the 'd'. "%llld"
        // stops on its third 'l', fails the next test and comes out as written.
        while (end < format.size() && end < at + 3 && format[end] == 'l')
            ++end;
        if (end < format.size() && (format[end] == 'd' || format[end] == 'i' || format[end] == 'u')) {
            // The test keeps the index inside numbers. A conversion beyond the last number is
            // still consumed below, so it leaves no trace in the output.
            if (used < count)
                out.AppendFormat("%lld", static_cast<long long>(numbers[used++]));
            // at is left on the conversion letter; the loop's own step then moves past it.
            at = end;
            continue;
        }
        // The '%' alone is written here and the characters behind it follow in the next passes, so
        // "%5d" comes out as "%5d".
        out.AppendChar('%');
    }
}

}  // namespace

bool IsScriptIdentifier(std::string_view text)
{
    if (text.empty())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
        // A digit passes from the second character on: "a1" is accepted, "1a" is refused.
        if (!letter && !(i > 0 && AsciiIsDigit(c)))
            return false;
    }
    return true;
}

void CComponentLinks::AppendActionAnchorStart(std::string_view action, std::string_view parameter, CStr& out) const
{
    out.AppendSz("<a href=\"#\"");
    // The tag is left open on both ways out; the callers add their attributes and the closing '>'.
    if (!IsScriptIdentifier(function_))
        return;
    out.AppendSz(" onclick=\"return ");
    // The name goes in unescaped, which works because IsScriptIdentifier admits no quote, blank,
    // bracket or backslash. The action and parameter have no such check and are escaped instead.
    out.AppendRaw(static_cast<int32_t>(function_.size()), function_.data());
    out.AppendSz("('");
    AppendEscaped(out, action, kEscapeScriptString);
    out.AppendSz("','");
    AppendEscaped(out, parameter, kEscapeScriptString);
    out.AppendSz("')\"");
}

void CComponentLinks::WriteActionImage(std::string_view image, std::string_view title, std::string_view action,
                                       std::string_view parameter, CStr& out, int32_t tabIndex) const
{
    AppendActionAnchorStart(action, parameter, out);
    out.AppendFormat(" tabindex=\"%d\"", static_cast<int>(tabIndex));
    AppendAttribute("title", title, out);
    out.AppendSz("><img align=\"middle\"");
    AppendAttribute("alt", title, out);
    out.AppendSz(" border=\"0\"");
    AppendAttribute("src", image, out);
    out.AppendSz("></a>\r\n");
}

void CComponentLinks::WriteActionLink(std::string_view text, std::string_view action, std::string_view parameter,
                                      CStr& out, std::string_view title, std::string_view cssClass,
                                      bool nonBreaking) const
{
    AppendActionAnchorStart(action, parameter, out);
    if (!cssClass.empty())
        AppendAttribute("class", cssClass, out);
    if (!title.empty())
        AppendAttribute("title", title, out);
    out.AppendChar('>');
    for (const char c : text) {
        // This replaces blanks inside a tag of text too, so nonBreaking suits text without tags
        // that hold attributes.
        if (nonBreaking && c == ' ')
            out.AppendSz("&nbsp;");
        else
            out.AppendChar(c);
    }
    out.AppendSz("</a>\r\n");
}

void CComponentLinks::WriteSizeBar(CStr& out, int32_t buttons) const
{
    out.AppendSz("<div class=\"sizebar\">");
    for (const SizeButton& button : kSizeButtons) {
        if (!(buttons & button.bit))
            continue;
        out.AppendSz("<div class=\"sizebutt\">");
        WriteActionImage(button.image, button.title, "SZE", button.parameter, out, 0);
        out.AppendSz("</div>");
    }
    out.AppendSz("</div>");
}

int CComponentLinks::ExpandButton(int32_t tokenIndex, const CTemplate* page, CStr& out) const
{
    static constexpr std::string_view kButton = "TWK_BUTTON";
    if (!page || !AsciiStartsWithNoCase(page->GetToken(tokenIndex), kButton.data(), kButton.size()))
        return 0;
    // The list is owned here, and the views taken from it below are used before it is released.
    const std::unique_ptr<CSZList> options(page->GetTokenOptions(tokenIndex, -1, nullptr));
    if (!options || options->count < 4)
        return 0;
    // An empty size matches neither word below, so the button is then written at whatever size the
    // component has.
    const std::string_view size = OptionText(options.get(), 4);
    if ((AsciiEqualNoCase(size, "min") && size_ == CWebComponent::kMinimised) ||
        (AsciiEqualNoCase(size, "med") && size_ == CWebComponent::kMedium))
        return 0;
    WriteActionImage(OptionText(options.get(), 0), OptionText(options.get(), 1), OptionText(options.get(), 2),
                     OptionText(options.get(), 3), out, 0);
    return 1;
}

void CComponentLinks::AppendBatchLink(std::string_view text, std::string_view parameter, CStr& out) const
{
    WriteActionLink(text, "batch", parameter, out, {}, {}, false);
}

void CComponentLinks::WriteBatchNavigation(int64_t first, int64_t count, int64_t total, bool hasMore,
                                           const CSZList* options, CStr& out) const
{
    const std::string_view placeholder = OptionText(options, kPlaceholder);
    int64_t last = first + count;
    // The test means that total is at most last. With first 20, count 10 and total 25, last starts
    // as 30 and is cut to 25, so the range reads 21 to 25. An unknown total (-1) leaves last at
    // 30.
    if (total > 0 && total < last + 1)
        last = total;
    // Items are counted from 1 for the reader, hence first + 1. An empty batch has last equal to
    // first, and the smaller number is taken so that the range does not run backwards: first 0 and
    // count 0 give 0 to 0.
    const int64_t shownFirst = last < first + 1 ? last : first + 1;
    if (first > 0) {
        AppendBatchLink(OptionText(options, kStartText), "start", out);
        AppendBatchLink(OptionText(options, kPrevText), "prev", out);
    } else {
        for (int i = 0; i < 2; ++i)
            out.AppendRaw(static_cast<int32_t>(placeholder.size()), placeholder.data());
    }
    const int64_t range[] = {shownFirst, last};
    AppendNumbered(OptionText(options, kRangeFormat), range, 2, out);
    if (total > 0)
        AppendNumbered(OptionText(options, kTotalFormat), &total, 1, out);
    // A total of 25 with first 10 and count 10 goes on, as 20 is below 25; with first 20 it does
    // not. While the total is unknown, hasMore alone decides about the "next" link and no "end"
    // link is written.
    if (total < 0 || first + count < total) {
        if (hasMore)
            AppendBatchLink(OptionText(options, kNextText), "next", out);
        if (total > 0)
            AppendBatchLink(OptionText(options, kEndText), "end", out);
    } else {
        for (int i = 0; i < 2; ++i)
            out.AppendRaw(static_cast<int32_t>(placeholder.size()), placeholder.data());
    }
}

int64_t LastPageStart(int64_t total, int64_t length)
{
    // Taking 1 off before the division keeps a full last page from being followed by an empty one:
    // 20 rows at 10 a page give 19 / 10 * 10 = 10, and 25 rows give 20.
    return total > 0 && length > 0 ? (total - 1) / length * length : 0;
}
