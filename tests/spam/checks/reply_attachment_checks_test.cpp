// The checks of reply chains, attachments, base64 messages, ticker symbols
// and line shapes, the hit signature, table re-flowing and attachment text.
#include "message/email.h"
#include "message/word_table.h"
#include "spam/checks/attachment_checks.h"
#include "spam/checks/attachment_text.h"
#include "spam/checks/hit_signature.h"
#include "spam/checks/line_tokens.h"
#include "spam/checks/reply_chain_checks.h"
#include "spam/checks/stock_ticker_check.h"
#include "spam/checks/table_reflow.h"
#include "spam/english_dictionary.h"
#include "spam/spam_context.h"
#include "spam/learning/spam_shape_word.h"
#include "spam/spam_verdict.h"
#include "tests/support/message/email_samples.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A message's Date: header for a time the tests count days from.
constexpr const char kChainMessageDate[] = "Date: Thu, 17 Dec 2026 12:00:00 +0000\r\n";

std::string ChainBody(const char* sent)
{
    // The date is the part that varies; the quoted subject is fixed, and the tests of the subject
    // check rely on it.
    return std::string("Thanks.\r\n-----Original Message-----\r\nFrom: Ann <ann@example.com>\r\nSent: ") + sent +
           "\r\nTo: Bob\r\nSubject: Quarterly figures\r\n\r\nold text";
}

TEST(ReplyChainChecks, MarkersOfTheLanguages)
{
    struct Row {
        const char* name;
        std::string text;
        bool chain;
    };
    // A chain needs the marker in its exact case and the labels of that language after it, so the
    // German text without "Betreff" fails. The accented letters are single Latin-1 bytes, and the
    // same word in UTF-8 does not match.
    const Row rows[] = {
        {"English", ChainBody("Monday, December 14, 2026 9:00 AM"), true},
        {"German", "Hallo\r\n----- Urspr\xfcngliche Nachricht -----\r\nVon: A\r\nGesendet: Montag\r\nAn: B\r\nBetreff: X",
         true},
        {"German without Betreff", "----- Urspr\xfcngliche Nachricht -----\r\nVon: A\r\nGesendet: Montag\r\nAn: B\r\n",
         false},
        {"German in UTF-8 is another text", "Urspr\xc3\xbcngliche Nachricht\r\nVon: A\r\nGesendet: M\r\nAn: B\r\nBetreff: X",
         false},
        {"French spaced", "Message d'origine\r\nDe : A\r\nEnvoy\xe9 : lundi\r\n\xc0 : B\r\nObjet : X", true},
        {"labels before the marker", "To: B\r\nFrom: A\r\nSent: x\r\nSubject: y\r\nOriginal Message", false},
        {"marker in another case", "original message\r\nTo: B\r\nFrom: A\r\nSent: x\r\nSubject: y", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CSpamContext context;
        SpamHitRecord hit;
        // The result points into the text that was passed in, or is null without a chain, so
        // row.text has to outlive it.
        const char* chain = CheckOriginalMessage(hit, kSpamActionWeight, row.text.c_str(), context);
        EXPECT_EQ(chain != nullptr, row.chain);
        EXPECT_EQ(context.GetWords().Find("xtwgxoriginalmessage") > 0, row.chain);
        // The pointer is at the marker's first word and not at the dashes before it:
        // "-----Original Message-----" gives a pointer to "Original".
        if (chain)
            EXPECT_EQ(std::strncmp(chain, "Original", 8) == 0 || std::strncmp(chain, "Urspr", 5) == 0 ||
                          std::strncmp(chain, "Message", 7) == 0,
                      true);
    }
}

TEST(ReplyChainChecks, FreshChainAndQuotedSubject)
{
    struct Row {
        const char* name;
        std::string subject;
        std::string body;
        bool fresh;
        bool subjectQuoted;
    };
    // The age is the message's Date less the chain's Sent date: 17 December less 14 December is
    // three days and fresh, while 11 December makes six and is not. A date that cannot be read is
    // not fresh. The subject is compared without regard to case after its reply prefixes are taken
    // off. "Re:Fwd:" loses both, but in "Re: Fwd:" the blank keeps the second one in place, so the
    // quoted subject no longer matches. An empty subject gives no hit, although an empty string
    // could be found in any text.
    const Row rows[] = {
        {"three days old", "Re: Quarterly figures", ChainBody("Mon, 14 Dec 2026 12:00:00 +0000"), true, true},
        {"six days old", "FW: quarterly FIGURES", ChainBody("Fri, 11 Dec 2026 12:00:00 +0000"), false, true},
        {"date unreadable", "Other subject", ChainBody("sometime"), false, false},
        {"German chain has no Sent label", "Re: X",
         "Urspr\xfcngliche Nachricht\r\nVon: A\r\nGesendet: Mon, 14 Dec 2026 12:00:00 +0000\r\nAn: B\r\nBetreff: X",
         false, false},
        {"bracketed reply prefix", "[Re: Quarterly figures", ChainBody("x"), false, true},
        {"prefixes in their order", "Re:Fwd: Quarterly figures", ChainBody("x"), false, true},
        {"a prefix after a blank stays", "Re: Fwd: Quarterly figures", ChainBody("x"), false, false},
        {"empty subject", "", ChainBody("x"), false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CEmail email;
        AttachRaw(email, std::string("From: a@example.com\r\n") + kChainMessageDate + "Subject: " + row.subject +
                             "\r\n\r\n" + row.body);
        CSpamContext context;
        SpamHitRecord hit;
        // This stands in for the pointer that CheckOriginalMessage returns. The German body has no
        // English marker but begins with its own, so the start of the body serves there.
        const char* chain = std::strstr(row.body.c_str(), "Original Message");
        if (!chain)
            chain = row.body.c_str();
        // Both checks may share one context because they add different words.
        CheckChainFresh(hit, kSpamActionWeight, email, chain, context);
        CheckSubjectInChain(hit, kSpamActionWeight, email, chain, context);
        EXPECT_EQ(context.GetWords().Find("xtwgxchainfresh") > 0, row.fresh);
        EXPECT_EQ(context.GetWords().Find("xtwgxsubjectinemail") > 0, row.subjectQuoted);
    }
}

std::string WithAttachment(const char* fileName)
{
    // The name is given both as the type's name and as the disposition's filename, so the result
    // does not depend on which of the two is read.
    return std::string("From: a@example.com\r\nTo: b@example.com\r\nSubject: Files\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\n"
                       "see attached\r\n--b1\r\nContent-Type: application/octet-stream; name=\"") +
           fileName + "\"\r\nContent-Disposition: attachment; filename=\"" + fileName +
           "\"\r\nContent-Transfer-Encoding: base64\r\n\r\nAAAA\r\n--b1--\r\n";
}

TEST(AttachmentChecks, TypesInTheListText)
{
    struct Row {
        const char* fileName;
        int32_t hits;
    };
    // The extension's case does not matter, and a single letter such as "c" can be a listed type.
    // A name without a dot, or with nothing after it, has no type and gives no hit.
    const Row rows[] = {{"report.doc", 1}, {"photo.jpeg", 0}, {"source.c", 1}, {"CLIP.WMV", 1},
                        {"archive.zip", 0}, {"noextension", 0}, {"trailingdot.", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fileName);
        CEmail email;
        AttachRaw(email, WithAttachment(row.fileName));
        CSpamContext context;
        SpamHitRecord hit;
        CheckAttachmentTypes(hit, kSpamActionWeight, email, context);
        // Find gives -1 for a missing word; max turns that into 0, so the rows can state a plain
        // count.
        EXPECT_EQ(std::max(context.GetWords().Find("xtwgxattachments"), 0), row.hits);
    }
}

TEST(AttachmentChecks, AttachedMessageOnlyAtTheTopLevel)
{
    const std::string attached = "From: a@example.com\r\nSubject: Fwd\r\nMIME-Version: 1.0\r\n"
                                 "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
                                 "Content-Type: text/plain\r\n\r\nhere\r\n--b1\r\nContent-Type: message/rfc822\r\n\r\n"
                                 "From: c@example.com\r\nSubject: inner\r\n\r\ninner text\r\n--b1--\r\n";
    // A delivery report also carries the returned message as message/rfc822, directly below the
    // top, and must still not count as an attached email.
    const std::string report = "From: MAILER-DAEMON@example.com\r\nSubject: Undelivered Mail Returned to Sender\r\n"
                               "MIME-Version: 1.0\r\nContent-Type: multipart/report; report-type=delivery-status; "
                               "boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nfailed\r\n--b1\r\n"
                               "Content-Type: message/delivery-status\r\n\r\nStatus: 5.0.0\r\n--b1\r\n"
                               "Content-Type: message/rfc822\r\n\r\nFrom: c@example.com\r\n\r\nx\r\n--b1--\r\n";
    // The type's name in the body text is no part header, so it must not count either.
    const std::string plain = "From: a@example.com\r\nSubject: Hi\r\n\r\nmessage/rfc822 in the text\r\n";
    for (const auto& [raw, expected] : {std::pair{attached, true}, std::pair{report, false}, std::pair{plain, false}}) {
        CEmail email;
        AttachRaw(email, raw);
        CSpamContext context;
        SpamHitRecord hit;
        CheckEmailAttached(hit, kSpamActionWeight, email, context);
        EXPECT_EQ(context.GetWords().Find("xtwgxemailattached") == 1, expected) << raw.substr(0, 60);
    }
}

TEST(AttachmentChecks, EntirelyBase64)
{
    const std::string base64Text = "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n";
    // The string breaks off after the last part's encoding label, and each row supplies the
    // encoding, the blank line and the content of that part.
    const std::string multipart = "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n"
                                  "--b1\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                                  "aGVsbG8=\r\n--b1\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: ";
    struct Row {
        const char* name;
        std::string raw;
        bool base64;
    };
    // For a multipart message all text parts have to be base64; a single 7bit part is enough to
    // make the answer false. The rows with a certain mailer, header or Message-ID have the same
    // kind of base64 body as the first row and differ only in that one line, which alone turns the
    // result to false.
    const Row rows[] = {
        {"base64 body", "From: a@x.example\r\n" + base64Text + "\r\naGVsbG8=\r\n", true},
        {"Internet Mail Service", "From: a@x.example\r\nX-Mailer: Internet Mail Service (5.5)\r\n" + base64Text +
                                      "\r\naGVsbG8=\r\n",
         false},
        {"TNEF correlator", "From: a@x.example\r\nX-MS-TNEF-Correlator: 1\r\n" + base64Text + "\r\naGVsbG8=\r\n", false},
        {"handheld Message-ID", "From: a@x.example\r\nMessage-ID: <1@srs.bis.na.blackberry.com>\r\n" + base64Text +
                                    "\r\naGVsbG8=\r\n",
         false},
        {"handheld service domain", "From: a@x.example\r\nMessage-ID: <1@mail.rim.net>\r\n" + base64Text + "\r\naGVs\r\n",
         false},
        {"every text part base64", "From: a@x.example\r\n" + multipart + "base64\r\n\r\naGk=\r\n--b1--\r\n", true},
        {"one text part plain", "From: a@x.example\r\n" + multipart + "7bit\r\n\r\nhi\r\n--b1--\r\n", false},
        {"plain message", "From: a@x.example\r\n\r\nhello\r\n", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CEmail email;
        AttachRaw(email, row.raw);
        EXPECT_EQ(IsEntirelyBase64(email), row.base64);
    }
}

TEST(StockTickerCheck, SymbolNeedsStockVocabulary)
{
    // Built once and shared by all rows, since the checks only read it.
    const CEnglishDictionary dictionary;
    struct Row {
        const char* text;
        const char* symbol;
    };
    // A symbol is a word of four or five capitals that stands alone and is not in the dictionary;
    // in "ABCDEF XYZ" one word is too long and the other too short. A rejected word does not end
    // the search: "WORDS" is passed over and "XYZQ" is found after it. The text must also speak of
    // stocks. "strong buy" is enough in any case of letters, but "buy" or "explode" alone is not.
    const Row rows[] = {
        {"Hot pick (XYZQ) strong buy now", "XYZQ"},
        {"Hot pick (XYZQ) buy now", ""},
        {"XYZQ: a STRONG BUY for traders", "XYZQ"},
        {"Watch XYZQS. trading today", "XYZQS"},
        {"the WORD here is strong buy", ""},                   // a dictionary word
        {"WORDS (XYZQ) strong buy", "XYZQ"},                   // the plural of one passed over
        {"ABCDEF XYZ strong buy", ""},                         // six and three capitals
        {"a-XYZQ strong buy", ""},                             // not standing alone
        {"XYZQ is a strongbuy", ""},                           // not the whole words
        {"XYZQ the market may explode, watch it", "XYZQ"},     // both words anywhere
        {"XYZQ will explode", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(FindTickerSymbol(row.text, dictionary), row.symbol);
        CSpamContext context;
        CheckStockTicker(row.text, dictionary, context);
        // An empty symbol in the row means that neither word may be added.
        EXPECT_EQ(context.GetWords().Find("xtwgxticker") == 1, *row.symbol != 0);
        // The symbol adds a second word of its own besides the general one, so "XYZQ" is counted
        // as "_sym_XYZQ".
        if (*row.symbol)
            EXPECT_EQ(context.GetWords().Find((std::string("_sym_") + row.symbol).c_str()), 1);
    }
}

// The two signature words of a run with hits on the given records.
std::vector<std::string> SignatureWords(std::initializer_list<SpamHitIndex> hits)
{
    SpamHitRecords records;
    for (SpamHitIndex index : hits)
        records[index].hit = 1;
    CWordTable words(16);
    AddHitSignature(records, words);
    std::vector<std::string> out;
    // The words are copied into strings because the table ends with this function.
    for (const CWordEntry* entry : words.EntriesByCount())
        out.emplace_back(words.WordOf(*entry));
    // Sorting makes the result independent of the table's order. In ASCII '+' comes before letters
    // and '~' after them, which is the order the expected lists are written in.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(HitSignature, WordsOfTheRecords)
{
    struct Row {
        const char* name;
        std::initializer_list<SpamHitIndex> hits;
        std::vector<std::string> words;  // lower-cased by the table
    };
    // Each record is one bit of the signature. Records 0, 1 and 4 add 1 + 2 + 16 = 19, which is 13
    // in hexadecimal, the first two digits after "~". The word "xtwgxmmtb" ends in the number of
    // hits in the first range, here 3. Hits in the second range leave that number and the "~" word
    // alone and change the "+" word and "xtwgxmmtg" instead. A run without hits still gives all
    // four words.
    const Row rows[] = {
        {"none", {}, {"+000000a", "xtwgxmmtb0", "xtwgxmmtg0", "~000000000000000a"}},
        {"records 0, 1 and 4",
         {kHitSenderUndisclosed, kHitSenderBlank, kHitSenderNumerical},
         {"+000000a", "xtwgxmmtb3", "xtwgxmmtg0", "~130000000000000a"}},
        {"record 57 carries into the second word",
         {kHitMissingContentPart},
         {"+200000a", "xtwgxmmtb1", "xtwgxmmtg0", "~000000000000000c"}},
        {"second range", {kHitReplyChain, kHitSPF, kHitUnused}, {"+080000c", "xtwgxmmtb0", "xtwgxmmtg2",
                                                              "~000000000000000a"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SignatureWords(row.hits), row.words);
    }
}

TEST(LineTokens, ShapeWordsOfTheFirstLines)
{
    struct ShapeRow {
        std::vector<uint32_t> values;
        const char* word;
    };
    // Each length falls into a step that has one character, and neighbours with the same character
    // are written once, so eleven ones give a single "1". The pairs 11 and 12, and 95 and 96, lie
    // on both sides of a step: they give "1" and "2", and "8" and "j". The largest possible value
    // still gives "q". Twelve lengths give no word at all, where eleven do.
    const ShapeRow shapes[] = {
        {{0, 30, 31, 200}, "st_3q"},   {{}, "st_"},       {{11, 12, 95, 96}, "st_128j"},
        {std::vector<uint32_t>(11, 1), "st_1"}, {std::vector<uint32_t>(12, 1), ""}, {{0xFFFFFFFFu}, "st_q"},
    };
    for (const ShapeRow& row : shapes)
        EXPECT_EQ(SpamShapeWord(row.values), row.word);

    struct LineRow {
        const char* text;
        std::vector<uint32_t> lengths;
    };
    // Lines end at "\r\n" only: the lone line feed in "one\ntwo" counts as a character, which
    // makes 3 + 1 + 3 = 7. Leading blanks are not counted, an empty line counts as 0, and a last
    // line without an ending is still measured. Measuring stops at an original-message line and
    // after twelve lines, so the thirteen lines of the last row give twelve lengths.
    const LineRow lines[] = {
        {"abc\r\n  de\r\n\r\nf", {3, 2, 0, 1}},
        {"one\ntwo\r\n", {7}},
        {"text\r\n--original message--\r\nmore", {4}},
        {"a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\nh\r\ni\r\nj\r\nk\r\nl\r\nm\r\n", std::vector<uint32_t>(12, 1)},
    };
    for (const LineRow& row : lines)
        EXPECT_EQ(MeasureFirstLines(CStr(row.text)), row.lengths) << row.text;

    CEmail email;
    // The first line of 1100 characters is long enough to add the error word. It also gives the
    // "q" of the shape word, and "short" with its five characters gives the "1".
    AttachRaw(email, "From: a@x.example\r\n\r\n" + std::string(1100, 'x') + "\r\nshort\r\n");
    CSpamContext context;
    AddLineTokens(email, context);
    EXPECT_EQ(context.GetWords().Find("xtwgxlerr"), 1);
    EXPECT_EQ(context.GetWords().Find("st_q1"), 1);
}

TEST(TableReflow, RowspanMovesTheNextRowsCells)
{
    struct Row {
        const char* name;
        const char* html;
        bool rowspan;
        const char* firstRows;  // the table text's first two rows
    };
    // A cell with a rowspan is written in the last row it covers, not in its first: with rowspan
    // 2, "A" leaves the first row and stands before "C" and "D" in the second. The "=3D" of
    // quoted-printable text is understood as "=". Cells of a row are joined without a gap, so
    // "Vi", "ag" and "ra" become "Viagra". A cell whose rowspan of 99 leads past the grid is
    // dropped.
    const Row rows[] = {
        {"rowspan 2", "<TABLE><tr><td rowspan=2>A</td><td>B</td></tr><tr><td>C</td><td>D</td></tr></table>", true,
         "B\r\nACD\r\n"},
        {"quoted-printable rowspan", "<table><tr><td rowspan=3D\"2\">Vi</td><td>gra</td></tr><tr><td>x</td></table>",
         true, "gra\r\nVix\r\n"},
        {"plain cells", "<table><tr><td>Vi</td><td>ag</td><td>ra</td></tr><tr><td>2</td></tr></table>", false,
         "Viagra\r\n2\r\n"},
        {"rowspan past the grid", "<table><tr><td rowspan=99>far</td><td>near</td></tr></table>", true,
         "near\r\n\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CStr text;
        // The result tells whether a rowspan was met and not whether there was a table, so the
        // plain table returns false and still fills text.
        EXPECT_EQ(ReflowTables(CStr(row.html), text), row.rowspan);
        EXPECT_EQ(std::string(text.View()).substr(0, std::strlen(row.firstRows)), row.firstRows);
        // The text goes on for 16 bytes after the first two rows, as much as eight empty rows of
        // "\r\n". The fixed total also shows that the dropped cell does not turn up further down.
        EXPECT_EQ(text.length, static_cast<int32_t>(std::strlen(row.firstRows)) + 16);
    }
    CStr none;
    // Without a table tag nothing is read, so the rowspan goes unreported and the output stays
    // empty.
    EXPECT_FALSE(ReflowTables(CStr("<tr><td rowspan=2>x</td></tr>"), none));
    EXPECT_EQ(none.length, 0);
}

TEST(AttachmentText, DocumentsGiveTheirWords)
{
    struct Row {
        const char* name;
        const char* extension;
        std::string bytes;
        bool decode;
        bool handled;
        const char* text;
    };
    // The pieces are separate literals because a hex escape takes in all hex digits that follow:
    // "\x05ab" would be one escape and not a byte and two letters. The lengths are given because
    // one piece starts with a zero byte. The run "ab" is too short to be taken as text, and "later
    // text" after the long run is not taken either.
    const std::string binary = std::string("\xd0\xcf\x11\xe0\x01\x02\x03\x04\x05", 9) + "ab" +
                               std::string("\x01\x02\x03\x04\x05\x06", 6) + "Quarterly report for the board" +
                               std::string("\x00\x01\x02\x03\x04\x05", 6) + "later text";
    // The text comes out as one word per line with the punctuation between words gone. RTF font,
    // colour and style tables are dropped with all they contain. The extension is matched in any
    // case but needs its dot. With decode set, the base64 is undone before the words are split.
    const Row rows[] = {
        {"RTF", ".rtf",
         "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red255\\green0\\blue0;}\\pard Hello {\\b bold} "
         "world\\par}",
         false, true, "Hello\nbold\nworld"},
        {"RTF stylesheet", ".RTF", "{\\rtf1{\\stylesheet{\\s0 Normal;}}Body text}", false, true, "Body\ntext"},
        {"binary document", ".doc", binary, false, true, "Quarterly\nreport\nfor\nthe\nboard"},
        {"short text kept whole", ".txt", "a, b", false, true, "a\nb"},
        {"base64 CSV", ".csv", "bmFtZSxhZ2UsY2l0eSxjb3VudHJ5\r\n", true, true, "name\nage\ncity\ncountry"},
        {"not handled", ".pdf", "%PDF-1.4", false, false, "%PDF-1.4"},
        {"no dot", "txt", "words here", false, false, "words here"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CStr text(static_cast<int32_t>(row.bytes.size()), row.bytes.data());
        // The text is replaced in place; for an extension that is not handled it has to keep its
        // bytes, as the last two rows check.
        EXPECT_EQ(ExtractAttachmentText(row.extension, text, row.decode), row.handled);
        EXPECT_EQ(std::string(text.View()), row.text);
    }
}

}  // namespace
