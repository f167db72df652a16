/*
 * Turns HTML into plain text in one forward pass over the bytes. HTMLToText runs CHtmlToText over
 * the input, whose loop sends each position to the tag, entity, pre or plain text handling, and
 * every handler moves the shared position on. Tags are looked up in a rule table that either
 * switches a bit in the set of open blocks or asks for a line end or TAB. Output goes through
 * CPlainTextWriter, which holds blanks back until text follows, so that runs collapse. The result
 * replaces the input only after the pass.
 */
#include "message/html_to_text.h"

#include "foundation/codecs/html_entities.h"
#include "foundation/text/ascii_case.h"

#include <strings.h>

namespace {

// The element blocks HTMLToText keeps track of.
enum HtmlBlock : int {
    // Each value is a single bit, so that several blocks can be open at once in blocks_. A bit
    // holds no depth: one closing tag ends the block however often it was opened.
    kBlockScript = 1,
    kBlockStyle = 2,
    kBlockPre = 4,
    kBlockMap = 16,
    kBlockObject = 32,
    kBlockApplet = 64,
    kBlockButton = 128,
    kBlockSelect = 256,
    kBlockHead = 512,
    kBlockAnchor = 1024,
};

// While one of these is open no text is written. Pre is left out because its text is shown, only
// with its blanks kept.
constexpr int kHiddenBlocks = kBlockScript | kBlockStyle | kBlockMap | kBlockObject | kBlockApplet |
                              kBlockButton | kBlockSelect | kBlockHead;

// What a tag does besides being skipped.
enum class TagAction { kOpen, kClose, kLineEnd, kLineEndAfterText, kTab, kListItem, kEnd };

struct TagRule {
    const char* name;  // as written after '<', lower case
    TagAction action;
    int block;
};

// Closing tags are entries of their own, with the '/' in the name. Names are compared whole, so
// the order of entries does not matter. "body" closes the head block, or a head without its
// closing tag would hide the whole document.
constexpr TagRule kTagRules[] = {
    {"script", TagAction::kOpen, kBlockScript},   {"/script", TagAction::kClose, kBlockScript},
    {"style", TagAction::kOpen, kBlockStyle},     {"/style", TagAction::kClose, kBlockStyle},
    {"head", TagAction::kOpen, kBlockHead},       {"/head", TagAction::kClose, kBlockHead},
    {"body", TagAction::kClose, kBlockHead},
    {"applet", TagAction::kOpen, kBlockApplet},   {"/applet", TagAction::kClose, kBlockApplet},
    {"button", TagAction::kOpen, kBlockButton},   {"/button", TagAction::kClose, kBlockButton},
    {"object", TagAction::kOpen, kBlockObject},   {"/object", TagAction::kClose, kBlockObject},
    {"select", TagAction::kOpen, kBlockSelect},   {"/select", TagAction::kClose, kBlockSelect},
    {"map", TagAction::kOpen, kBlockMap},         {"/map", TagAction::kClose, kBlockMap},
    {"a", TagAction::kOpen, kBlockAnchor},        {"/a", TagAction::kClose, kBlockAnchor},
    {"pre", TagAction::kOpen, kBlockPre},         {"/pre", TagAction::kClose, kBlockPre},
    {"/tr", TagAction::kLineEndAfterText, 0},     {"/table", TagAction::kLineEndAfterText, 0},
    {"/div", TagAction::kLineEndAfterText, 0},    {"/ul", TagAction::kLineEndAfterText, 0},
    {"br", TagAction::kLineEnd, 0},               {"p", TagAction::kLineEnd, 0},
    {"/p", TagAction::kLineEnd, 0},               {"/h1", TagAction::kLineEnd, 0},
    {"/h2", TagAction::kLineEnd, 0},              {"/h3", TagAction::kLineEnd, 0},
    {"/h4", TagAction::kLineEnd, 0},              {"/td", TagAction::kTab, 0},
    {"/th", TagAction::kTab, 0},
    {"li", TagAction::kListItem, 0},              {"/html", TagAction::kEnd, 0},
};

bool IsSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool EndsTagName(unsigned char c)
{
    // The '/' lets "<br/>" match "br".
    return c == '>' || c == '/' || IsSpace(c);
}

bool IsLetter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The converter's output with its pending blank and line bookkeeping.
class CPlainTextWriter {
public:
    explicit CPlainTextWriter(CBinStr& out) : out_(out) {}

    // A collapsible blank: written before the next text, unless at a line start.
    void Space() { pendingSpace_ = true; }
    void Text(char c)
    {
        // The length test has to come before AtLineStart and the last-byte test, which both read
        // the byte before the end. A blank already written, as from a no-break space, absorbs the
        // pending one.
        if (pendingSpace_ && out_.length > 0 && !AtLineStart() && out_.data[out_.length - 1] != ' ')
            out_.AppendChar(' ');
        pendingSpace_ = false;
        out_.AppendChar(c);
        ++sinceLineEnd_;
    }
    void LineEnd()
    {
        pendingSpace_ = false;
        out_.AppendRaw(2, "\r\n");
        sinceLineEnd_ = 0;
    }
    void LineEndAfterText()
    {
        // Counts bytes since the last line end; a count of 1, such as the lone TAB of an empty
        // list item, adds no line. This also keeps "</div></div>" from writing two line ends.
        if (sinceLineEnd_ > 1)
            LineEnd();
    }
    void Tab()
    {
        pendingSpace_ = false;
        out_.AppendChar('\t');
        ++sinceLineEnd_;
    }

private:
    bool AtLineStart() const
    {
        const char last = out_.data[out_.length - 1];
        // A TAB counts as a line start too, so a blank after a cell or list TAB is dropped.
        return last == '\n' || last == '\t';
    }

    CBinStr& out_;
    bool pendingSpace_ = false;
    int32_t sinceLineEnd_ = 0;
};

class CHtmlToText {
public:
    CHtmlToText(const char* data, int32_t length, CBinStr& out) : p_(data), n_(length), w_(out) {}

    void Run()
    {
        while (i_ < n_) {
            // Unsigned, because as a signed char a byte such as 0xE9 would be negative and pass
            // for a blank in the test against ' ' below.
            const unsigned char c = p_[i_];
            // Tags are tested before the hidden blocks, since otherwise the closing tag that ends
            // a hidden block would be skipped with its text.
            if (c == '<' && StartsTag()) {
                if (!Tag())
                    return;
            } else if (blocks_ & kHiddenBlocks) {
                ++i_;
            } else if (c == '&') {
                // Comes before the pre test, so entities are decoded inside pre as well.
                Entity();
            } else if (blocks_ & kBlockPre) {
                PreChar(c);
            } else if (c <= ' ') {
                w_.Space();
                ++i_;
            } else {
                w_.Text(static_cast<char>(c));
                ++i_;
            }
        }
    }

private:
    bool StartsTag() const
    {
        // A '<' as the last byte, or one before a digit or blank as in "a < b", falls through to
        // plain text.
        if (i_ + 1 >= n_)
            return false;
        const unsigned char next = p_[i_ + 1];
        return IsLetter(next) || next == '/' || next == '!' || next == '?';
    }

    void PreChar(unsigned char c)
    {
        ++i_;
        // CR LF counts as one line end; a lone CR or a lone LF gives one too.
        if (c == '\r' && i_ < n_ && p_[i_] == '\n')
            ++i_;
        if (c == '\r' || c == '\n')
            w_.LineEnd();
        else if (c == '\t')
            w_.Tab();
        else if (c < 32)
            w_.Text(' ');
        else
            w_.Text(static_cast<char>(c));
    }

    // Whether the tag name at at is name (lower case); most names differ in
    // their first two bytes, which are compared before the whole.
    bool NameIs(int32_t at, const char* name) const
    {
        // One-letter names such as "p" have the terminating zero as name[1], so their second byte
        // is not compared here.
        if (at >= n_ || AsciiToLower(p_[at]) != name[0] ||
            (name[1] && (at + 1 >= n_ || AsciiToLower(p_[at + 1]) != name[1])))
            return false;
        const int32_t len = static_cast<int32_t>(std::strlen(name));
        // The byte after the name must end it: "p" agrees with the first byte of "pre", but the
        // 'r' after it rules the match out. The end of the text ends a name too.
        return at + len <= n_ && AsciiEqualNoCase(p_ + at, name, static_cast<size_t>(len)) &&
               (at + len == n_ || EndsTagName(static_cast<unsigned char>(p_[at + len])));
    }

    // Handles the tag at i_ and moves past it; false at "</html>".
    bool Tag()
    {
        const int32_t name = i_ + 1;
        if (name + 3 <= n_ && std::memcmp(p_ + name, "!--", 3) == 0) {
            const char* close = static_cast<const char*>(memmem(p_ + name + 3, n_ - name - 3, "-->", 3));
            // A comment that is not closed swallows the rest of the text.
            i_ = close ? static_cast<int32_t>(close - p_) + 3 : n_;
            return true;
        }
        const TagRule* rule = nullptr;
        for (const TagRule& r : kTagRules)
            if (NameIs(name, r.name)) {
                rule = &r;
                break;
            }
        // Moves past the whole tag before the rule acts, as SkipRawText has to start at the
        // content. Tags without a rule leave nothing behind, not even a blank: "a<b>b</b>" gives
        // "ab".
        SkipTag();
        if (!rule)
            return true;
        // Holds back only the line ends and TABs; opening and closing rules, and "</html>", work
        // inside hidden blocks too.
        const bool hidden = blocks_ & kHiddenBlocks;
        switch (rule->action) {
        case TagAction::kOpen:
            blocks_ |= rule->block;
            // Stops on the '<' of the closing tag, which the next turn of Run handles through the
            // table, and that clears the bit set here.
            if (rule->block == kBlockScript || rule->block == kBlockStyle)
                SkipRawText(rule->name);
            break;
        case TagAction::kClose: blocks_ &= ~rule->block; break;
        case TagAction::kLineEnd:
            if (!hidden)
                w_.LineEnd();
            break;
        case TagAction::kLineEndAfterText:
            if (!hidden)
                w_.LineEndAfterText();
            break;
        case TagAction::kTab:
            if (!hidden)
                w_.Tab();
            break;
        case TagAction::kListItem:
            if (!hidden) {
                w_.LineEnd();
                w_.Tab();
            }
            break;
        case TagAction::kEnd: return false;
        }
        return true;
    }

    // Moves i_ past the '>' that closes the tag at i_; a quote opened right
    // after '=' hides '>' until the same quote closes it.
    void SkipTag()
    {
        char quote = 0;
        char previous = 0;
        for (++i_; i_ < n_; ++i_) {
            const char c = p_[i_];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if ((c == '"' || c == '\'' || c == '`') && previous == '=') {
                quote = c;
            } else if (c == '>') {
                ++i_;
                return;
            }
            // Blanks are not remembered, so in alt = "a>b" the quote still counts as following '='
            // and its '>' does not end the tag. A quote elsewhere, as in <p don't>, opens nothing.
            if (!IsSpace(static_cast<unsigned char>(c)))
                previous = c;
        }
    }

    // The content of script and style is raw text: it ends only at its own
    // closing tag, whatever '<' it holds.
    void SkipRawText(const char* name)
    {
        const int32_t len = static_cast<int32_t>(std::strlen(name));
        for (int32_t at = i_; at + 2 + len <= n_; ++at)
            if (p_[at] == '<' && p_[at + 1] == '/' && NameIs(at + 2, name)) {
                i_ = at;
                return;
            }
        // Without a closing tag the rest of the text is dropped.
        i_ = n_;
    }

    void Entity()
    {
        static const struct {
            const char* name;
            char byte;
        } kBasic[] = {{"nbsp", ' '}, {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
        const int32_t start = i_ + 1;
        for (const auto& basic : kBasic) {
            const int32_t len = static_cast<int32_t>(std::strlen(basic.name));
            // Strictly less than n_, because the byte after the name is read next.
            if (start + len < n_ && strncasecmp(p_ + start, basic.name, len) == 0) {
                const char after = p_[start + len];
                if (after == ';' || after == '\r' || after == '\n' || after == '\t') {
                    // Only a ';' is consumed; a line end or TAB after the name stays to be read as
                    // text. For "&lt;" at 0, start is 1 and len 2, so i_ becomes 4.
                    i_ = start + len + (after == ';');
                    // Goes straight to the output, so a decoded '<' is never taken for a tag. The
                    // blank of nbsp is written as text and does not collapse: two in a row give
                    // two blanks.
                    w_.Text(basic.byte);
                    return;
                }
            }
        }
        if (start < n_ && p_[start] == '#') {
            NumericReference(start + 1);
            return;
        }
        if (const HtmlEntity* entity = EntityByName(p_ + start, n_ - start)) {
            i_ = start + static_cast<int32_t>(std::strlen(entity->name)) + 1;
            // A code above 254 is not written as a byte and becomes a collapsible blank; the
            // table's replacement is used only for numeric references.
            if (entity->code > 32 && entity->code <= 254)
                w_.Text(static_cast<char>(entity->code));
            else
                w_.Space();
            return;
        }
        // An unknown name closed by ';' is dropped for a blank.
        for (int32_t at = start; at < n_ && at < start + 32; ++at) {
            const unsigned char c = p_[at];
            // The ';' must come within 32 bytes and after at least one other byte, so "&;" stays
            // as it is.
            if (c == ';' && at > start) {
                i_ = at + 1;
                w_.Space();
                return;
            }
            if (IsSpace(c) || c == '<' || c == '>' || c == '&' || c == ';')
                break;
        }
        // Only the '&' is used up; what follows is read again, so a tag or entity right behind it
        // still counts.
        w_.Text('&');
        ++i_;
    }

    void NumericReference(int32_t at)
    {
        const bool hex = at < n_ && (p_[at] == 'x' || p_[at] == 'X');
        int32_t d = at + hex;
        uint32_t code = 0;
        const int32_t first = d;
        // Eight digits at most keep code within 32 bits: the largest values are 0xFFFFFFFF and
        // 99999999.
        while (d < n_ && d < first + 8) {
            const unsigned char c = p_[d];
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            if (digit < 0)
                break;
            code = code * (hex ? 16 : 10) + digit;
            ++d;
        }
        // Without a digit, as in "&#;", the '&' is text and Run reads on from the '#'.
        if (d == first) {
            w_.Text('&');
            ++i_;
            return;
        }
        // The ';' is optional: "&#65 b" gives "A b".
        i_ = d < n_ && p_[d] == ';' ? d + 1 : d;
        // The table's replacement goes before the code's own byte. "&#x41;" adds up to 4 * 16 + 1
        // = 65 and, where the table has no replacement, is written as 'A'.
        const HtmlEntity* entity = EntityByCode(code);
        if (entity && entity->replacement > ' ')
            w_.Text(static_cast<char>(entity->replacement));
        else if (entity && entity->replacement == ' ')
            w_.Text(' ');  // a no-break space keeps its place
        else if (code > 32 && code <= 254)
            w_.Text(static_cast<char>(code));
        else
            w_.Space();
    }

    const char* p_;
    int32_t n_;
    CPlainTextWriter w_;
    // The next byte to read. Each turn of Run has to move it forward, or the loop would not end.
    int32_t i_ = 0;
    int blocks_ = 0;
};

}  // namespace

int HTMLToText(CStr& text)
{
    CStr out(text.length + 16);
    // The length must be 0 at the start: the writer takes an empty output for a line start and
    // puts no blank there.
    out.Set(0, "");
    // The converter reads text during the whole run, so the output needs its own buffer. It can
    // also outgrow the input, as a lone LF in pre becomes CR LF.
    CHtmlToText(text.data ? text.data : "", text.length, out).Run();
    text.MoveFrom(out);
    return 0;
}
