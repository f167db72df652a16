// Word-count agents beside bogofilter on the same generated mail: training a
// spam and a non-spam agent on 1,000 messages each (counting both folders,
// then rebuilding the weights of both) against bogofilter registering them
// (-s, -n), and classifying 1,000 messages against bogofilter -T. Both sides
// read the messages from files; bogofilter runs as one bulk process per
// step. Rounds interleaved; the counters are messages per second and
// quarn's rate over bogofilter's. Goal: at least 1 for each.
#include "message/email.h"
#include "message/word_table.h"
#include "spam/learning/spam_agent.h"
#include "storage/document_file_store.h"
#include "tests/support/run_tool.h"

#include "bench_folder.h"
#include "interleaved_rounds.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kTrainingPerClass = 1000;
constexpr int kClassified = 1000;
constexpr int kWordsPerMessage = 180;
constexpr int32_t kSelection = 99;

const std::vector<std::string>& Vocabulary(int kind)
{
    static const std::vector<std::string> words[3] = {
        {"cheap", "pills", "viagra", "casino", "winner", "lottery", "offer", "discount", "credit", "loan",
         "free", "bonus", "unsubscribe", "million", "dollars", "urgent", "claim", "prize", "replica", "watches"},
        {"meeting", "agenda", "report", "invoice", "project", "schedule", "review", "budget", "minutes",
         "deadline", "customer", "contract", "draft", "team", "office", "quarterly", "release", "server",
         "backup", "colleague"},
        {"about", "after", "again", "before", "between", "during", "every", "general", "information",
         "little", "number", "people", "place", "right", "small", "something", "through", "today", "while",
         "world", "thanks", "question", "answer", "please", "attached", "message", "website", "company"},
    };
    return words[kind];
}

// A message of mostly common words with its class's words mixed in, and a
// few made-up words; a word of the other class is rare.
std::string GeneratedMessage(std::mt19937& random, bool spam, int number)
{
    const std::vector<std::string>& own = Vocabulary(spam ? 0 : 1);
    const std::vector<std::string>& other = Vocabulary(spam ? 1 : 0);
    const std::vector<std::string>& common = Vocabulary(2);
    std::string text = "From: sender" + std::to_string(number % 97) + "@example.org\r\n"
                       "To: user@example.com\r\n"
                       "Subject: " + own[random() % own.size()] + " " + common[random() % common.size()] + "\r\n"
                       "Date: Thu, 17 Dec 2026 10:00:00 +0000\r\n"
                       "Message-ID: <m" + std::to_string(number) + "@example.org>\r\n"
                       "Content-Type: text/plain\r\n\r\n";
    for (int i = 0; i < kWordsPerMessage; ++i) {
        const unsigned pick = random() % 10;
        if (pick < 3)
            text += own[random() % own.size()];
        else if (pick == 3)
            text += (random() % 20 == 0) ? other[random() % other.size()] : common[random() % common.size()];
        else if (pick == 4)
            text += "w" + std::to_string(random() % 5000) + "x";
        else
            text += common[random() % common.size()];
        text += (i % 12 == 11) ? ".\r\n" : " ";
    }
    return text + "\r\n";
}

// Writes count generated messages into folder as .eml files.
void WriteMessages(const std::string& folder, std::mt19937& random, bool spam, int count, int first)
{
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i)
        std::ofstream(folder + "/m" + std::to_string(first + i) + ".eml", std::ios::binary)
            << GeneratedMessage(random, spam, first + i);
}

// The generated mail: the two training folders and the messages to classify
// (half of each class, alternating).
struct GeneratedMail {
    BenchFolder folder{std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path()};
    std::string spam = folder.path + "spam";
    std::string ham = folder.path + "ham";
    std::string classified = folder.path + "classify";

    void RemoveCaches() const
    {
        for (const std::string& trained : {spam, ham}) {
            std::filesystem::remove(trained + "/" + kAgentMessageCacheName);
            std::filesystem::remove(trained + "/" + kAgentTextCacheName);
        }
    }

    GeneratedMail()
    {
        std::mt19937 random(94);
        WriteMessages(spam, random, true, kTrainingPerClass, 0);
        WriteMessages(ham, random, false, kTrainingPerClass, kTrainingPerClass);
        std::filesystem::create_directories(classified);
        for (int i = 0; i < kClassified; ++i)
            std::ofstream(classified + "/m" + std::to_string(i) + ".eml", std::ios::binary)
                << GeneratedMessage(random, i % 2 == 0, 3 * kTrainingPerClass + i);
    }
};

// The two agents trained from scratch on the folders, with their weights.
struct TrainedAgents {
    CSpamAgent spam;
    CSpamAgent ham;

    TrainedAgents(const GeneratedMail& mail, const std::string& folder)
        : spam((folder + "spam.twml").c_str(), "spam", "Spam", mail.spam.c_str()),
          ham((folder + "ham.twml").c_str(), "ham", "NonSpam", mail.ham.c_str())
    {
        // Without caches every document is tokenised, as on a first training.
        mail.RemoveCaches();
        spam.Train(true);
        ham.Train(true);
        CSpamAgent* againstHam[] = {&ham};
        CSpamAgent* againstSpam[] = {&spam};
        spam.Rebuild(true, againstHam, nullptr);
        ham.Rebuild(true, againstSpam, nullptr);
        // bogofilter reads the same folders: no cache is left for it.
        mail.RemoveCaches();
    }
    bool Complete() const
    {
        return spam.documents == kTrainingPerClass && ham.documents == kTrainingPerClass && spam.weights &&
               ham.weights;
    }
};

// Classifies every message of the folder; the number scored as spam.
int ClassifyFolder(TrainedAgents& agents, const std::string& folder)
{
    CDocumentFileStore store("Spam", folder.c_str(), false);
    store.handleBadFiles = false;
    CWordTable table(10000);
    int spam = 0;
    for (std::unique_ptr<CStoredDocument> document = store.GetFirst(1); document; document = store.GetNext(1)) {
        auto* email = dynamic_cast<CEmail*>(document.get());
        if (!email)
            continue;
        table.Clear();
        agents.spam.AddEmail(*email, &table, &table);
        spam += agents.spam.Classify(&agents.ham, nullptr, kSelection, table) > 0.5;
    }
    return spam;
}

// bogofilter with the options, then every message file of the folder (its
// bulk mode takes a folder for a maildir, so the files are named).
std::vector<std::string> BogofilterCommand(const std::string& db, const char* mode, const std::string& folder)
{
    std::vector<std::string> argv = {"bogofilter", "-d", db, mode, "-B"};
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".eml")
            argv.push_back(entry.path().string());
    return argv;
}

// bogofilter's word list trained on the folders from scratch in db.
bool BogofilterTrain(const std::string& db, const std::vector<std::string>& spam,
                     const std::vector<std::string>& ham)
{
    std::filesystem::remove_all(db);
    std::filesystem::create_directories(db);
    return RunTool(spam, 600000).exitCode == 0 && RunTool(ham, 600000).exitCode == 0;
}

void BM_TrainAgentsVsBogofilter(benchmark::State& state)
{
    GeneratedMail mail;
    const std::string db = mail.folder.path + "bogo-train";
    const auto spam = BogofilterCommand(db, "-s", mail.spam);
    const auto ham = BogofilterCommand(db, "-n", mail.ham);
    const char* const failure[2] = {"the agents did not train", "bogofilter did not register"};
    InterleaveRounds(state, "bogofilter", 2.0 * kTrainingPerClass, failure, [&](int side) {
        return TimedRound([&] {
            if (side == 0)
                return TrainedAgents(mail, mail.folder.path).Complete();
            return BogofilterTrain(db, spam, ham);
        });
    });
}

void BM_ClassifyVsBogofilter(benchmark::State& state)
{
    GeneratedMail mail;
    const std::string db = mail.folder.path + "bogo-classify";
    TrainedAgents agents(mail, mail.folder.path);
    const auto classify = BogofilterCommand(db, "-T", mail.classified);
    if (!agents.Complete() ||
        !BogofilterTrain(db, BogofilterCommand(db, "-s", mail.spam), BogofilterCommand(db, "-n", mail.ham))) {
        state.SkipWithError("training failed");
        return;
    }
    int quarnSpam = 0;
    int bogofilterSpam = 0;
    const char* const failure[2] = {"the agent classified nothing as spam", "bogofilter -T failed"};
    InterleaveRounds(state, "bogofilter", kClassified, failure, [&](int side) {
        return TimedRound([&] {
            if (side == 0) {
                quarnSpam = ClassifyFolder(agents, mail.classified);
                return quarnSpam > 0;
            }
            const ToolResult result = RunTool(classify, 600000);
            bogofilterSpam = 0;
            for (size_t at = result.output.find(" S "); at != std::string::npos;
                 at = result.output.find(" S ", at + 1))
                ++bogofilterSpam;
            return result.exitCode <= 2;
        });
    });
    state.counters["quarn_spam"] = quarnSpam;
    state.counters["bogofilter_spam"] = bogofilterSpam;
}

}  // namespace

BENCHMARK(BM_TrainAgentsVsBogofilter)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassifyVsBogofilter)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);
