/*
 * Cuts a template text into two parallel lists, literals and tokens, and writes them out again in
 * turn. Load or LoadBuffer parses the text first; Init and Refresh later compare the file's
 * modification time with the stored one and parse again when they differ. Parse and Include call
 * each other for nested files, with including_ as the stack of open ones. During rendering, the
 * first literal empties the inline items, token expansion may add some and the last literal writes
 * them out, so parts have to be appended in order.
 */
#include "core/service/template.h"

#include "core/logs/log.h"
#include "core/service/app_host.h"
#include "core/service/template_inline_data.h"
#include "core/service/template_place.h"
#include "foundation/containers/sz_list.h"
#include "foundation/files/file_data.h"
#include "foundation/text/binstr_take.h"
#include "foundation/time/time_clock.h"
#include "foundation/text/ascii_case.h"
#include "core/core_result.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>

namespace {

constexpr std::string_view kIncludeTag = "TWK_TMPL_INCLUDE";
constexpr std::string_view kInlineFileTag = "TWK_INLINE_FILE";
// The token the parser puts after the last literal and in place of an include.
constexpr const char* kPlaceholderToken = " ";

// The application's own tokens (product name, version and build), asked of
// the registered application.
class CAppTokenHandler : public CTemplateTokenHandler {
public:
    int ExpandTag(CTemplate*, int32_t, const char* token, CStr* out) override
    {
        // The host is asked for at each token, not kept. Without one the answer is 0, which passes
        // the token on to the next handler.
        CAppHost* host = GetAppHost();
        return host && out && token ? host->ResolveToken(token, *out) : 0;
    }
};

CTemplateTokenHandler* AppTokenHandler()
{
    // One instance serves every template, so Load can find it in a handler list by its address.
    static CAppTokenHandler handler;
    return &handler;
}

// The modification time of path in nanoseconds, or -1 when it is missing.
int64_t ModifiedNs(const std::string& path, CTemplateFileId* id)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return kCoreNotFound;
    if (id)
        *id = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
    // 5 s and 20 ns give 5000000020. Whole seconds would miss a second write within the same
    // second.
    return static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

}  // namespace

CTemplateInlineItem::CTemplateInlineItem(const char* name, std::unique_ptr<CStr> content)
    : cid(CopyOrNull(name)), data(std::move(content))
{
}

CTemplate::CTemplate(bool custom) : custom_(custom) {}

CTemplate::~CTemplate() = default;

int CTemplate::Load(const char* fileName, CLog* log)
{
    literals_.clear();
    tokens_.clear();
    path_ = fileName ? fileName : "";
    customPath_ = custom_ ? CustomCopyPath(path_) : std::string();
    // Zero marks the text as unread, so after a failed load the path kept in path_ lets Init try
    // again.
    loadTime_ = 0;
    if (path_.empty() || !ReadFile()) {
        if (log)
            log->Printf(kLogError, kLogGeneral, "Couldn't load template '%s'", path_.c_str());
        return 0;
    }
    // Load may run again on the same object, so the handler is added only when absent. It goes in
    // front and is asked before those added earlier with AddHandler.
    if (std::find(handlers_.begin(), handlers_.end(), AppTokenHandler()) == handlers_.end())
        handlers_.insert(handlers_.begin(), AppTokenHandler());
    return 1;
}

int CTemplate::LoadBuffer(const char* text, CLog* log, const char* name)
{
    literals_.clear();
    tokens_.clear();
    inlineItems_.clear();
    // The empty path is what marks a buffer template: Stale then answers false and Include refuses
    // files.
    path_.clear();
    customPath_.clear();
    loadedFromCustom_ = false;
    loadTime_ = 0;
    readModified_ = 0;
    if (!text || !*text) {
        if (log && name)
            log->Printf(kLogWarning, kLogVerbose, "Couldn't load template '%s' from buffer", name);
        return 0;
    }
    Parse(text, false);
    return 1;
}

bool CTemplate::ReadFile()
{
    CTemplateFileId id{};
    int64_t modified = -1;
    std::unique_ptr<CStr> text;
    loadedFromCustom_ = false;
    if (custom_ && !customPath_.empty()) {
        // The time is taken before the read, so a write that falls between the two shows up as a
        // difference at the next check.
        modified = ModifiedNs(customPath_, &id);
        if (modified >= 0) {
            text.reset(ReadFileData(customPath_.c_str(), nullptr, nullptr));
            loadedFromCustom_ = true;
        }
    }
    if (!loadedFromCustom_) {
        modified = ModifiedNs(path_, &id);
        if (modified >= 0)
            text.reset(ReadFileData(path_.c_str(), nullptr, nullptr));
    }
    if (!text || text->length <= 0)
        return false;
    literals_.clear();
    tokens_.clear();
    including_.assign(1, id);
    Parse(std::string_view(text->data, static_cast<size_t>(text->length)), false);
    including_.clear();
    readModified_ = modified;
    loadTime_ = GetTimeCached();
    // Zero is reserved for "must be read", so a clock that gives zero or less is stored as 1.
    if (loadTime_ <= 0)
        loadTime_ = 1;
    return true;
}

int CTemplate::NeedsReload()
{
    bool present = false;
    return Stale(present) ? 1 : 0;
}

bool CTemplate::Stale(bool& present)
{
    present = false;
    if (path_.empty())
        return false;
    // The second case is a template whose copy was read before SetCustom(false).
    if (loadTime_ == 0 || (!custom_ && loadedFromCustom_))
        return true;
    if (custom_) {
        // SetCustom(true) after Load leaves this path empty, so it is worked out here.
        if (customPath_.empty())
            customPath_ = CustomCopyPath(path_);
        if (!customPath_.empty()) {
            const int64_t copy = ModifiedNs(customPath_, nullptr);
            present = copy >= 0;
            // Any difference counts, not just a later time, so putting back an older copy is
            // noticed too.
            if (copy >= 0)
                return !loadedFromCustom_ || copy != readModified_;
            if (loadedFromCustom_)
                return true;
        }
    }
    const int64_t modified = ModifiedNs(path_, nullptr);
    present = modified >= 0;
    // A missing file is not stale, so Refresh leaves the parsed text in place and answers false.
    return modified >= 0 && modified != readModified_;
}

bool CTemplate::Refresh()
{
    bool present = false;
    if (!Stale(present))
        return present;
    literals_.clear();
    tokens_.clear();
    return ReadFile();
}

void CTemplate::Init()
{
    Refresh();
}

void CTemplate::Clear()
{
    literals_.clear();
    tokens_.clear();
    handlers_.clear();
    inlineItems_.clear();
    // path_ stays, so Init can read the file again. That read adds no handlers: the ones cleared
    // here come back only through Load or AddHandler.
    loadTime_ = 0;
}

// "a<?X?>b" gives the literals "a", "b" and the tokens "X", " ". When "x<?T?>y" is then included
// after a literal "a", append makes that literal "ax", and "y" follows with the tokens "T" and "
// ".
void CTemplate::Parse(std::string_view text, bool append)
{
    size_t at = text.find("<?");
    const std::string_view first = text.substr(0, at);
    if (append && !literals_.empty())
        literals_.back().Append(static_cast<int32_t>(first.size()), first.data());
    else
        literals_.emplace_back(static_cast<int32_t>(first.size()), first.data());
    while (at != std::string_view::npos) {
        const size_t start = at + 2;
        // A piece ends at the next "<?", so a "?>" beyond it cannot close this token: "<?X<?Y?>"
        // gives the tokens "X" and "Y".
        const size_t next = text.find("<?", start);
        const std::string_view piece = text.substr(start, next == std::string_view::npos ? next : next - start);
        const size_t close = piece.find("?>");
        const std::string_view token = piece.substr(0, close);
        // An unclosed token followed by another gets an empty literal
        // between them, so literal i stays the text before token i.
        const bool hasLiteral = close != std::string_view::npos || next != std::string_view::npos;
        const std::string_view literal =
            close != std::string_view::npos ? piece.substr(close + 2) : std::string_view();
        if (AsciiStartsWithNoCase(token, kIncludeTag)) {
            Include(token, hasLiteral ? &literal : nullptr);
        } else {
            tokens_.emplace_back(static_cast<int32_t>(token.size()), token.data());
            if (hasLiteral)
                literals_.emplace_back(static_cast<int32_t>(literal.size()), literal.data());
        }
        at = next;
    }
    // Gives the last literal its token. In an included text this blank also separates that literal
    // from the one Include adds next.
    tokens_.emplace_back(kPlaceholderToken);
}

void CTemplate::Include(std::string_view token, const std::string_view* literal)
{
    std::string lead;
    const size_t open = token.find('[');
    if (open == std::string_view::npos) {
        tokens_.emplace_back(kPlaceholderToken);
    } else if (path_.empty()) {
        tokens_.emplace_back(kPlaceholderToken);
        lead = "<!-- Can't include file from buffer template: ";
        lead.append(token.substr(open + 1));
        lead += " -->";
    } else {
        // For "TWK_TMPL_INCLUDE[head.html]" open is 16 and close 26, so 9 characters are taken.
        // Without a "]" the name runs to the end of the token.
        const size_t close = token.rfind(']');
        const std::string_view name =
            token.substr(open + 1, close != std::string_view::npos && close > open ? close - open - 1 : token.npos);
        CStr text;
        CTemplateFileId id{};
        std::string shown;
        // path_ is the outermost template's, so includes inside an included file are looked up
        // with it too. The id is compared last because ReadBeside has to fill it first.
        const bool read = ReadBeside(path_, custom_, name, text, shown, &id) && text.length > 0 &&
                          std::find(including_.begin(), including_.end(), id) == including_.end();
        if (read) {
            // Held only while this file is parsed, so a file may be included twice side by side
            // but not within itself.
            including_.push_back(id);
            Parse(std::string_view(text.data, static_cast<size_t>(text.length)), true);
            including_.pop_back();
        } else {
            tokens_.emplace_back(kPlaceholderToken);
            lead = "<!-- Couldn't open file: " + shown + " -->";
        }
    }
    // An error comment is added even when the tag was not closed, so the failure still shows in
    // the page.
    if (!literal && lead.empty())
        return;
    CStr next(static_cast<int32_t>(lead.size()), lead.data());
    if (literal)
        next.Append(static_cast<int32_t>(literal->size()), literal->data());
    literals_.push_back(std::move(next));
}

void CTemplate::AppendPart(int32_t index, CStr& out)
{
    if (index < 0 || index >= GetLiteralCount())
        return;
    // With a single literal both hooks run in one call, OnBegin before its text and OnEnd after
    // it.
    if (index == 0)
        OnBegin(out);
    const CStr& literal = literals_[index];
    out.Append(literal.length, literal.data);
    if (index == GetLiteralCount() - 1)
        OnEnd(out);
}

const char* CTemplate::GetToken(int32_t index) const
{
    if (index < 0 || index >= GetTokenCount())
        return "";
    return tokens_[index].data ? tokens_[index].data : "";
}

const char* CTemplate::GetOptionText(int32_t index) const
{
    const char* open = std::strchr(GetToken(index), '[');
    return open ? open + 1 : nullptr;
}

CSZList* CTemplate::ParseOptions(const char* tokenText)
{
    if (!tokenText)
        return nullptr;
    const char* start = std::strchr(tokenText, '[');
    if (!start)
        return nullptr;
    ++start;
    const char* end = std::strstr(start, "?>");
    if (!end)
        end = start + std::strlen(start);

    CSZList* options = new CSZList(4);
    std::string part;
    bool quoted = false;
    auto endPart = [&] {
        if (!part.empty())
            options->AddCopy(part.c_str());
        part.clear();
    };
    // `ROW[a,"b,c",]` gives "a" and "b,c". An inner "[" is ordinary text but the first "]" ends
    // the part, so "ROW[@n[size],_]" gives "@n[size" and "_". An unclosed quote joins all the rest
    // into one part.
    for (const char* p = start; p < end; ++p) {
        if (*p == '"')
            quoted = !quoted;
        else if (!quoted && (*p == ',' || *p == ']'))
            endPart();
        else
            part.push_back(*p);
    }
    endPart();
    return options;
}

CSZList* CTemplate::GetTokenOptions(int32_t index, int32_t required, CStr* out) const
{
    const char* token = GetToken(index);
    CSZList* options = ParseOptions(token);
    const int32_t count = options ? options->count : 0;
    // With required 0 or less a token without "[" passes and the result is null, so null alone
    // does not mean that options were missing. With required 2, "X[a]" counts 1 and fails.
    if (required < 0 || count >= required)
        return options;
    delete options;
    if (out) {
        out->AppendSz("<!-- Token: '");
        out->AppendSz(token);
        out->AppendSz("' is missing required options (");
        out->AppendLong(required);
        out->AppendSz(") -->");
    }
    return nullptr;
}

const char* CTemplate::FindToken(int32_t length, const char* name, int32_t* position) const
{
    if (!name || length < 0)
        return nullptr;
    // The search includes *position itself, so a caller looking for the next match has to add 1
    // first. Only the first length characters are compared, so longer tokens match too.
    for (int32_t i = position ? std::max<int32_t>(*position, 0) : 0; i < GetTokenCount(); ++i) {
        const char* token = GetToken(i);
        if (strncasecmp(token, name, static_cast<size_t>(length)) == 0) {
            if (position)
                *position = i;
            return token;
        }
    }
    return nullptr;
}

void CTemplate::ExpandUnknownToken(int32_t index, CStr& out)
{
    const char* token = GetToken(index);
    if (std::strcmp(token, kPlaceholderToken) == 0)
        return;
    // Handlers come before the built-in tag, so one of them may take it over. A handler must not
    // call AddHandler on this template from ExpandTag: growing the vector would invalidate this
    // loop.
    for (CTemplateTokenHandler* handler : handlers_) {
        if (handler->ExpandTag(this, index, token, &out))
            return;
    }
    if (AsciiStartsWithNoCase(token, kInlineFileTag)) {
        const std::string_view name = std::string_view(token).substr(kInlineFileTag.size());
        auto data = std::make_unique<CStr>();
        std::string shown;
        if (!path_.empty() && ReadBeside(path_, custom_, name, *data, shown, nullptr)) {
            CStr* taken = data.release();
            AddInlineItem(std::string(name).c_str(), &taken);
        } else {
            out.AppendSz("<!-- Couldn't open file: ");
            // shown is still empty when a template without a file skipped ReadBeside; the name
            // from the tag is written then.
            out.AppendSz(shown.empty() ? std::string(name).c_str() : shown.c_str());
            out.AppendSz(" -->");
        }
        return;
    }
    out.AppendSz("<!-- Unknown token: '");
    out.AppendSz(token);
    out.AppendSz("' -->");
}

void CTemplate::RenderSimple(CStr& out)
{
    // Counts literals, not tokens: "a<?X" leaves one literal and two tokens, and the extra blank
    // is never visited.
    for (int32_t i = 0; i < GetLiteralCount(); ++i) {
        AppendPart(i, out);
        if (i < GetTokenCount())
            ExpandUnknownToken(i, out);
    }
}

void CTemplate::AddHandler(CTemplateTokenHandler* handler)
{
    if (handler)
        handlers_.push_back(handler);
}

void CTemplate::AddInlineItem(const char* name, CStr** content)
{
    if (!content)
        return;
    // Ownership is taken before the checks, so the content is freed even when the name is null.
    std::unique_ptr<CStr> taken(*content);
    *content = nullptr;
    if (!name || !taken)
        return;
    inlineItems_.push_back(std::make_unique<CTemplateInlineItem>(name, std::move(taken)));
}

const CTemplateInlineItem* CTemplate::InlineItem(int32_t index) const
{
    if (index < 0 || index >= InlineItemCount())
        return nullptr;
    return inlineItems_[index].get();
}

void CTemplate::CopyFrom(const CTemplate& other)
{
    // Without this test, clearing the inline items below would empty the source as well.
    if (&other == this)
        return;
    path_ = other.path_;
    customPath_ = other.customPath_;
    custom_ = other.custom_;
    loadedFromCustom_ = other.loadedFromCustom_;
    loadTime_ = other.loadTime_;
    readModified_ = other.readModified_;
    literals_ = std::vector<CStr>(other.literals_);
    tokens_ = std::vector<CStr>(other.tokens_);
    // Only the pointers are copied, so each handler has to outlive both templates.
    handlers_ = other.handlers_;
    inlineItems_.clear();
    for (const auto& item : other.inlineItems_) {
        auto data = item->data ? std::make_unique<CStr>(*item->data) : std::make_unique<CStr>();
        inlineItems_.push_back(std::make_unique<CTemplateInlineItem>(item->cid.data, std::move(data)));
    }
}

void CTemplate::OnBegin(CStr&)
{
    // Drops items left over from a rendering that stopped before its last literal.
    inlineItems_.clear();
}

void CTemplate::OnEnd(CStr& out)
{
    if (inlineItems_.empty())
        return;
    WriteInlineData(inlineItems_, out);
    inlineItems_.clear();
}
