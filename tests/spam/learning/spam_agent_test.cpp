// The word-count agent: weights, classification, training with the folder
// caches, and the agent file read back by the agent and by python3.
#include "spam/learning/spam_agent.h"

#include "core/crypto/encrypted_file.h"
#include "core/crypto/xor_cipher.h"
#include "foundation/codecs/compressed_str.h"
#include "foundation/text/word_set.h"
#include "message/word_table.h"
#include "spam/learning/agent_stop_words.h"
#include "tests/support/core/lines_log.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <utime.h>
#include <vector>

namespace {

std::string TextOf(const CStr& text)
{
    return text.data ? std::string(text.data, static_cast<size_t>(text.length)) : std::string();
}

// A table of words with their counts.
std::unique_ptr<CWordTable> WordsOf(const std::vector<std::pair<const char*, int32_t>>& words)
{
    auto table = std::make_unique<CWordTable>(101);
    for (const auto& [word, count] : words)
        table->Increment(word, count);
    return table;
}

// An agent of enough documents whose weights are the given ones.
std::unique_ptr<CSpamAgent> WeightedAgent(const std::vector<std::pair<const char*, int32_t>>& weights)
{
    auto agent = std::make_unique<CSpamAgent>("unused.twml");
    agent->documents = 300;
    agent->weights = WordsOf(weights);
    return agent;
}

// The combination of the scores as the agent makes it, before the spam-word
// correction and the factor.
double Combined(const std::vector<int32_t>& scores)
{
    double notSpam = 1.0;
    double spam = 1.0;
    for (int32_t score : scores) {
        notSpam *= 1.0 - score / 1000.0;
        spam *= score / 1000.0;
    }
    const double n = static_cast<double>(scores.size());
    const double P = 1.0 - std::pow(notSpam, 1.0 / n);
    const double Q = 1.0 - std::pow(spam, 1.0 / n);
    return ((P - Q) / (P + Q) + 1.0) * 0.5;
}

std::vector<int32_t> Sorted(std::vector<int32_t> scores)
{
    std::sort(scores.begin(), scores.end());
    return scores;
}

// Compresses and scrambles an agent text as an agent file holds it.
void WriteAgentFile(const std::string& path, const std::string& xml)
{
    CCompressedStr text;
    text.Set(static_cast<int32_t>(xml.size()), xml.data());
    ASSERT_EQ(text.Compress(1, 0, 0, nullptr), 0);
    CEncryptedFile file(path.c_str(), new CXorCipher);
    ASSERT_GT(file.Write(&text, "wb"), 0);
}

}  // namespace

TEST(SpamAgentTest, RebuildGivesWeightsOutsideTheNeutralRange)
{
    CSpamAgent own("own.twml");
    own.documents = 2000;
    own.wordCounts = WordsOf({{"cheap", 60}, {"meeting", 20}, {"neutral", 902}});
    CSpamAgent other("other.twml");
    other.documents = 2000;
    other.wordCounts = WordsOf({{"meeting", 1000}, {"neutral", 549}});
    CSpamAgent* others[] = {&other};
    ASSERT_EQ(own.Rebuild(true, others, nullptr), 1);
    ASSERT_TRUE(own.weights);
    EXPECT_EQ(own.weights->Find("cheap"), 990);    // never seen by the others
    EXPECT_EQ(own.weights->Find("meeting"), 9);    // seen far more often by them
    EXPECT_EQ(own.weights->Find("neutral"), -1);   // 451: neutral, not kept
    EXPECT_TRUE(own.changed);

    // The examples of few documents: 3 in 10 alone, and once in 100 against
    // 50 times in the others' 100.
    CSpamAgent small("small.twml");
    small.documents = 10;
    small.wordCounts = WordsOf({{"offer", 3}});
    CSpamAgent hundred("hundred.twml");
    hundred.documents = 100;
    hundred.wordCounts = WordsOf({{"hello", 1}});
    CSpamAgent theirs("theirs.twml");
    theirs.documents = 100;
    theirs.wordCounts = WordsOf({{"hello", 50}});
    CSpamAgent* none[] = {&theirs};
    small.Rebuild(true, none, nullptr);
    hundred.Rebuild(true, none, nullptr);
    EXPECT_EQ(small.weights->Find("offer"), 990);
    EXPECT_EQ(hundred.weights->Find("hello"), 9);

    // Weights already there stay without force.
    small.weights->Increment("kept", 700);
    small.Rebuild(false, none, nullptr);
    EXPECT_EQ(small.weights->Find("kept"), 700);
}

TEST(SpamAgentTest, SelectionKeepsTheMostInterestingScores)
{
    // N = 2: 400, then 990, then 100 leave {990, 100}.
    auto agent = WeightedAgent({{"first", 400}, {"second", 990}, {"third", 100}});
    CWordTable table(1);  // one bucket: the entries in the order added
    table.Increment("first", 1);
    table.Increment("second", 1);
    table.Increment("third", 1);
    agent->Classify(nullptr, nullptr, 2, table);
    EXPECT_EQ(Sorted(agent->selection), (std::vector<int32_t>{100, 990}));

    // A rule token counted three times takes three places; an ordinary word
    // with the same count takes one.
    auto rules = WeightedAgent({{"xtwgxdnsbl", 900}, {"plain", 800}});
    auto counted = WordsOf({{"xtwgxdnsbl", 3}, {"plain", 3}});
    rules->Classify(nullptr, nullptr, 99, *counted);
    EXPECT_EQ(Sorted(rules->selection), (std::vector<int32_t>{800, 900, 900, 900}));

    // Words without weights: known to agent A (a stop word or not) or unknown.
    CSpamAgent known("known.twml");
    known.wordCounts = WordsOf({{"invoice", 4}, {"january", 2}});
    auto plain = WeightedAgent({});
    auto words = WordsOf({{"invoice", 1}, {"january", 1}, {"zzqx", 1}});
    plain->Classify(&known, nullptr, 99, *words);
    EXPECT_EQ(Sorted(plain->selection), (std::vector<int32_t>{100, 300, 400}));
}

TEST(SpamAgentTest, ScoreCombinesTheSelection)
{
    auto agent = WeightedAgent({{"a", 990}, {"b", 900}, {"c", 800}, {"d", 700}, {"e", 600}, {"f", 990}});
    const float factor = agent->factor;

    // Five spam words: 0.01 below the plain combination, before the factor.
    auto five = WordsOf({{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}});
    EXPECT_NEAR(agent->Classify(nullptr, nullptr, 99, *five),
                std::min(1.0, (Combined({990, 900, 800, 700, 600}) - 0.01) * factor), 1e-9);
    // Two words, one spam word: 0.05 below.
    auto two = WordsOf({{"a", 1}, {"unknown", 1}});
    EXPECT_NEAR(agent->Classify(nullptr, nullptr, 99, *two), (Combined({990, 400}) - 0.05) * factor, 1e-9);

    // No token at all: neutral before the factor.
    CWordTable empty(7);
    EXPECT_NEAR(agent->Classify(nullptr, nullptr, 99, empty), 0.5 * factor, 1e-9);

    // Below the minimum documents everything scores 0.
    agent->documents = 299;
    EXPECT_EQ(agent->Classify(nullptr, nullptr, 99, *five), 0.0);
    EXPECT_EQ(agent->Classify(nullptr, nullptr, 99, empty), 0.0);
}

TEST(SpamAgentTest, AgentFileReadsBackAndRefusesDamage)
{
    TempFolder temp;
    const std::string path = temp.Path("spam.twml");
    CSpamAgent written(path.c_str(), "u&1", "Spam <main>", "train/a\"b&c");
    written.testFolder.Set(6, "test&\"");
    written.documents = 321;
    written.wordCounts = WordsOf({{"viagra", 5}, {"caf\xE9", 2}, {"once", 1}});
    written.weights = WordsOf({{"viagra", 990}, {"hello", 9}, {"middle", 451}});
    written.changed = 1;
    ASSERT_EQ(written.WriteAgent(false), 1);
    EXPECT_FALSE(written.changed);
    EXPECT_EQ(written.WriteAgent(false), 0);  // nothing changed since

    CSpamAgent read(path.c_str());
    ASSERT_EQ(read.ReadAgent(true, true), 1);
    EXPECT_EQ(TextOf(read.name), "Spam <main>");
    EXPECT_EQ(TextOf(read.uid), "u&1");
    EXPECT_EQ(TextOf(read.trainingFolder), "train/a\"b&c");
    EXPECT_EQ(TextOf(read.testFolder), "test&\"");
    EXPECT_EQ(read.documents, 321);
    EXPECT_EQ(read.FindWordCount("viagra"), 5);
    EXPECT_EQ(read.FindWordCount("caf\xE9"), 2);
    EXPECT_EQ(read.FindWordCount("once"), -1);  // below the written minimum
    ASSERT_TRUE(read.weights);
    EXPECT_EQ(read.weights->Find("viagra"), 990);
    EXPECT_EQ(read.weights->Find("hello"), 9);
    EXPECT_EQ(read.weights->Find("middle"), -1);  // neutral: dropped on reading
    // Unchanged on disk since: not read again.
    EXPECT_EQ(read.ReadAgent(true, true), 0);

    // Folders written raw by older writers read as well.
    const std::string raw = temp.Path("raw.twml");
    WriteAgentFile(raw,
                   "<twkml>\r\n<type>agent</type>\r\n<name>Raw</name>\r\n<uid>r</uid>\r\n"
                   "<test dir=\"t&x\"/><training dir=\"a\"&b\"><documents>300</documents>"
                   "<weights>cash:900;\r\n</weights>\r\n</training>\r\n</twkml>\r\n");
    CSpamAgent rawAgent(raw.c_str());
    ASSERT_EQ(rawAgent.ReadAgent(true, true), 1);
    EXPECT_EQ(TextOf(rawAgent.testFolder), "t&x");
    EXPECT_EQ(TextOf(rawAgent.trainingFolder), "a\"&b");
    EXPECT_EQ(rawAgent.weights->Find("cash"), 900);

    // Files that do not decrypt, decompress or parse leave the agent as it was.
    const std::string plain = std::string("ENCRYPTED.V001.03") + "\x5a\x5a\x5a";
    struct Damage {
        const char* what;
        std::string content;
    };
    CCompressedStr unparsable;
    unparsable.Set(17, "<twkml><training>");
    ASSERT_EQ(unparsable.Compress(1, 0, 0, nullptr), 0);
    const Damage damages[] = {
        {"no header", "<twkml></twkml>"},
        {"not compressed", plain},
        {"not XML", ""},
    };
    for (const Damage& damage : damages) {
        const std::string bad = temp.Path("bad.twml");
        std::filesystem::remove(bad);
        if (damage.content.empty()) {
            CEncryptedFile file(bad.c_str(), new CXorCipher);
            ASSERT_GT(file.Write(&unparsable, "wb"), 0);
        } else {
            temp.Write("bad.twml", damage.content);
        }
        CSpamAgent agent(bad.c_str(), "keep", "Kept", "folder");
        agent.documents = 400;
        agent.weights = WordsOf({{"held", 800}});
        EXPECT_EQ(agent.ReadAgent(true, true), 0) << damage.what;
        EXPECT_EQ(TextOf(agent.name), "Kept") << damage.what;
        EXPECT_EQ(agent.documents, 400) << damage.what;
        EXPECT_EQ(agent.weights->Find("held"), 800) << damage.what;
    }
}

TEST(SpamAgentTest, Python3ReadsTheAgentFile)
{
    TempFolder temp;
    const std::string path = temp.Path("agent.twml");
    CSpamAgent agent(path.c_str(), "ns", "NonSpam", "folder");
    agent.documents = 12;
    agent.wordCounts = WordsOf({{"meeting", 7}});
    agent.weights = WordsOf({{"cash", 900}});
    ASSERT_EQ(agent.WriteAgent(true), 1);
    CStr expected;
    agent.BuildAgentText(expected);

    // The header, the byte scramble, the kind-1 header with the length, zlib.
    const std::string reader =
        "import sys, zlib\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "assert data[:17] == b'ENCRYPTED.V001.03', data[:17]\n"
        "plain = bytes(b ^ 0xA5 for b in data[17:])\n"
        "assert plain[:8] == b'191605D2', plain[:8]\n"
        "length = int(plain[8:18])\n"
        "assert plain[18] == 0\n"
        "text = zlib.decompress(plain[19:])\n"
        "assert len(text) == length\n"
        "sys.stdout.write(text.decode('latin-1'))\n";
    temp.Write("reader.py", reader);
    ToolResult result = RunTool({"python3", temp.Path("reader.py"), path});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, TextOf(expected));
    // Every line ends in CR LF, the documents and each table on lines of their own.
    EXPECT_EQ(result.output, "<twkml>\r\n<type>agent</type>\r\n<name>NonSpam</name>\r\n<uid>ns</uid>\r\n"
                             "<test dir=\"\"/><training dir=\"folder\"><documents>12</documents>\r\n"
                             "<wordcounts>meeting:7;\r\n</wordcounts>\r\n<weights>cash:900;\r\n</weights>\r\n"
                             "</training>\r\n</twkml>\r\n");
}

TEST(SpamAgentTest, TrainingTokenisesOnlyDocumentsNewerThanTheCache)
{
    TempFolder temp;
    temp.Write("corpus/one.txt", "Cheap pills online\n");
    temp.Write("corpus/two.txt", "cheap watches\n");
    temp.Write("corpus/sub/three.txt", "online casino\n");
    const std::string corpus = temp.Path("corpus");

    CSpamAgent agent("agent.twml", "s", "Spam", corpus.c_str());
    EXPECT_EQ(agent.Train(false), 3);
    EXPECT_EQ(agent.FindWordCount("cheap"), 2);
    EXPECT_EQ(agent.FindWordCount("online"), 2);
    EXPECT_EQ(agent.FindWordCount("casino"), 1);
    EXPECT_TRUE(std::filesystem::exists(temp.Path("corpus/wordcount.dat")));
    EXPECT_TRUE(std::filesystem::exists(temp.Path("corpus/sub/wordcount.dat")));
    // Counts exist: without force nothing is trained again.
    EXPECT_EQ(agent.Train(false), 3);

    // The caches now say something else, written after every document: a
    // fresh agent takes the cached counts and tokenises nothing.
    temp.Write("corpus/wordcount.dat", "cached:4;");
    temp.Write("corpus/wordcounttext.dat", "");
    const std::time_t later = std::time(nullptr) + 3600;
    const struct utimbuf times = {later, later};
    ASSERT_EQ(utime(temp.Path("corpus/wordcounttext.dat").c_str(), &times), 0);
    CSpamAgent fresh("fresh.twml", "s", "Spam", corpus.c_str());
    CWordTable counts(101);
    fresh.TrainFolder(corpus.c_str(), &counts, &counts, false, 0, nullptr);
    EXPECT_EQ(fresh.documents, 2);
    EXPECT_EQ(counts.Find("cached"), 4);
    EXPECT_EQ(counts.Find("cheap"), -1);
    EXPECT_EQ(counts.Find("pills"), -1);
}

TEST(SpamAgentTest, TrainingReadsMessagesOfAnyNameAndLogsTheFilesItPassesOver)
{
    TempFolder temp;
    const auto message = [](const char* word) {
        return std::string("From: ann@sender.example\r\nSubject: subj") + word + "\r\n\r\nbody" + word + " text\r\n";
    };
    struct File {
        const char* name;
        std::string content;
        const char* word;  // counted once when the file is trained on; null: passed over
    } files[] = {
        {"saved.eml", message("alpha"), "bodyalpha"},
        {"noextension", message("bravo"), "bodybravo"},
        {"1700000000.M1P2.host:2,S", message("charlie"), "bodycharlie"},  // a maildir's name
        {"exported", "From fromline@sender.example  Thu Aug 22 12:36:23 2002\n" + message("delta"), "bodydelta"},
        {"note.txt", "textword here\n", "textword"},
        {"notes.bin", "nothing like a message\n", nullptr},
        {"broken.twml", "not a message file\n", nullptr},
    };
    for (const File& file : files)
        temp.Write(std::string("corpus/") + file.name, file.content);
    LinesLog log;
    CSpamAgent agent("agent.twml", "s", "Spam", temp.Path("corpus").c_str());
    agent.log = &log;
    EXPECT_EQ(agent.Train(false), 5);
    for (const File& file : files) {
        const std::string path = temp.Path(std::string("corpus/") + file.name);
        const bool logged = std::any_of(log.lines.begin(), log.lines.end(), [&](const std::string& line) {
            return line.starts_with("Training file " + path + " passed over: ");
        });
        EXPECT_EQ(logged, file.word == nullptr) << file.name;
        if (file.word)
            EXPECT_EQ(agent.FindWordCount(file.word), 1) << file.name;
    }
    // The mbox separator line is no part of the message.
    EXPECT_EQ(agent.FindWordCount("fromline"), -1);
    // The caches beside the documents are neither documents nor passed over.
    EXPECT_TRUE(std::filesystem::exists(temp.Path("corpus/wordcounttext.dat")));
    CSpamAgent again("again.twml", "s", "Spam", temp.Path("corpus").c_str());
    again.log = &log;
    log.lines.clear();
    EXPECT_EQ(again.Train(false), 5);
    EXPECT_EQ(log.lines.size(), 2u);
}

TEST(SpamAgentTest, AWordCountsTheTrainingDocumentsThatHoldIt)
{
    // The weights read a count as the share of documents holding the word,
    // so a word repeated in one document counts once.
    TempFolder temp;
    temp.Write("corpus/one.eml", "From: ann@sender.example\r\nSubject: offer\r\n\r\ncheap cheap cheap watches\r\n");
    temp.Write("corpus/two.eml", "From: ann@sender.example\r\nSubject: offer\r\n\r\ncheap pills\r\n");
    temp.Write("corpus/three.txt", "cheap cheap casino\n");
    CSpamAgent agent("agent.twml", "s", "Spam", temp.Path("corpus").c_str());
    EXPECT_EQ(agent.Train(false), 3);
    EXPECT_EQ(agent.FindWordCount("cheap"), 3);
    EXPECT_EQ(agent.FindWordCount("watches"), 1);
    EXPECT_EQ(agent.FindWordCount("casino"), 1);
}

TEST(SpamAgentTest, TextTokensAndStopWords)
{
    CSpamAgent agent("agent.twml");
    CWordTable table(101);
    const std::string text = "FREE money!free;Money\x96" "cash, January and Sun...";
    agent.AddText(text.data(), static_cast<int32_t>(text.size()), table);
    EXPECT_EQ(table.Find("_cfree"), 1);  // all capitals, marked
    EXPECT_GT(table.Find("money"), 0);
    EXPECT_EQ(table.Find("cash"), 1);    // the en dash separates
    EXPECT_EQ(table.Find("january"), -1);
    EXPECT_EQ(table.Find("and"), -1);
    EXPECT_TRUE(AgentStopWords().Contains("SMTPPAYLOAD"));

    // The code page's separator bytes never cut a UTF-8 character.
    struct Split {
        const char* text;
        int32_t words;
    };
    const Split splits[] = {
        {"abc\xC3\xA0xyz\n", 1},          // U+00E0 converts: one word
        {"abc\xE2\x80\xA6xyz\n", 2},      // the ellipsis converts to a separator
        {"abc\xF0\x9F\x98\x80xyz\n", 1},  // no Windows-1252 form: kept inside the word
        {"abc\xA0xyz\n", 2},              // not UTF-8: a no-break space already
    };
    for (const Split& split : splits) {
        CWordTable words(101);
        agent.AddText(split.text, static_cast<int32_t>(std::strlen(split.text)), words);
        EXPECT_EQ(words.entryCount, split.words) << split.text;
    }
    EXPECT_TRUE(AgentStopWords().Contains("Dezember"));
}

TEST(SpamAgentTest, RetrainingTakesTheStoreFolderDocumentsAfterTheSinceTime)
{
    TempFolder temp;
    temp.Write("store/new.txt", "fresh offer\n");
    temp.Write("store/old.txt", "stale words\n");
    const struct utimbuf old = {1000, 1000};
    ASSERT_EQ(utime(temp.Path("store/old.txt").c_str(), &old), 0);

    CSpamAgent agent("agent.twml", "ns", "nonspamcustom", nullptr);
    agent.documents = 5;
    agent.since = 5000;
    agent.weights = WordsOf({{"offer", 700}});
    agent.TrainFromStore(temp.Path("store").c_str(), 0, nullptr);
    EXPECT_EQ(agent.documents, 6);
    EXPECT_EQ(agent.FindWordCount("offer"), 1);
    EXPECT_EQ(agent.FindWordCount("stale"), -1);
    EXPECT_FALSE(agent.weights);  // rebuilt from the new counts later
    EXPECT_TRUE(agent.changed);
    // The document taken is gone; the one skipped stays.
    EXPECT_FALSE(std::filesystem::exists(temp.Path("store/new.txt")));
    EXPECT_TRUE(std::filesystem::exists(temp.Path("store/old.txt")));
}

TEST(SpamAgentTest, TrainingSkipsOnlyMessagesDatedUpToTheSinceTime)
{
    struct Case {
        int64_t since;
        int32_t documents;
    };
    // 1 January 2010: the message of 2004 is skipped, the undated one taken.
    for (const Case& c : {Case{0, 3}, Case{1262304000, 2}}) {
        SCOPED_TRACE(c.since);
        TempFolder temp;
        temp.Write("corpus/old.eml", "Date: Thu, 01 Jan 2004 00:00:00 +0000\r\nSubject: a\r\n\r\nstale words\r\n");
        temp.Write("corpus/new.eml", "Date: Fri, 01 Jan 2021 00:00:00 +0000\r\nSubject: b\r\n\r\nfresh offer\r\n");
        temp.Write("corpus/undated.eml", "Subject: c\r\n\r\nundated bargain\r\n");
        const std::string corpus = temp.Path("corpus");
        CSpamAgent agent("agent.twml", "s", "Spam", corpus.c_str());
        agent.since = c.since;
        CWordTable counts(101);
        agent.TrainFolder(corpus.c_str(), &counts, &counts, false, 0, nullptr);
        EXPECT_EQ(agent.documents, c.documents);
        EXPECT_EQ(counts.Find("bargain"), 1);
        EXPECT_EQ(counts.Find("fresh"), 1);
        EXPECT_EQ(counts.Find("stale"), c.since == 0 ? 1 : -1);
    }
}
