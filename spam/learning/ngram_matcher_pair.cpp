// The sender and the boundary n-gram matcher.
#include "spam/learning/ngram_matcher_pair.h"

#include "core/logs/log.h"
#include "platform/single_lock.h"
#include "spam/learning/boundary_ngram_agent.h"
#include "spam/learning/sender_ngram_agent.h"
#include "spam/spam_blocker.h"

#include <filesystem>

// The sender and boundary spam agents name the same training folder, as do the two non-spam
// agents; what sets their training apart is the list file.
const NGramAgentFiles kSenderSpamAgentFiles = {"./patternmatch/_internal/senderspam.twml", "senderspam",
                                               "SPAMSender", "./patternmatch/training/spam/",
                                               "./patternmatch/training/senderspam.dat"};
const NGramAgentFiles kSenderNonSpamAgentFiles = {"./patternmatch/_internal/sendernonspam.twml", "sendernonspam",
                                                  "NonSPAMSender", "./patternmatch/training/nonspam/",
                                                  "./patternmatch/training/sendernonspam.dat"};
const NGramAgentFiles kBoundarySpamAgentFiles = {"./patternmatch/_internal/contentspam.twml", "contentspam",
                                                 "SPAMContent", "./patternmatch/training/spam/",
                                                 "./patternmatch/training/contentspam.dat"};
const NGramAgentFiles kBoundaryNonSpamAgentFiles = {"./patternmatch/_internal/contentnonspam.twml",
                                                    "contentnonspam", "NonSPAMContent",
                                                    "./patternmatch/training/nonspam/",
                                                    "./patternmatch/training/contentnonspam.dat"};

namespace {

// Agent needs a constructor taking these four strings; the result is handed on as the common base,
// so the pair never depends on the concrete kind.
template <typename Agent>
std::unique_ptr<CNGramAgent> MakeNGramAgent(const NGramAgentFiles& files)
{
    return std::make_unique<Agent>(files.file, files.uid, files.name, files.trainingFolder);
}

}  // namespace

// Nothing is read or trained here; that waits for the first Configure. The blocker is held by
// reference and the list paths and log line as bare pointers, so all of them must outlive the
// pair.
CNGramMatcherPair::CNGramMatcherPair(CSpamBlocker& blocker, std::unique_ptr<CNGramAgent> spam, const char* spamList,
                                     std::unique_ptr<CNGramAgent> nonSpam, const char* nonSpamList,
                                     int32_t SpamPatternSettings::*choice, const char* building)
    : blocker(blocker),
      spam(std::move(spam)),
      spamList(spamList),
      nonSpam(std::move(nonSpam)),
      nonSpamList(nonSpamList),
      choice(choice),
      building(building)
{
}

bool CNGramMatcherPair::Configure(const CSpamBlockerSettings& settings)
{
    if (!built) {
        // Set before the work starts, so a build that finds no files is not repeated; later calls
        // only refresh the action.
        built = true;
        blocker.Log(kLogMessage, kLogGeneral, "%s", building);
        spam->log = nonSpam->log = blocker.GetLog();
        // The non-spam agent has to be complete first, because the spam agent's rebuild below
        // weighs its grams against it.
        nonSpam->ReadAgent(true, true);
        // Without force the list is used only when reading the file left the agent with neither
        // counts nor their text.
        nonSpam->TrainFromList(nonSpamList, false);
        nonSpam->EnsureWordCounts(-1, -1);
        WriteWhenChanged(*nonSpam);
        spam->ReadAgent(true, true);
        spam->TrainFromList(spamList, false);
        CSpamAgent* const others[] = {nonSpam.get()};
        spam->Rebuild(false, others, nullptr);
        WriteWhenChanged(*spam);
    }
    // The member pointer selects this pair's own setting, senderMatching or contentMatching, which
    // lets one class serve both matchers. It is copied at every call, so a changed setting takes
    // effect without a rebuild.
    spam->action = settings.Patterns().*choice;
    return true;
}

int64_t CNGramMatcherPair::MemoryUse() const
{
    // Adds up the two agents only; the pair object itself is not included.
    return spam->GetMemorySize() + nonSpam->GetMemorySize();
}

float CNGramMatcherPair::Score(const char* text)
{
    return spam->ClassifyText(text, *nonSpam);
}

void CNGramMatcherPair::WriteWhenChanged(CNGramAgent& agent)
{
    // An agent without counts and weights has nothing to store, so its file is left as it is even
    // when it is marked changed.
    if (!agent.changed || (!agent.wordCounts && !agent.weights))
        return;
    std::error_code error;
    // The error_code overload keeps a failed folder creation from throwing; the result is not
    // examined and the write is tried regardless.
    std::filesystem::create_directories(std::filesystem::path(agent.path.data).parent_path(), error);
    // Taken only now, so the lock covers the file write but not the training and rebuilding before
    // it.
    CSingleLock guard(blocker.GetLock(), 1);
    agent.WriteAgent(false);
}

std::unique_ptr<CNGramMatcher> MakeSenderNGramMatcher(CSpamBlocker& blocker)
{
    return std::make_unique<CNGramMatcherPair>(
        blocker, MakeNGramAgent<CSenderNGramAgent>(kSenderSpamAgentFiles), kSenderSpamAgentFiles.trainingList,
        MakeNGramAgent<CSenderNGramAgent>(kSenderNonSpamAgentFiles), kSenderNonSpamAgentFiles.trainingList,
        &SpamPatternSettings::senderMatching, "Building sender pattern matchers...");
}

std::unique_ptr<CNGramMatcher> MakeBoundaryNGramMatcher(CSpamBlocker& blocker)
{
    // The boundary pair follows the contentMatching setting, and its files carry "content" names
    // too.
    return std::make_unique<CNGramMatcherPair>(
        blocker, MakeNGramAgent<CBoundaryNGramAgent>(kBoundarySpamAgentFiles), kBoundarySpamAgentFiles.trainingList,
        MakeNGramAgent<CBoundaryNGramAgent>(kBoundaryNonSpamAgentFiles), kBoundaryNonSpamAgentFiles.trainingList,
        &SpamPatternSettings::contentMatching, "Building content structure pattern matchers...");
}
