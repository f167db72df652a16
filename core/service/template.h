// The template engine every page, help text, report and mail text is written
// with: a template file is literal text with tokens written "<?TOKEN?>"; the
// template holds literal i and token i in turn, resolves its includes, and
// expands the few tokens of its own (XML values, list rows, inline files)
// while its token handlers and the code that renders it expand the rest.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CLog;
class CSZList;
class CTemplateTokenHandler;
class CXMLElement;

// One file that travels inside a rendered page: its content id and bytes.
struct CTemplateInlineItem {
    CStr cid;
    std::unique_ptr<CStr> data;

    // Copies name and takes ownership of content.
    CTemplateInlineItem(const char* name, std::unique_ptr<CStr> content);
    CTemplateInlineItem(const CTemplateInlineItem&) = delete;
    CTemplateInlineItem& operator=(const CTemplateInlineItem&) = delete;
};

// The owned inline items of a text or an output, in the order found.
using CTemplateItemList = std::vector<std::unique_ptr<CTemplateInlineItem>>;

class CTemplate {
public:
    // An empty template; with custom set a file's "my" copy (mywebui/ for
    // webui/) is read in its place whenever it exists.
    explicit CTemplate(bool custom = false);
    CTemplate(const CTemplate&) = delete;
    CTemplate& operator=(const CTemplate&) = delete;
    virtual ~CTemplate();

    // Reads fileName (relative to the working folder, or absolute; its "my"
    // copy first when custom) and parses it, then registers the
    // application's token handler (TWK_PRODUCT_NAME, _VERSION, _BUILD). 1 on
    // success; 0 when neither file can be read or it is empty, after the
    // Error "Couldn't load template '<fileName>'" (level 2) to log when given.
    int Load(const char* fileName, CLog* log);
    // Drops literals, tokens, file names and inline items (the handlers
    // stay) and parses text as a template without a file (it is never
    // re-read, and its includes are refused). A null or empty text
    // answers 0 after the Warning "Couldn't load template '<name>' from
    // buffer" (level 3) to log when both are given; else 1.
    int LoadBuffer(const char* text, CLog* log, const char* name);
    // Re-reads the template when NeedsReload says so; pages call it before
    // each use. Nothing for a template without a file.
    void Init();
    // 1 when Init would re-read: never read, the "my" copy appeared, went
    // away or changed (custom on), or the file read changed since.
    int NeedsReload();
    // Init, answering whether the template's file (or its "my" copy) is
    // there: false when neither is, the text last parsed kept, or when a
    // re-read failed. Looks at an unchanged file once.
    bool Refresh();
    // Drops literals, tokens, handlers and inline items; the next Init reads
    // the file again.
    void Clear();

    // The file name given to Load ("" for none) and its "my" copy ("" when
    // none applies); whether the last read used the "my" copy.
    const std::string& Path() const { return path_; }
    const std::string& CustomPath() const { return customPath_; }
    bool LoadedFromCustom() const { return loadedFromCustom_; }
    bool Custom() const { return custom_; }
    // Turns the "my" copy lookup on or off; the next Init re-reads when the
    // other file applies.
    void SetCustom(bool on) { custom_ = on; }

    int32_t GetLiteralCount() const { return static_cast<int32_t>(literals_.size()); }
    int32_t GetTokenCount() const { return static_cast<int32_t>(tokens_.size()); }
    // Appends literal index to out; index 0 first calls OnBegin, and the last
    // literal is followed by OnEnd. Nothing out of range.
    void AppendPart(int32_t index, CStr& out);
    // Token index's text (between "<?" and "?>"), "" out of range.
    const char* GetToken(int32_t index) const;
    // Token index's text after its first "[", or null when it has none.
    const char* GetOptionText(int32_t index) const;

    // The options of a token: the text after its first "[" (cut at "?>"),
    // split at "," and "]"; double quotes group a part and are removed, and
    // empty parts are dropped. A new list the caller owns, or null when the
    // token has no "[" (or no token is given).
    static CSZList* ParseOptions(const char* tokenText);
    // The options of token index (a new list the caller owns). When required
    // is not negative and the token has fewer options (or none), null, after
    // "<!-- Token: '<token>' is missing required options (<required>) -->"
    // to out when out is given.
    CSZList* GetTokenOptions(int32_t index, int32_t required, CStr* out) const;
    // From *position on, the first token whose first length characters equal
    // name (any case): its index goes to *position and its text is answered;
    // null (position unchanged) when none.
    const char* FindToken(int32_t length, const char* name, int32_t* position) const;

    // 0 unless token index starts with "TWK_XML_" (any case); then 1, after
    // writing the element's attribute <name> for "TWK_XML_ATT_<name>", else
    // the text of its first child element <name>; nothing for a null element.
    int ExpandXMLToken(int32_t index, CXMLElement* element, CStr& out) const;
    // Writes one list row from element, one piece per option in order: "_"
    // its text, "_<name>" its child's text, "#" rowNumber, "@<name>" an
    // attribute, "@<name>[<format>]" an attribute formatted (datetime, date,
    // time, size, html[N], esc, cleanesc, N), anything else literally.
    // removeChars (when given) are dropped from "_", "_<name>" and plain
    // "@<name>" values. The "html", "esc" and "cleanesc" forms are safe
    // inside HTML text and quoted attribute values.
    static void FormatRow(int32_t rowNumber, const CSZList* options, CXMLElement* element, CStr& out,
                          const char* removeChars);
    // Expands token index that the renderer did not know: nothing for the
    // parser's placeholder " " (after the last literal, in place of an
    // include); else the handlers in order (the first that answers ends it); else "TWK_INLINE_FILE<name>"
    // adds the file <name> of the template's folder as an inline item and
    // writes nothing; else writes "<!-- Unknown token: '<token>' -->".
    void ExpandUnknownToken(int32_t index, CStr& out);
    // Writes every literal with every token passed to ExpandUnknownToken.
    void RenderSimple(CStr& out);

    // Appends handler (not owned; it must outlive the template's use) to the
    // handlers asked for tokens nobody else expanded.
    void AddHandler(CTemplateTokenHandler* handler);
    int32_t GetHandlerCount() const { return static_cast<int32_t>(handlers_.size()); }

    // Appends a copy of name with *content, which the template takes over;
    // *content becomes null. A null name or content adds nothing (a content
    // given is still taken and freed).
    void AddInlineItem(const char* name, CStr** content);
    int32_t InlineItemCount() const { return static_cast<int32_t>(inlineItems_.size()); }
    const CTemplateInlineItem* InlineItem(int32_t index) const;
    void ClearInlineItems() { inlineItems_.clear(); }

    // Makes this a copy of other: file names, flags, load time, literals,
    // tokens, handlers and copies of its inline items.
    void CopyFrom(const CTemplate& other);

protected:
    // Called before literal 0 is written: empties the inline items.
    virtual void OnBegin(CStr& out);
    // Called after the last literal: writes the inline data block of the
    // inline items (when there are any) to out and empties them.
    virtual void OnEnd(CStr& out);

private:
    // Splits text into literals and tokens (see the file comment), resolving
    // includes; with append its first piece continues the last literal.
    void Parse(std::string_view text, bool append);
    // Resolves the include tag token: the included file's pieces, or a blank
    // token and the comment that says why there are none, then literal (the
    // text after the tag, null when the tag was not closed).
    void Include(std::string_view token, const std::string_view* literal);
    // Reads the file (its "my" copy first when custom); true when a
    // non-empty text was read and parsed.
    bool ReadFile();
    // NeedsReload's answer; present tells whether the file or its "my" copy
    // was found (false when the answer needed no look at either).
    bool Stale(bool& present);

    std::string path_;
    std::string customPath_;
    bool custom_ = false;
    bool loadedFromCustom_ = false;
    int64_t loadTime_ = 0;        // when the file was read; 0: must be read
    int64_t readModified_ = 0;    // the read file's modification time (ns)
    std::vector<CStr> literals_;  // literal i comes before token i
    std::vector<CStr> tokens_;
    std::vector<CTemplateTokenHandler*> handlers_;  // not owned
    CTemplateItemList inlineItems_;
    // The files being read while parsing (device, inode), outermost first:
    // a file that includes itself, directly or not, is refused.
    std::vector<std::pair<uint64_t, uint64_t>> including_;
};

// An object that expands the template tokens it knows.
class CTemplateTokenHandler {
public:
    virtual ~CTemplateTokenHandler() = default;

    // Appends the expansion of token to out and answers 1 when the token is
    // this handler's own; 0 (nothing appended) otherwise. page is the
    // template being rendered and index the token's place in it (a number
    // that tells the renderings of one page apart).
    virtual int ExpandTag(CTemplate* page, int32_t index, const char* token, CStr* out)
    {
        (void)page;
        (void)index;
        (void)token;
        (void)out;
        return 0;
    }
};
