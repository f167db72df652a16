// The spam blocker's checks of font sizes and colours.
#include "spam/checks/font_checks.h"

#include "foundation/images/colour.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/search.h"
#include "message/word_table.h"
#include "spam/checks/tag_attribute.h"
#include "spam/spam_context.h"
#include "spam/spam_verdict.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr int32_t kSmallestFontSize = 5;
constexpr int32_t kCloseColourDistance = 40;
constexpr size_t kFontBackgroundLimit = 32;
constexpr const char* kFontReason = "a suspicious font size was found";
constexpr const char* kColourReason = "a suspicious font colouring was found";

// Compares spellings, not distance: a near white such as "#fffffe" is not white here and gets its
// own colour word.
bool IsWhite(std::string_view colour)
{
    return AsciiEqualNoCase(colour, "#ffffff") || AsciiEqualNoCase(colour, "ffffff") ||
           AsciiEqualNoCase(colour, "white");
}

std::string Lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = AsciiToLower(c);
    return lower;
}

// Overwrites text[start, end) with blanks.
void Blank(CStr& text, size_t start, size_t end)
{
    std::fill(text.data + start, text.data + end, ' ');
}

// Step one: the tiny font sizes. True when there was one.
bool CheckFontSizes(SpamHitRecord& hit, int32_t action, CStr& text, CSpamContext& context)
{
    bool found = false;
    // The view is taken afresh for each search, but blanking overwrites in place and keeps the
    // length, so offsets found earlier stay valid.
    for (size_t at = FindNoCaseFrom(text.View(), "font-size", 0); at != std::string_view::npos;
         at = FindNoCaseFrom(text.View(), "font-size", at + 9)) {
        const std::string_view view = text.View();
        size_t value = at + 9;
        while (value < view.size() && (view[value] == ':' || view[value] == ' ' || view[value] == '\t'))
            ++value;
        if (AsciiStartsWithNoCase(view.substr(value), "-adjust"))
            continue;
        int32_t size = 0;
        // Stops as soon as the size reaches 5, so a long row of digits cannot overflow. "12px"
        // gives 1, then 12, and passes; "4.5pt" stops at the point with 4 and is tiny.
        for (size_t p = value; p < view.size() && AsciiIsDigit(view[p]) && size < kSmallestFontSize; ++p)
            size = size * 10 + (view[p] - '0');
        if (size >= kSmallestFontSize)
            continue;
        found = true;
        context.AddHit(hit, action, "xtwgxfonts", kFontReason, nullptr);
        const size_t close = FindNoCaseFrom(view, "</font>", value);
        // Without a closing tag the hit stands, but no text is blanked.
        if (close == std::string_view::npos)
            continue;
        // Blanks through the 7 bytes of "</font>". Any further "font-size" inside the run
        // disappears with it, so the run gives one hit however many it holds.
        Blank(text, value, close + 7);
        if (close + 7 - value > 5)
            text.data[value + 5] = '>';
    }
    return found;
}

// The background named by the last "bgcolor" before end, or empty.
std::string FontBackground(std::string_view text, size_t end)
{
    // Only the text before end is searched, so the bgcolor nearest before the font tag wins over
    // earlier ones.
    const char* last = MemFindLastNoCase(text.data(), static_cast<int32_t>(end), "bgcolor", 7);
    if (!last)
        return {};
    std::string_view value = text.substr(static_cast<size_t>(last - text.data()) + 7, end - (last - text.data()) - 7);
    if (AsciiStartsWithNoCase(value, "&quot;"))
        value.remove_prefix(6);
    // Takes off any mix of these characters, so the value is also found where the '=' is still
    // written in quoted-printable, as in bgcolor=3D"#00ff00".
    while (!value.empty() && std::string_view(" \"=3D").find(value.front()) != std::string_view::npos)
        value.remove_prefix(1);
    // When no end character is found the position is npos, and the minimum cuts the value to 32
    // bytes.
    value = value.substr(0, std::min(value.find_first_of("\" >&"), kFontBackgroundLimit));
    return std::string(value);
}

}  // namespace

bool ColoursClose(const char* a, const char* b)
{
    if (!a || !b)
        return false;
    // Equal texts are close without a lookup, so this also holds for a name the colour table may
    // not know.
    if (std::string_view(a) == b)
        return true;
    const uint32_t x = LookupColourName(a);
    const uint32_t y = LookupColourName(b);
    int64_t sum = 0;
    // Sums the squared differences of the three 8-bit channels. "#ffffff" and "#f0f0f0" differ by
    // 15 in each: 3 * 225 = 675, root 25, close. Against "#e0e0e0" it is 3 * 961 = 2883, root 53,
    // not close.
    for (const int shift : {16, 8, 0}) {
        const int64_t d = static_cast<int64_t>((x >> shift) & 0xFF) - static_cast<int64_t>((y >> shift) & 0xFF);
        sum += d * d;
    }
    return static_cast<int64_t>(std::sqrt(static_cast<double>(sum))) < kCloseColourDistance;
}

void AddColourToken(const char* prefix, const char* value, CSpamContext& context)
{
    std::string_view colour(value ? value : "");
    // The order matters: the quote is taken off first, so that an encoded or plain '#' behind it
    // is then at the front. With prefix "fc", "&quot;#ff0000&quot;" ends as "fcff0000".
    if (AsciiStartsWithNoCase(colour, "&quot;"))
        colour.remove_prefix(6);
    if (AsciiStartsWithNoCase(colour, "&#35;"))
        colour.remove_prefix(5);
    while (!colour.empty() && colour.front() == '#')
        colour.remove_prefix(1);
    CStr word(prefix ? prefix : "");
    word.Append(static_cast<int32_t>(colour.size()), colour.data());
    // The encoded line breaks must go before the cut, which would otherwise stop at their '&' and
    // lose the rest of the value.
    word.RemoveAllNoCase(5, "&#10;");
    word.RemoveAllNoCase(5, "&#13;");
    word.CutAtFirstOf("&;");
    std::string_view trimmed = word.View();
    constexpr std::string_view kTrim = "#:\r\n\t \"&";
    while (!trimmed.empty() && kTrim.find(trimmed.front()) != std::string_view::npos)
        trimmed.remove_prefix(1);
    while (!trimmed.empty() && kTrim.find(trimmed.back()) != std::string_view::npos)
        trimmed.remove_suffix(1);
    if (!trimmed.empty())
        context.GetWords().Increment(std::string(trimmed).c_str(), 1);
}

void CheckFonts(SpamHitRecord& hit, int32_t action, CStr& text, CSpamContext& context)
{
    // CheckFontSizes stands last because it records hits and blanks text; the tests before it keep
    // it from running on empty text or without an action.
    if (!text.data || text.length <= 0 || action == kSpamActionNone || CheckFontSizes(hit, action, text, context))
        return;
    // White is assumed when there is no body tag or it names no bgcolor.
    std::string body = "#ffffff";
    const std::string_view view = text.View();
    if (const size_t tag = FindNoCaseFrom(view, "<body", 0); tag != std::string_view::npos) {
        const size_t end = std::min(view.find('>', tag), view.size());
        const CStr colour = SpamTagAttribute(view.data() + tag, static_cast<int32_t>(end - tag), "bgcolor");
        if (colour.length > 0)
            body = Lower(colour.View());
    }
    if (!IsWhite(body))
        AddColourToken("bgc", body.c_str(), context);
    static constexpr std::string_view kBright[] = {"red",  "yellow",  "green",   "blue",
                                                   "cyan", "#ff0000", "#00ff00", "#0000ff"};
    for (size_t tag = FindNoCaseFrom(text.View(), "<font", 0); tag != std::string_view::npos;
         tag = FindNoCaseFrom(text.View(), "<font", tag + 5)) {
        const std::string_view page = text.View();
        // A font tag takes the body's colour only when no bgcolor precedes it. One that is found
        // and not white has its word counted again for each font tag, so the count grows with the
        // tags.
        std::string background = FontBackground(page, tag);
        if (background.empty())
            background = body;
        else if (!IsWhite(background))
            AddColourToken("bgc", background.c_str(), context);
        const size_t end = std::min(page.find('>', tag), page.size());
        const CStr attribute = SpamTagAttribute(page.data() + tag, static_cast<int32_t>(end - tag), "color");
        if (attribute.length <= 0)
            continue;
        const std::string colour = Lower(attribute.View());
        // Compares beginnings, so longer names such as "blueviolet" and "greenyellow" count as
        // bright too.
        if (std::any_of(std::begin(kBright), std::end(kBright),
                        [&](std::string_view bright) { return colour.starts_with(bright); }))
            context.AddHit(hit, kSpamActionWeight, "xtwgxcoloredfonts", nullptr, nullptr);
        if (!colour.starts_with("#000000") && !colour.starts_with("black"))
            AddColourToken("fc", colour.c_str(), context);
        if (!ColoursClose(colour.c_str(), background.c_str()))
            continue;
        // The run ends after the '>' of the closing tag, or at the end of the text when that '>'
        // is missing. Font tags nested in the run are blanked with it and not visited by the loop.
        const size_t close = FindNoCaseFrom(page, "</font", tag);
        if (close != std::string_view::npos) {
            const size_t closeEnd = page.find('>', close);
            Blank(text, tag, closeEnd == std::string_view::npos ? page.size() : closeEnd + 1);
        }
        // Recorded even when no closing tag was found and nothing was blanked.
        context.AddHit(hit, action, "xtwgxfonts", kColourReason, nullptr);
    }
}
