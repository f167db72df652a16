// libFuzzer harness for the template parser and the inline data block. The
// input is parsed as a template: every byte lands in a literal or a token
// (so the pieces add up to the input), the closing blank token is last,
// rendering, options and list rows run over every token; the input is also
// read as an HTML text that may carry an inline data block, and written in
// such a block and read back to the same bytes.
#include "core/service/template.h"
#include "core/service/template_inline_data.h"
#include "core/xml/xml_document.h"
#include "foundation/containers/sz_list.h"
#include "fuzz/fuzz_check.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

namespace {

bool HoldsInclude(const std::string& text)
{
    return strcasestr(text.c_str(), "TWK_TMPL_INCLUDE") != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CTemplate page;
    const int loaded = page.LoadBuffer(text.c_str(), nullptr, "fuzz");
    const bool empty = text.c_str()[0] == 0;
    Check(loaded == (empty ? 0 : 1));
    if (loaded) {
        const int32_t literals = page.GetLiteralCount();
        const int32_t tokens = page.GetTokenCount();
        Check(literals >= 1 && tokens >= literals);
        Check(std::strcmp(page.GetToken(tokens - 1), " ") == 0);
        if (!HoldsInclude(text)) {
            // The pieces, in order, give back the input: literal 0, then for
            // each token "<?", the token, its "?>" when it was closed, and
            // the literal after it.
            const std::string whole = text.c_str();
            size_t at = 0;
            const auto follows = [&](const std::string& piece) {
                const bool there = whole.compare(at, piece.size(), piece) == 0;
                at += there ? piece.size() : 0;
                return there;
            };
            const auto literal = [&](int32_t i) {
                CStr part;
                page.AppendPart(i, part);
                return std::string(part.data ? part.data : "", static_cast<size_t>(part.length));
            };
            Check(follows(literal(0)));
            for (int32_t i = 0; i + 1 < tokens; ++i) {
                Check(follows("<?") && follows(page.GetToken(i)));
                follows("?>");
                if (i + 1 < literals)
                    Check(follows(literal(i + 1)));
            }
            Check(at == whole.size());
        }
        CStr out;
        page.RenderSimple(out);
        const std::string row = "<row a=\"1\" b=\"x&amp;y\">t<c>k</c></row>";
        CXMLDocument document;
        document.Parse(static_cast<int32_t>(row.size()), row.c_str(), nullptr);
        for (int32_t i = 0; i < tokens; ++i) {
            std::unique_ptr<CSZList> options(page.GetTokenOptions(i, 2, &out));
            CTemplate::FormatRow(i, options.get(), document.root, out, "x");
            page.ExpandXMLToken(i, document.root, out);
            int32_t position = i;
            page.FindToken(3, page.GetToken(i), &position);
            Check(position >= i && position < tokens);
        }
    }

    CStr html(static_cast<int32_t>(size), text.data());
    CTemplateItemList items;
    ReadInlineData(html, items, true);
    Check(html.length <= static_cast<int32_t>(size));

    CTemplateItemList written;
    written.push_back(std::make_unique<CTemplateInlineItem>("x.png", std::make_unique<CStr>(static_cast<int32_t>(size), text.data())));
    CStr block("<p>");
    WriteInlineData(written, block);
    CTemplateItemList read;
    Check(ReadInlineData(block, read, true) == 1);
    Check(read.size() == 1 && std::strcmp(read[0]->cid.data, "x.png") == 0);
    Check(static_cast<size_t>(read[0]->data->length) == size &&
          (size == 0 || std::memcmp(read[0]->data->data, data, size) == 0));
    Check(block.length == 3);
    return 0;
}
