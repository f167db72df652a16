// The words the feature extractor gives for small messages: the checks'
// tokens in weight mode, the header words and the words of the text.
#include "message/email.h"
#include "message/store_email.h"
#include "message/word_table.h"
#include "spam/learning/spam_category.h"
#include "spam/spam_check_state.h"
#include "spam/spam_context.h"
#include "spam/spam_entry_check.h"
#include "spam/learning/spam_feature_extractor.h"
#include "spam/stages/closing_stage.h"
#include "spam/stages/content_stage.h"
#include "spam/stages/header_stage.h"
#include "tests/spam/spam_blocker_fixture.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The two tables one extraction fills, kept together so that tests can compare whole results.
struct ExtractedWords {
    CWordTable content{64};
    CWordTable message{64};
};

// Runs an extractor without a blocker's parts, so that the words come from the message and not
// from configured lists; the tests that need the lists build their own extractor. The default
// limit is far above the size of the samples, so their text is read whole.
void ExtractFrom(const std::string& raw, ExtractedWords& out, int32_t textLimit = 65536)
{
    CEmail email;
    AttachRaw(email, raw);
    CSpamFeatureExtractor(nullptr).Extract(email, textLimit, &out.content, &out.message);
}

// Serves as the message of a failed expectation and also as the value compared when two tables
// must be equal. The data pointer may be null when nothing was written, and a std::string must not
// be built from null, hence the fallback to an empty literal.
std::string DebugWords(CWordTable& table)
{
    CStr text;
    table.WriteText(text, -1, 1);
    return std::string(text.data ? text.data : "", text.length);
}

// Names a few words that must or must not occur and leaves the rest open, so a row doesn't break
// when the extractor learns to add further words.
struct ExtractorRow {
    const char* name;
    std::string raw;
    std::vector<const char*> present;  // in the message words
    std::vector<const char*> absent;
};

// The message of raw as mail from ann@sender.example to bob@local.org.
void AttachMailToBob(CStoreEmail& email, const std::string& raw)
{
    AttachRaw(email, raw);
    email.SetSender("ann@sender.example");
    email.envelope.AddRecipient("bob@local.org");
}

// The blocker's context after the per-message check's tests ran on raw as
// mail from ann@sender.example to bob@local.org.
CSpamContext& CheckAsMailToBob(CSpamBlocker& blocker, const std::string& raw)
{
    // The message is local and gone on return, but the context belongs to the blocker, so the
    // returned reference stays usable. It describes this message until the next call resets it; a
    // caller that needs two results must copy the first.
    CStoreEmail checked;
    AttachMailToBob(checked, raw);
    SpamCheckState state;
    // Comes before the stages because it fills the state that they take, together with the
    // message, as their input.
    CSpamEntryCheck(blocker.GetCheckParts()).Read(checked, state);
    CSpamContext& context = blocker.GetCheckParts().context;
    // The blocker's context still holds what the last message left; without the reset its words
    // would be counted in with this one's.
    context.Reset();
    // The stages run in a fixed order, header, content, closing, and share both the state and the
    // context, so each one adds to what the ones before it found.
    CSpamHeaderStage(SpamHeaderStageParts::Of(blocker.GetCheckParts())).Run(checked, state);
    CSpamContentStage(SpamContentStageParts::Of(blocker.GetCheckParts())).Run(checked, state);
    CSpamClosingStage(SpamClosingStageParts::Of(blocker.GetCheckParts())).Run(checked, state);
    return context;
}

TEST(FeatureExtractor, WordsOfSmallMessages)
{
    // Ends after the Date line without the blank line that closes a header block, so a row can go
    // on with headers of its own, such as a content type, or start its text by adding that blank
    // line.
    const std::string plainHeaders = "From: Ann Smith <ann@sender.example>\r\nTo: bob@example.com\r\nSubject: Lunch "
                                     "plans\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\n";
    // The table row shows text read by column: "Vi" spans two rows and "agra" stands in the
    // second, so the parts join to "viagra", which is nowhere in the source as one word. In the
    // base64 row "tomorrow" can be found only once the text has been decoded, and the ticker row
    // expects the symbol in lower case behind a prefix.
    const ExtractorRow rows[] = {
        {"plain text", plainHeaders + "\r\nShall we meet for lunch tomorrow at the harbour cafe?\r\n",
         {"harbour", "tomorrow", "xtwgxmmtg1", "+000100a"},
         {"xtwgxnorecipients", "xtwgxsubjmissing", "xtwgxcontentmissing", "xtwgxbadhtmlhead"}},
        {"no recipients or subject", "From: ann@sender.example\r\n\r\n",
         {"xtwgxnorecipients", "xtwgxsubjmissing", "xtwgxcontentmissing"},
         {}},
        {"text after the HTML end",
         plainHeaders + "Content-Type: text/html\r\n\r\n<html><body>Shall we meet for lunch</body></html>"
                        "trailing words here\r\n",
         {"xtwgxcontentafterhtml", "meet"},
         {"body", "html"}},
        {"digits only", plainHeaders + "\r\n12345 67890 11111 22222\r\n", {"xtwgxcontmissafterstrip"}, {}},
        {"ticker in the subject",
         "From: ann@sender.example\r\nTo: bob@example.com\r\nSubject: (XYZQ) strong buy\r\n\r\nsee the news\r\n",
         {"xtwgxticker", "_sym_xyzq"},
         {}},
        {"reply chain and table",
         plainHeaders + "Content-Type: text/html\r\n\r\n<html><body><table><tr><td rowspan=2>Vi</td><td>x</td></tr>"
                        "<tr><td>agra</td></tr></table>Original Message<br>From: a<br>Sent: b<br>To: c<br>"
                        "Subject: d</body></html>\r\n",
         {"xtwgxtablenon", "xtwgxoriginalmessage", "viagra"},
         {}},
        {"link showing another host",
         plainHeaders + "Content-Type: text/html\r\n\r\n<html><body>Log in at <a href=\"http://login.evil.example/"
                        "x\">http://www.bank.example/</a> today</body></html>\r\n",
         {"xtwgxnonmatchurl"},
         {}},
        {"base64 text",
         plainHeaders + "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                        "U2hhbGwgd2UgbWVldCBmb3IgbHVuY2ggdG9tb3Jyb3c/\r\n",
         {"xtwgxbaseencode", "tomorrow"},
         {}},
    };
    for (const ExtractorRow& row : rows) {
        SCOPED_TRACE(row.name);
        ExtractedWords words;
        ExtractFrom(row.raw, words);
        // A failure prints the whole table, which shows whether the word is missing or was formed
        // in another way.
        for (const char* word : row.present)
            EXPECT_GT(words.message.Find(word), 0) << word << DebugWords(words.message);
        for (const char* word : row.absent)
            EXPECT_EQ(words.message.Find(word), -1) << word;
    }
}

TEST(FeatureExtractor, TextLimitBoundsTheTokenisedText)
{
    // The words have known places: "alphaword " fills the first 10 characters, and "deltaword"
    // starts at index 29. A limit of 10 therefore keeps the first word whole and ends well before
    // the last.
    const std::string raw = "From: ann@sender.example\r\nTo: bob@example.com\r\nSubject: Notes\r\n\r\n"
                            "alphaword betaword gammaword deltaword.\r\n";
    // The uncut run comes first to show that "deltaword" is found when the limit allows it;
    // otherwise its absence below would prove nothing.
    ExtractedWords whole;
    ExtractFrom(raw, whole);
    EXPECT_GT(whole.message.Find("deltaword"), 0) << DebugWords(whole.message);
    ExtractedWords cut;
    ExtractFrom(raw, cut, 10);
    EXPECT_GT(cut.message.Find("alphaword"), 0);
    EXPECT_EQ(cut.message.Find("deltaword"), -1);
}

TEST(FeatureExtractor, WordsDoNotDependOnTheMessageBefore)
{
    // The thread's context is reused from message to message: nothing of a
    // message, its words, hits or verdict, may reach the next one.
    const std::string first = "From: Ann Smith <ann@sender.example>\r\nTo: bob@example.com\r\nSubject: Lunch\r\n"
                              "\r\nShall we meet for lunch tomorrow?\r\n";
    // Chosen to leave as much behind as possible: gappy letters, junk words, a link, HTML and no
    // recipient, none of which the first message has.
    const std::string second = "From: shop@offers.example\r\nSubject: CHEAP P.I.L.L.S xkcdqwrtpz\r\n"
                               "Content-Type: text/html\r\n\r\n<html><body>Buy now <a href=\"http://offers.example/"
                               "x\">here</a> bcdfghjklm qwrtplkjhg zxcvbnmlkj trailing</body></html>\r\n";
    // The same message is extracted before and after a very different one. Anything that stayed in
    // the reused context, a word or just a higher count, would make the two results differ.
    ExtractedWords alone;
    ExtractFrom(first, alone);
    ExtractedWords between;
    ExtractFrom(second, between);
    ExtractedWords after;
    ExtractFrom(first, after);
    EXPECT_EQ(DebugWords(after.message), DebugWords(alone.message));
    EXPECT_EQ(DebugWords(after.content), DebugWords(alone.content));
    // Makes sure the message between really gives other words, as two equal results around an
    // identical one would say nothing about leftovers.
    EXPECT_NE(DebugWords(between.message), DebugWords(alone.message));
}

TEST_F(SpamBlockerTest, FeatureExtractorWeighsByTheBlockersCheckLists)
{
    // Sets up lists that the message meets at three points: a phrase in the subject, one in the
    // text and the extension of an attachment. The subject phrase is set to block, to show that
    // learning still counts the words instead of stopping at the verdict.
    CSpamBlocker& blocker = *Start("DisallowPhrasesSubjectCheck=Block\nDisallowPhrasesSubject=free money\n"
                                   "WeightPhrasesContent=lottery\nAtchExpBlk=.exe\n");
    const std::string raw = "From: ann@sender.example\r\nTo: bob@example.com\r\nSubject: Free money inside\r\n"
                            "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
                            "Content-Type: text/plain\r\n\r\nYou won the lottery this week.\r\n--b1\r\n"
                            "Content-Type: application/octet-stream; name=\"setup.exe\"\r\n"
                            "Content-Disposition: attachment; filename=\"setup.exe\"\r\n\r\nMZ\r\n--b1--\r\n";
    for (const bool lent : {false, true}) {
        SCOPED_TRACE(lent ? "with the blocker" : "without");
        CEmail email;
        AttachRaw(email, raw);
        ExtractedWords words;
        // A null pointer is the extractor's way to work without a blocker; it then has no lists to
        // compare the message with.
        CSpamFeatureExtractor(lent ? &blocker.GetCheckParts() : nullptr)
            .Extract(email, 65536, &words.content, &words.message);
        // The three tokens come from the lists alone, so they must be present exactly when the
        // blocker is lent.
        for (const char* word : {"xtwgxsubjbadphrase", "xtwgxcontbadphrase", "xtwgxattachments"})
            EXPECT_EQ(words.message.Find(word) > 0, lent) << word << DebugWords(words.message);
        // The verdict of a list is only weighed: the words stay those of the message.
        EXPECT_GT(words.message.Find("lottery"), 0);
    }
    // A link showing a well-known host is suspected only without the
    // blocker's list of them.
    const std::string linked = "From: ann@sender.example\r\nTo: bob@example.com\r\nSubject: Notice\r\n"
                               "Content-Type: text/html\r\n\r\n<html><body>See <a href=\"http://www.google.com/x\">"
                               "http://www.youtube.com/</a> now</body></html>\r\n";
    for (const bool lent : {false, true}) {
        CEmail email;
        AttachRaw(email, linked);
        ExtractedWords words;
        CSpamFeatureExtractor(lent ? &blocker.GetCheckParts() : nullptr)
            .Extract(email, 65536, &words.content, &words.message);
        // Here the blocker takes a token away instead of adding one: its list knows the host shown
        // in the link, so the link isn't suspected. The expectation is therefore the reverse of
        // the one above.
        EXPECT_EQ(words.message.Find("xtwgxnonmatchurl") > 0, !lent) << DebugWords(words.message);
    }
}


// The heuristic tests of the per-message check, each set to weigh.
std::string EveryHeuristicWeighs()
{
    // The heuristics below are set to weigh because that action counts a token and leaves the
    // verdict open, so the check and the learner can be compared word for word.
    std::string settings = "SpamAction=Log,Mark,Block,Delete\n";
    for (const char* name :
         {"AttachNameMissing", "Attachments", "ActiveX", "TableText", "SubjectSpaces", "SubjectNonAlpha", "SubjectPunct",
          "SenderAddressValid", "SenderAddressInvalidCharacters", "SenderIsReplyTo", "SenderDisclosed", "SenderBlank",
          "NumericalAddresses", "MultipleSimilarRecipients", "ValidRecipients", "UndisclosedRecipients", "WebPopups",
          "WebIFrames", "BadHTML", "SuspiciousURL", "NonMatchURL", "Fonts", "Base64", "WebBugs", "ASCIIArtContentCheck",
          "Images", "ImageAttachments", "ImageTypes", "ImageMaps", "ImagePNGOnly", "ImageGIFOnly", "ImageJPGOnly",
          "ImageRTFOnly", "GappyText", "NumberText", "HashBuster", "Comments", "Mailers", "Headers", "HeaderSus"})
        settings += std::string(name) + "=Weight\n";
    return settings;
}

// The words of a table that begin with prefix, one a line, sorted.
std::string WordsWith(CWordTable& table, const std::string& prefix)
{
    // Collected and sorted first because two tables with the same words may hold them in a
    // different order. With the count in each line, the comparison catches a word that was counted
    // twice as well as one that is missing.
    std::vector<std::string> words;
    table.ForEachEntry([&](const CWordTable::Entry& entry) {
        const std::string word = table.WordOf(entry);
        if (word.compare(0, prefix.size(), prefix) == 0)
            words.push_back(word + ":" + std::to_string(entry.Count()));
        return true;
    });
    std::sort(words.begin(), words.end());
    std::string out;
    for (const std::string& word : words)
        out += word + "\n";
    return out;
}

TEST_F(SpamBlockerTest, AddEmailGivesTheTokensOfThePerMessageChecks)
{
    // A category learns a message by the words the per-message check weighs
    // it by when every heuristic test weighs: a plain message, a spammy
    // HTML one (gappy, hash buster, a link showing another host, a web bug,
    // a table), a reply with its quoted chain, and a document attached.
    CSpamBlocker& blocker = *Start(EveryHeuristicWeighs());
    // The part shared by the messages, left open after the last header so that each can add its
    // subject, type and text. It names the same sender and recipient as the envelope that
    // AttachMailToBob sets.
    const std::string head = "From: Ann Smith <ann@sender.example>\r\nTo: Bob <bob@local.org>\r\n"
                             "Date: Thu, 17 Dec 2026 12:00:00 +0000\r\nMessage-ID: <m1@sender.example>\r\n";
    const std::vector<std::string> messages = {
        head + "Subject: the minutes\r\n\r\nHello Bob,\r\nthe minutes of the meeting are below.\r\n",
        head + "Subject: CHEAP  P.I.L.L.S !!! 4 U\r\nMIME-Version: 1.0\r\nContent-Type: text/html\r\n\r\n"
               "<html><body><table><tr><td rowspan=2>Buy</td><td>now</td></tr><tr><td>here</td></tr></table>"
               "<a href=\"http://login.evil.example/x\">http://www.bank.example/</a> v.i.a.g.r.a bcdfghjklm "
               "qwrtplkjhg zxcvbnmlkj trailing words<img src=\"http://evil.example/t.gif\" width=1 height=1>"
               "<!-- zqxj --></body></html>\r\n",
        head + "Subject: RE: the minutes\r\n\r\nFine by me.\r\n\r\n-----Original Message-----\r\nFrom: Bob\r\n"
               "Sent: Tue, 15 Dec 2026 09:00:00 +0000\r\nTo: Ann\r\nSubject: the minutes\r\n\r\nSee below.\r\n",
        head + "Subject: report\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"m1\"\r\n\r\n--m1\r\n"
               "Content-Type: text/plain\r\n\r\nThe report is attached.\r\n--m1\r\nContent-Type: application/msword; "
               "name=\"report.doc\"\r\nContent-Disposition: attachment; filename=\"report.doc\"\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\nUXVhcnRlcmx5IHJlcG9ydA==\r\n--m1--\r\n",
    };
    TempFolder folder;
    for (const std::string& raw : messages) {
        // Skips the shared head, so the trace begins at the subject, which is where the messages
        // start to differ.
        SCOPED_TRACE(raw.substr(head.size(), 40));
        CSpamContext& context = CheckAsMailToBob(blocker, raw);
        // Parsed again from the same source rather than taken over from the check, so that
        // learning starts from an unread message and can't profit from anything the check has
        // stored in it.
        CStoreEmail learnt;
        AttachMailToBob(learnt, raw);
        CSpamCategory category(&blocker, folder.Path("category.twml").c_str());
        CWordTable table(1000);
        CWordTable content(1000);
        // Rule tokens and text words go to separate tables here, which keeps the comparison with
        // the check's message words exact.
        category.AddEmail(learnt, &table, &content);
        // The same rule tokens, and every word the check counts for the
        // pattern matcher (hit signature, header and link words ...) with
        // its count; the text's words the extractor adds besides.
        CWordTable& checkWords = context.GetWords();
        // Compares the rule tokens in both directions: one that only the learner gives is as wrong
        // as one that only the check gives, since a category would then be trained on words that
        // don't occur when mail is judged.
        EXPECT_EQ(WordsWith(table, "xtwgx"), WordsWith(checkWords, "xtwgx"));
        // Even the plain message must give more than three words, or the walk below could pass
        // over an almost empty table.
        EXPECT_GT(checkWords.entryCount, 3);
        // Goes one way on purpose: each word of the check must be learnt with the same count,
        // while words that only the learner has are accepted.
        checkWords.ForEachEntry([&](const CWordTable::Entry& entry) {
            EXPECT_EQ(table.GetCount(checkWords.WordOf(entry)), static_cast<int32_t>(entry.Count()))
                << checkWords.WordOf(entry);
            return true;
        });
    }
}

}  // namespace

TEST_F(SpamBlockerTest, ACategoryLearnsEveryContentWordTheCheckClassifiesBy)
{
    // The check classifies a message by its content words (capitals marked,
    // joined words split, word pairs) over its whole text; a category that
    // trains on the message learns each of them.
    CSpamBlocker& blocker = *Start(EveryHeuristicWeighs());
    // The 1500 blanks push "lateword" beyond the first 1024 bytes of the text, so it's found only
    // when the whole text is read. "FREE" tests the marking of capitals and "LifeQuote" the
    // splitting of joined words.
    const std::string raw = "From: Ann Smith <ann@sender.example>\r\nTo: Bob <bob@local.org>\r\n"
                            "Subject: Your quote\r\n\r\nGet a FREE quote today from LifeQuote now.\r\n" +
                            std::string(1500, ' ') + "\r\nlateword after the opening kilobyte.\r\n";
    CWordTable& checkWords = CheckAsMailToBob(blocker, raw).GetContentWords();
    // Confirms first that the check itself forms the special words: "_cfree" for the capitals,
    // "life" from the split and "free-quot" for a pair, whose second word is shortened. Without
    // this the walk below could succeed on a table that lacks the very cases it's meant for.
    for (const char* word : {"_cfree", "quote", "life", "lateword", "free-quot"})
        EXPECT_GT(checkWords.GetCount(word), 0) << word << ": " << DebugWords(checkWords);

    CStoreEmail learnt;
    AttachMailToBob(learnt, raw);
    TempFolder folder;
    CSpamCategory category(&blocker, folder.Path("category.twml").c_str(), "spam", "Spam", folder.Path("").c_str());
    CWordTable learntWords(1000);
    // Both outputs go to one table, so a content word counts as learnt whichever of the two it was
    // written to.
    category.AddEmail(learnt, &learntWords, &learntWords);
    checkWords.ForEachEntry([&](const CWordTable::Entry& entry) {
        // Asks for presence and not for equal counts, because with both outputs in one table a
        // word may be counted more often than in the check.
        EXPECT_GT(learntWords.GetCount(checkWords.WordOf(entry)), 0) << checkWords.WordOf(entry);
        return true;
    });
}
