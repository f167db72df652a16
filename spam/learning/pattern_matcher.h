// The spam blocker's pattern matcher: the tree of spam categories rooted in
// "Spam" and the two non-spam agents ("NonSpam" and the custom one retrained
// from this server's clean mail), built from their agent files or trained
// from their folders below the working folder, that classifies a message's
// word table.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/time/clock_source.h"
#include "spam/spam_blocker_part.h"
#include "spam/learning/spam_category.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CLog;
class CSyncObject;
class CWordSet;
class CWordTable;

// The agent files and training folders, below the working folder.
inline constexpr const char* kSpamRootFile = "patternmatch/spam.twml";
inline constexpr const char* kSpamRootName = "Spam";
inline constexpr const char* kSpamRootTraining = "patternmatch/training/Spam";
inline constexpr const char* kNonSpamFile = "patternmatch/nonspam.twml";
inline constexpr const char* kNonSpamName = "NonSpam";
inline constexpr const char* kNonSpamTraining = "patternmatch/training/NonSpam";
inline constexpr const char* kCustomNonSpamFile = "patternmatch/nonspamcustom.twml";
inline constexpr const char* kCustomNonSpamName = "nonspamcustom";
inline constexpr const char* kCustomNonSpamTraining = "patternmatch/retraining/nonspam";
// A category's training folder is this followed by its name.
inline constexpr const char* kCategoryTrainingPrefix = "patternmatch/training/";

// A category needs more documents than this to be trained from its folder.
inline constexpr int32_t kCategoryTrainingMinimum = 50;
// The action of a category read from its agent file (mark).
inline constexpr int32_t kCategoryFileAction = 2;

// What the classification of a message found.
struct PatternMatchResult {
    float score = 0.0f;   // 0-100
    CStr category;        // the deepest category reached below the root; empty: the root
    int32_t action = 0;   // that category's action; 0 when none was set
};

class CSpamPatternMatcher : public CSpamBlockerPart {
public:
    // blocker (may be null) becomes the categories' owner; lock (may be
    // null) guards the agent files while they are read or written;
    // nameStopSet (may be null) is the categories' second stop set; log
    // (may be null) takes the matcher's lines. clock gives the time the
    // root's training cut-off counts back from.
    CSpamPatternMatcher(CSpamBlocker* blocker, CSyncObject* lock, const CWordSet* nameStopSet, CLog* log,
                        ClockSource clock = SystemSeconds);
    ~CSpamPatternMatcher() override;

    // Builds the matcher at the first call (BuildPatternMatchers), then
    // sets the actions of the configured categories; a category key that
    // names no category of the tree is logged. true.
    bool Configure(const CSpamBlockerSettings& settings) override;
    int64_t MemoryUse() const override;

    // Builds whatever is missing: the root (from its file, or trained from
    // its folder with the configured cut-off) and the fixed categories under
    // it; the NonSpam and the custom non-spam agents (with their counts,
    // written when they changed, then cut to what their files keep); then
    // rebuilds the tree against NonSpam and gives the root, when it has
    // weights, the rule-token weights (in memory only, whether it was read
    // or trained just now). 1.
    int BuildPatternMatchers();
    // A category with the loader settings: read from path when the file
    // exists ("Failed to read patternmatcher" logged when nothing was read,
    // the category kept); else trained from trainingFolder (with its
    // subfolders as child categories) and written, when that gives more
    // than kCategoryTrainingMinimum documents; else none. since other than
    // 0 skips documents not after it.
    std::unique_ptr<CSpamCategory> LoadPatternMatcher(const char* path, const char* name, const char* trainingFolder,
                                                     int64_t since);
    // A category read from path (action kCategoryFileAction) when the file
    // exists and something was read, else none.
    std::unique_ptr<CSpamCategory> LoadCategoryAgent(const char* path, const char* name);
    // The category name below parent: an existing one, or one read from
    // path, or one trained from its folder under the training prefix; it
    // becomes parent's child. None without a parent or when none is made.
    CSpamCategory* AddCategory(CSpamCategory* parent, const char* path, const char* name);
    // A child for each subfolder (without "_" in its path) of category's
    // training folder that the tree below category does not hold yet:
    // named category's name + "/" + the subfolder, its file beside
    // category's, named by its uid.
    void AddSubfolderCategories(CSpamCategory& category);
    // Replaces token's weight in agent's weights or adds it (in memory
    // only: the agent is not marked changed). Nothing without weights.
    static void SetTokenWeight(CSpamAgent& agent, const char* token, int32_t weight);
    // The uid of a category name: lower case, "\" and "/" turned into ".".
    static std::string UidOf(const char* name);

    // Classifies words down the tree against both non-spam agents with the
    // configured number of words; threshold (0-100) is where the descent
    // into subcategories begins. false, result untouched, without a root.
    bool Classify(CWordTable& words, float threshold, PatternMatchResult& result);

    // The agent files of the root, NonSpam and the custom agent, each
    // followed by those of its direct children. The caller holds the lock.
    std::vector<std::string> AgentFiles() const;

    CSpamCategory* Root() const { return root.get(); }
    CSpamCategory* NonSpam() const { return nonSpam.get(); }
    CSpamCategory* CustomNonSpam() const { return customNonSpam.get(); }

private:
    // The loader settings on a new category: minimum documents, the name
    // stop set, the factor and the neutral range, the log.
    void ApplyLoaderSettings(CSpamCategory& category) const;
    void SetCategoryActions(const CSpamBlockerSettings& settings);

    CSpamBlocker* blocker;
    CSyncObject* lock;
    const CWordSet* nameStopSet;
    CLog* log;
    ClockSource clock;
    int64_t trainingAgeSeconds = 0;
    int32_t words = 45;
    bool built = false;
    std::unique_ptr<CSpamCategory> root;
    std::unique_ptr<CSpamCategory> nonSpam;
    std::unique_ptr<CSpamCategory> customNonSpam;
};

// The blocker's pattern matcher: its lock, its name stop list and its log.
std::unique_ptr<CSpamPatternMatcher> MakeSpamPatternMatcher(CSpamBlocker& blocker);
