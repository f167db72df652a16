// The RTF reader's parse loop and keyword table.
#include "message/rtf_reader.h"

#include "foundation/files/file_data.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

namespace {

// Turns RTF into plain text in one pass over the bytes. Convert resets the reader and runs Parse,
// which feeds bytes to ParseByte; braces save and restore the state, backslashes lead through
// ParseControl to a lookup in kKeywords, and text ends in ParseChar, the one place that appends
// output. Two shared fields steer this: state_ says how the next byte is read, destination_
// whether text is kept or dropped. Property keywords only set fields and leave the text unchanged.
// The first result other than kRtfOk stops the parse.
enum KeywordKind { kKindChar, kKindDestination, kKindProperty, kKindSpecial };
enum Special { kSpecialBin, kSpecialSkipUnknown, kSpecialHex };
enum Property {
    kPropBold, kPropUnderline, kPropItalic,
    kPropLeftIndent, kPropRightIndent, kPropFirstIndent, kPropJustification,
    kPropColumns, kPropBreakType, kPropPageNumberX, kPropPageNumberY, kPropPageNumberFormat,
    kPropPageWidth, kPropPageHeight, kPropMarginLeft, kPropMarginRight, kPropMarginTop,
    kPropMarginBottom, kPropStartPage, kPropFacingPages, kPropLandscape,
};

// index is read according to kind: the byte to output for kKindChar, a Property or Special value
// for those kinds, and nothing for kKindDestination. defaultValue and alwaysDefault matter only
// for kKindProperty.
struct KeywordEntry {
    const char* keyword;
    int32_t defaultValue;
    bool alwaysDefault;
    KeywordKind kind;
    int index;
};

// Rows are matched by exact, case-sensitive comparison and the first hit wins, so a second row
// with the same keyword would never be reached.
constexpr KeywordEntry kKeywords[] = {
    {"b", 1, false, kKindProperty, kPropBold},
    {"u", 1, false, kKindProperty, kPropUnderline},
    {"i", 1, false, kKindProperty, kPropItalic},
    {"li", 0, false, kKindProperty, kPropLeftIndent},
    {"ri", 0, false, kKindProperty, kPropRightIndent},
    {"fi", 0, false, kKindProperty, kPropFirstIndent},
    {"cols", 1, false, kKindProperty, kPropColumns},
    {"sbknone", 0, true, kKindProperty, kPropBreakType},
    {"sbkcol", 1, true, kKindProperty, kPropBreakType},
    {"sbkeven", 2, true, kKindProperty, kPropBreakType},
    {"sbkodd", 3, true, kKindProperty, kPropBreakType},
    {"sbkpage", 4, true, kKindProperty, kPropBreakType},
    {"pgnx", 0, false, kKindProperty, kPropPageNumberX},
    {"pgny", 0, false, kKindProperty, kPropPageNumberY},
    {"pgndec", 0, true, kKindProperty, kPropPageNumberFormat},
    {"pgnucrm", 1, true, kKindProperty, kPropPageNumberFormat},
    {"pgnlcrm", 2, true, kKindProperty, kPropPageNumberFormat},
    {"pgnucltr", 3, true, kKindProperty, kPropPageNumberFormat},
    {"pgnlcltr", 4, true, kKindProperty, kPropPageNumberFormat},
    {"qc", 2, true, kKindProperty, kPropJustification},
    {"ql", 0, true, kKindProperty, kPropJustification},
    {"qr", 1, true, kKindProperty, kPropJustification},
    {"qj", 3, true, kKindProperty, kPropJustification},
    {"paperw", 12240, false, kKindProperty, kPropPageWidth},
    {"paperh", 15480, false, kKindProperty, kPropPageHeight},
    {"margl", 1800, false, kKindProperty, kPropMarginLeft},
    {"margr", 1800, false, kKindProperty, kPropMarginRight},
    {"margt", 1440, false, kKindProperty, kPropMarginTop},
    {"margb", 1440, false, kKindProperty, kPropMarginBottom},
    {"pgnstart", 1, true, kKindProperty, kPropStartPage},
    {"facingp", 1, true, kKindProperty, kPropFacingPages},
    {"landscape", 1, true, kKindProperty, kPropLandscape},
    {"bin", 0, false, kKindSpecial, kSpecialBin},
    {"*", 0, false, kKindSpecial, kSpecialSkipUnknown},
    {"'", 0, false, kKindSpecial, kSpecialHex},
    {"author", 0, false, kKindDestination, 0},
    {"buptim", 0, false, kKindDestination, 0},
    {"colortbl", 0, false, kKindDestination, 0},
    {"comment", 0, false, kKindDestination, 0},
    {"creatim", 0, false, kKindDestination, 0},
    {"doccomm", 0, false, kKindDestination, 0},
    {"fonttbl", 0, false, kKindDestination, 0},
    {"footer", 0, false, kKindDestination, 0},
    {"footerf", 0, false, kKindDestination, 0},
    {"footerl", 0, false, kKindDestination, 0},
    {"footerr", 0, false, kKindDestination, 0},
    {"footnote", 0, false, kKindDestination, 0},
    {"ftncn", 0, false, kKindDestination, 0},
    {"ftnsep", 0, false, kKindDestination, 0},
    {"ftnsepc", 0, false, kKindDestination, 0},
    {"header", 0, false, kKindDestination, 0},
    {"headerf", 0, false, kKindDestination, 0},
    {"headerl", 0, false, kKindDestination, 0},
    {"headerr", 0, false, kKindDestination, 0},
    {"info", 0, false, kKindDestination, 0},
    {"keywords", 0, false, kKindDestination, 0},
    {"operator", 0, false, kKindDestination, 0},
    {"pict", 0, false, kKindDestination, 0},
    {"printim", 0, false, kKindDestination, 0},
    {"private1", 0, false, kKindDestination, 0},
    {"revtim", 0, false, kKindDestination, 0},
    {"rxe", 0, false, kKindDestination, 0},
    {"stylesheet", 0, false, kKindDestination, 0},
    {"subject", 0, false, kKindDestination, 0},
    {"tc", 0, false, kKindDestination, 0},
    {"title", 0, false, kKindDestination, 0},
    {"txe", 0, false, kKindDestination, 0},
    {"xe", 0, false, kKindDestination, 0},
    {"par", 0, false, kKindChar, '\n'},
    {"\n", 0, false, kKindChar, '\n'},
    {"\r", 0, false, kKindChar, '\n'},
    {"tab", 0, false, kKindChar, '\t'},
    {"ldblquote", 0, false, kKindChar, '"'},
    {"rdblquote", 0, false, kKindChar, '"'},
    {"{", 0, false, kKindChar, '{'},
    {"}", 0, false, kKindChar, '}'},
    {"\\", 0, false, kKindChar, '\\'},
};
// A row added or removed needs a change of this count too, or the build fails.
static_assert(std::size(kKeywords) == 77);

// Longer than any keyword in the table, so a word cut to this length cannot match a row by
// accident.
constexpr int kMaxKeywordLetters = 31;
constexpr int kMaxParameterDigits = 19;

bool IsLetter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

// Returns 0 whatever happens; the parse result goes to lastResult_. After an error text still
// receives what was output before the failure. All state is reset first, so one reader can convert
// several texts in turn.
int CRTFReader::Convert(CStr& text)
{
    input_.MoveFrom(text);
    position_ = 0;
    output_.length = 0;
    depth_ = 0;
    skipIfUnknown_ = false;
    binaryBytes_ = 0;
    lastParameter_ = 0;
    destination_ = kNormalDestination;
    state_ = kNormalState;
    hexValue_ = 0;
    hexDigits_ = 0;
    stack_.clear();
    chars = CharProps();
    paragraph = ParaProps();
    section = SectionProps();
    document = DocProps();
    lastResult_ = Parse();
    text.MoveFrom(output_);
    return 0;
}

int CRTFReader::Parse()
{
    while (position_ < input_.length) {
        const int result = ParseByte(static_cast<unsigned char>(input_.data[position_++]));
        if (result != kRtfOk)
            return result;
    }
    if (depth_ < 0)
        return kRtfStackUnderflow;
    if (depth_ > 0)
        return kRtfUnmatchedBrace;
    return kRtfOk;
}

int CRTFReader::ParseByte(unsigned char c)
{
    // Inside binary data braces and backslashes are plain bytes, so this test must come before the
    // switch.
    if (state_ == kBinaryState)
        return ParseChar(c);
    switch (c) {
    case '{':
        return PushState();
    case '}':
        return PopState();
    case '\\':
        return ParseControl();
    case '\r':
    // Raw line breaks in the source carry no text; a break in the output comes from a keyword such
    // as par.
    case '\n':
        return kRtfOk;
    default:
        break;
    }
    if (state_ == kNormalState)
        return ParseChar(c);
    if (state_ != kHexState)
        return kRtfInvalidState;
    int digit;
    if (IsDigit(c))
        digit = c - '0';
    else if (c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
    else
        return kRtfInvalidHex;
    // Two digits make one byte: \'e9 gives 14, then 14 * 16 + 9 = 233, which is passed on as a
    // single character.
    hexValue_ = hexValue_ * 16 + digit;
    if (++hexDigits_ < 2)
        return kRtfOk;
    const unsigned char value = static_cast<unsigned char>(hexValue_);
    hexValue_ = 0;
    hexDigits_ = 0;
    state_ = kNormalState;
    return ParseChar(value);
}

int CRTFReader::ParseControl()
{
    if (position_ >= input_.length)
        return kRtfEndOfFile;
    unsigned char c = static_cast<unsigned char>(input_.data[position_++]);
    char keyword[kMaxKeywordLetters + 1] = {};
    // A control symbol is a single non-letter without a parameter, and a blank after it stays in
    // the text.
    if (!IsLetter(c)) {
        keyword[0] = static_cast<char>(c);
        return TranslateKeyword(keyword, 0, false);
    }
    // Letters past the 31st are read and dropped, as are digits past the 19th.
    int letters = 0;
    bool more = true;
    // more turns false when the input ends within the word; c then still holds a byte already
    // used, so the later steps test more before c.
    while (more && IsLetter(c)) {
        if (letters < kMaxKeywordLetters)
            keyword[letters++] = static_cast<char>(c);
        more = position_ < input_.length;
        if (more)
            c = static_cast<unsigned char>(input_.data[position_++]);
    }
    bool negative = false;
    bool hasParameter = false;
    int64_t parameter = 0;
    if (more && c == '-') {
        negative = true;
        if (position_ >= input_.length)
            return kRtfEndOfFile;
        c = static_cast<unsigned char>(input_.data[position_++]);
    }
    int digits = 0;
    while (more && IsDigit(c)) {
        hasParameter = true;
        // Surplus digits are still consumed, so they do not spill into the text, while the bound
        // keeps the multiplication from overflowing.
        if (digits++ < kMaxParameterDigits && parameter < INT64_MAX / 10 - 9)
            parameter = parameter * 10 + (c - '0');
        more = position_ < input_.length;
        if (more)
            c = static_cast<unsigned char>(input_.data[position_++]);
    }
    int32_t value = 0;
    if (hasParameter) {
        if (negative)
            parameter = -parameter;
        // Values beyond 32 bits are clamped: 99999999999 becomes 2147483647.
        value = static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, parameter)));
        lastParameter_ = value;
    }
    // A blank ends the word and is swallowed; any other byte is given back. \b0 text yields
    // "text", and \b0\i leaves the second backslash to be parsed.
    if (more && c != ' ')
        --position_;  // the byte after the word belongs to the text
    return TranslateKeyword(keyword, value, hasParameter);
}

int CRTFReader::TranslateKeyword(const char* keyword, int32_t parameter, bool hasParameter)
{
    const KeywordEntry* entry = nullptr;
    for (const KeywordEntry& candidate : kKeywords) {
        if (std::strcmp(candidate.keyword, keyword) == 0) {
            entry = &candidate;
            break;
        }
    }
    if (!entry) {
        // An unknown word is ignored, but after \* it drops the rest of the group: in
        // {\*\generator X;}tail only "tail" is output, as the closing brace restores destination_.
        if (skipIfUnknown_)
            destination_ = kSkipDestination;
        skipIfUnknown_ = false;
        return kRtfOk;
    }
    skipIfUnknown_ = false;
    switch (entry->kind) {
    case kKindChar:
        return ParseChar(static_cast<unsigned char>(entry->index));
    case kKindDestination:
        // Destinations such as fonttbl or header are not converted; their text is dropped until
        // PopState brings back the outer destination_.
        destination_ = kSkipDestination;
        return kRtfOk;
    case kKindProperty:
        if (destination_ == kSkipDestination)
            return kRtfOk;
        // \b without a number gives 1 and \b0 gives 0, while \qc5 still gives 2 because its row is
        // alwaysDefault.
        return ApplyProperty(entry->index,
                             entry->alwaysDefault || !hasParameter ? entry->defaultValue : parameter);
    case kKindSpecial:
        // bin is obeyed even in a skipped group, since its raw bytes may contain braces that would
        // upset the nesting.
        if (entry->index == kSpecialBin) {
            state_ = kBinaryState;
            binaryBytes_ = lastParameter_;
        } else if (destination_ != kSkipDestination) {
            if (entry->index == kSpecialHex)
                state_ = kHexState;
            else
                skipIfUnknown_ = true;
        }
        return kRtfOk;
    }
    return kRtfBadTable;
}

int CRTFReader::ParseChar(unsigned char c)
{
    // The count runs before the skip test so that binary data also ends on time in a dropped
    // group; with a count of 3 the third byte sets the state back to normal.
    if (state_ == kBinaryState && --binaryBytes_ <= 0)
        state_ = kNormalState;
    if (destination_ == kSkipDestination)
        return kRtfOk;
    if (c != 0)
        output_.AppendChar(static_cast<char>(c));
    return kRtfOk;
}

// Only stores the value. An index without a case here ends the parse with kRtfBadTable, so a new
// property row in the table needs a case as well.
int CRTFReader::ApplyProperty(int index, int32_t value)
{
    const uint8_t flag = static_cast<uint8_t>(value);
    switch (index) {
    case kPropBold: chars.bold = flag; break;
    case kPropUnderline: chars.underline = flag; break;
    case kPropItalic: chars.italic = flag; break;
    case kPropLeftIndent: paragraph.leftIndent = value; break;
    case kPropRightIndent: paragraph.rightIndent = value; break;
    case kPropFirstIndent: paragraph.firstIndent = value; break;
    case kPropJustification: paragraph.justification = value; break;
    case kPropColumns: section.columns = value; break;
    case kPropBreakType: section.breakType = flag; break;
    case kPropPageNumberX: section.pageNumberX = value; break;
    case kPropPageNumberY: section.pageNumberY = value; break;
    case kPropPageNumberFormat: section.pageNumberFormat = flag; break;
    case kPropPageWidth: document.pageWidth = value; break;
    case kPropPageHeight: document.pageHeight = value; break;
    case kPropMarginLeft: document.marginLeft = value; break;
    case kPropMarginRight: document.marginRight = value; break;
    case kPropMarginTop: document.marginTop = value; break;
    case kPropMarginBottom: document.marginBottom = value; break;
    case kPropStartPage: document.startPage = value; break;
    case kPropFacingPages: document.facingPages = flag; break;
    case kPropLandscape: document.landscape = flag; break;
    default: return kRtfBadTable;
    }
    return kRtfOk;
}

// The new group inherits the properties and destination_, so a group within a dropped one is
// dropped as well. The depth limit bounds what nested braces can pile up on stack_, and depth_
// must change together with it.
int CRTFReader::PushState()
{
    if (depth_ >= kRtfMaxDepth)
        return kRtfStackOverflow;
    stack_.push_back(Saved{chars, paragraph, section, document, destination_, state_});
    state_ = kNormalState;
    ++depth_;
    return kRtfOk;
}

int CRTFReader::PopState()
{
    if (stack_.empty())
        return kRtfStackUnderflow;
    // saved refers into stack_, so pop_back has to wait until the fields are copied.
    const Saved& saved = stack_.back();
    chars = saved.chars;
    paragraph = saved.paragraph;
    section = saved.section;
    document = saved.document;
    destination_ = saved.destination;
    state_ = saved.state;
    stack_.pop_back();
    --depth_;
    return kRtfOk;
}

int TestRTFReader()
{
    std::unique_ptr<CStr> text(ReadFileData("testrtf.rtf", nullptr, nullptr));
    // No data or an empty file also gives kRtfOk, so that result does not prove that anything was
    // parsed.
    if (!text || text->length == 0)
        return kRtfOk;
    CRTFReader reader;
    reader.Convert(*text);
    return reader.LastResult();
}
