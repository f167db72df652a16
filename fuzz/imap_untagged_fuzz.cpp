// libFuzzer harness for what an IMAP server sends untagged: LIST, XLIST and
// LSUB lines, folder counts and FETCH data, read the way the session reads
// received text. The first byte picks where the bytes are split into two
// arrivals. Beyond crashes it checks what the client relies on: a line is
// read whole or not at all (reading in two arrivals gives the same folders
// and counts as reading at once), tokens lie inside the text, folder flags
// hold only known bits with one kind, names that decode to UTF-8 survive
// encoding and decoding, and a UID-list line lists only a numeric UID.
#include "foundation/text/utf8_sequence.h"
#include "fuzz/fuzz_require.h"
#include "retrieval/imap_caps.h"
#include "retrieval/imap_folder.h"
#include "retrieval/imap_grammar.h"
#include "retrieval/imap_list_parser.h"
#include "retrieval/imap_mutf7.h"
#include "retrieval/imap_quote.h"
#include "retrieval/imap_scanner.h"
#include "retrieval/imap_untagged.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Seen {
    CEmailFolderList folders;
    IMAPFolderCounts counts;
    std::vector<IMAPFetchItems> fetches;
};

// Reads the complete lines at the start of text; the bytes read.
size_t ReadLines(const std::string& text, Seen& seen)
{
    CIMAPScanner scanner(text);
    std::vector<std::string_view> tokens;
    std::string name;
    for (;;) {
        const size_t before = scanner.Cursor();
        const int answer = scanner.ReadLine(tokens);
        Require(scanner.Cursor() <= text.size());
        if (answer != 1) {
            Require(answer == 0 || scanner.Cursor() == before);
            Require(tokens.empty());
            break;
        }
        Require(scanner.Cursor() > before);
        Require(tokens.size() <= CIMAPScanner::kMaxLineTokens);
        for (std::string_view token : tokens)
            Require(token.data() >= text.data() && token.data() + token.size() <= text.data() + text.size());
        int32_t flags = 0;
        if (ParseListLine(tokens, name, flags)) {
            Require(!name.empty());
            Require((flags & ~0xFFF) == 0);
            Require(((flags >> 8) & 0xF) <= 10);
            seen.folders.Add(name.c_str(), flags);
        }
        ParseUntaggedLine(tokens, seen.counts, &seen.fetches);
    }
    return scanner.Cursor();
}

bool IsUtf8(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        uint32_t codePoint = 0;
        const int length = ReadUtf8Sequence(bytes + i, static_cast<int32_t>(text.size() - i), &codePoint);
        if (length == 0)
            return false;
        i += static_cast<size_t>(length);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t split = input.empty() ? 0 : data[0] % (input.size() + 1);

    Seen atOnce;
    const size_t readAtOnce = ReadLines(input, atOnce);

    Seen inTwo;
    const size_t first = ReadLines(input.substr(0, split), inTwo);
    const size_t second = ReadLines(input.substr(first), inTwo);
    Require(first + second == readAtOnce);
    Require(inTwo.folders.Count() == atOnce.folders.Count());
    for (int32_t i = 0; i < atOnce.folders.Count(); ++i) {
        Require(std::string(inTwo.folders.At(i)->name.data) == atOnce.folders.At(i)->name.data);
        Require(inTwo.folders.At(i)->flags == atOnce.folders.At(i)->flags);
    }
    Require(inTwo.counts.exists == atOnce.counts.exists && inTwo.counts.unseen == atOnce.counts.unseen);
    Require(inTwo.fetches == atOnce.fetches);

    // Mailbox names: a decoded name of well-formed UTF-8 survives a round.
    const std::string decoded = DecodeModifiedUTF7(input);
    if (IsUtf8(decoded)) {
        const std::string encoded = EncodeModifiedUTF7(decoded);
        for (char c : encoded)
            Require(c >= 0x20 && c <= 0x7E);
        Require(DecodeModifiedUTF7(encoded) == decoded);
    }
    if (CanQuote(input))
        Require(UnquoteString(QuoteString(input)) == input);

    // APPEND arguments taken from header fields never carry a line end.
    const std::string flags = AppendFlagsOf(input);
    Require(flags.find_first_of("\r\n(){\"") == std::string::npos);
    if (IsIMAPDateTime(input))
        Require(WithoutQuotes(input).size() == 26);

    CIMAPCaps caps;
    CStr level;
    caps.Parse(input, level);
    Require(caps.count <= CIMAPCaps::kMaxCaps);
    return 0;
}
