/*
 * Builds and holds a tree of spam categories and two agents of good mail, and scores a message's
 * words against them. Configure takes the settings, builds at its first call and then sets the
 * categories' actions; Classify needs the root and hands it the descent. Building prefers an agent
 * file and trains from a folder only where no file exists. It then rebuilds the tree against the
 * good mail and puts the rule-token weights on top, in that order, because a rebuild can replace
 * weights set before it. The lock is held for file reads and writes here, not while training runs.
 */
#include "spam/learning/pattern_matcher.h"

#include "core/logs/log.h"
#include "core/logs/log_to.h"
#include "foundation/files/file_info.h"
#include "foundation/text/ascii_case.h"
#include "message/word_table.h"
#include "platform/single_lock.h"
#include "spam/spam_blocker.h"
#include "spam/settings/spam_blocker_settings.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// The loader settings of every category.
constexpr int32_t kCategoryMinimumDocuments = 50;
// CSpamAgent::Classify multiplies its result by this and cuts it at 1.0. A raw 0.6 becomes 0.766,
// and from about 0.783 upwards the result is 1.0.
constexpr float kCategoryFactor = 1.277027f;
// Only nearly neutral words go without a weight: a classified word that the
// non-spam agents know and the category has no weight for counts as a
// strong non-spam word (100), so a wide neutral range made every common
// word of spam speak against it.
constexpr int32_t kCategoryNeutralLow = 490;
// Both ends belong to the neutral range: a rebuild drops 490 and 510 and keeps 489 and 511.
constexpr int32_t kCategoryNeutralHigh = 510;

// The fixed categories, parents before their children.
struct FixedCategory {
    const char* file;
    const char* name;
    const char* parent;  // the parent's name
};

// The order is needed because BuildPatternMatchers looks each parent up in the tree built so far.
// A child listed too early, or one whose parent was not made, gets a null parent and AddCategory
// leaves it out.
constexpr FixedCategory kFixedCategories[] = {
    {"patternmatch/spam.adult.twml", "Spam/Adult", "Spam"},
    {"patternmatch/spam.adult.pornography.twml", "Spam/Adult/Pornography", "Spam/Adult"},
    {"patternmatch/spam.adult.dating.twml", "Spam/Adult/Dating", "Spam/Adult"},
    {"patternmatch/spam.non english.twml", "Spam/Non English", "Spam"},
    {"patternmatch/spam.health and beauty.twml", "Spam/Health and Beauty", "Spam"},
    {"patternmatch/spam.health and beauty.other.twml", "Spam/Health and Beauty/Other", "Spam/Health and Beauty"},
    {"patternmatch/spam.health and beauty.pharmacy.twml", "Spam/Health and Beauty/Pharmacy",
     "Spam/Health and Beauty"},
    {"patternmatch/spam.gambling and competition.twml", "Spam/Gambling and Competition", "Spam"},
    {"patternmatch/spam.finance.twml", "Spam/Finance", "Spam"},
    {"patternmatch/spam.finance.credit and loans.twml", "Spam/Finance/Credit and Loans", "Spam/Finance"},
    {"patternmatch/spam.finance.phishing.twml", "Spam/Finance/Phishing", "Spam/Finance"},
    {"patternmatch/spam.finance.pumpndump.twml", "Spam/Finance/PumpNDump", "Spam/Finance"},
    {"patternmatch/spam.finance.scams.twml", "Spam/Finance/Scams", "Spam/Finance"},
    {"patternmatch/spam.finance.workfromhome.twml", "Spam/Finance/WorkFromHome", "Spam/Finance"},
    {"patternmatch/spam.goods and services.twml", "Spam/Goods and Services", "Spam"},
    {"patternmatch/spam.goods and services.other.twml", "Spam/Goods and Services/Other", "Spam/Goods and Services"},
    {"patternmatch/spam.goods and services.software.twml", "Spam/Goods and Services/Software",
     "Spam/Goods and Services"},
    {"patternmatch/spam.business and marketing.twml", "Spam/Business and Marketing", "Spam"},
    {"patternmatch/spam.self improvement.twml", "Spam/Self Improvement", "Spam"},
    {"patternmatch/spam.security and privacy.twml", "Spam/Security and Privacy", "Spam"},
};

// The weights of the rule tokens that the checks put into a message's
// words, set on the root in memory.
struct RuleTokenWeight {
    const char* token;
    int32_t weight;
};

// The shared prefix matters: CSpamAgent::Classify enters a word that begins with it once for each
// time it occurs, up to the number of scores kept, where other words are entered once.
constexpr RuleTokenWeight kRuleTokenWeights[] = {
    {"xtwgxdnsbl", 900},       {"xtwgxhoney", 990},        {"xtwgxurlgeo", 900},     {"xtwgxurldown", 900},
    {"xtwgxbaseencode", 990},  {"xtwgxsenderbayes", 990},  {"xtwgxpdfonly", 890},    {"xtwgxpdf", 600},
    {"xtwgxpdfimg", 990},      {"xtwgxziponly", 800},      {"xtwgxpngonly", 990},    {"xtwgxgifonly", 990},
    {"xtwgxjpgonly", 990},     {"xtwgxrtfonly", 990},      {"xtwgxbadzip", 990},     {"xtwgxfsdom", 900},
    {"xtwgxfs", 900},          {"xtwgxccode", 800},        {"xtwgxsendergeo", 990},  {"xtwgxsenderblank", 990},
    {"xtwgxrhsbl", 900},
};

// Whether an agent of this name keeps word counts rather than weights.
bool IsNonSpamName(const char* name)
{
    // A prefix test without regard to case, so one constant covers both good-mail agents:
    // "NonSpam" and "nonspamcustom" match, "Spam/Adult" does not.
    return AsciiStartsWithNoCase(name, kNonSpamName, std::strlen(kNonSpamName));
}

// Goes one level down: for the root that takes in "Spam/Adult" but not "Spam/Adult/Dating". A
// category without a path adds nothing.
void AppendAgentFiles(const CSpamCategory* category, std::vector<std::string>& files)
{
    if (!category)
        return;
    if (category->path.data)
        files.emplace_back(category->path.data);
    for (const std::unique_ptr<CSpamCategory>& child : category->children)
        if (child->path.data)
            files.emplace_back(child->path.data);
}

// Walks the whole subtree, so a category's size must be its own alone, or its children would be
// counted twice.
int64_t CategoryMemory(const CSpamCategory* category)
{
    if (!category)
        return 0;
    int64_t bytes = category->GetMemorySize();
    for (const std::unique_ptr<CSpamCategory>& child : category->children)
        bytes += CategoryMemory(child.get());
    return bytes;
}

}  // namespace

// Only stores what it is given. No file is touched until the first Configure or a direct call of
// BuildPatternMatchers.
CSpamPatternMatcher::CSpamPatternMatcher(CSpamBlocker* owner, CSyncObject* agentLock, const CWordSet* nameStops,
                                         CLog* matcherLog, ClockSource clockSource)
    : blocker(owner), lock(agentLock), nameStopSet(nameStops), log(matcherLog), clock(clockSource)
{
}

CSpamPatternMatcher::~CSpamPatternMatcher() = default;

bool CSpamPatternMatcher::Configure(const CSpamBlockerSettings& settings)
{
    // Both values are taken before the build, which reads trainingAgeSeconds for the root's
    // cut-off. Later calls still change the number of words used by Classify, but a new training
    // age has no effect on a root that is already built.
    words = settings.Patterns().patternMatchWords;
    trainingAgeSeconds = settings.Patterns().patternTrainingAgeSeconds;
    if (!built) {
        BuildPatternMatchers();
        built = true;
    }
    // Runs at each call and after the build, since the actions are stored on the categories
    // themselves and need the tree to be there.
    SetCategoryActions(settings);
    return true;
}

int64_t CSpamPatternMatcher::MemoryUse() const
{
    return static_cast<int64_t>(sizeof *this) + CategoryMemory(root.get()) + CategoryMemory(nonSpam.get()) +
           CategoryMemory(customNonSpam.get());
}

void CSpamPatternMatcher::SetCategoryActions(const CSpamBlockerSettings& settings)
{
    if (!root)
        return;
    for (int i = 0; i < kSpamCategoryKeyCount; ++i) {
        const char* name = SpamPatternSettings::CategoryName(i);
        // Looked up by full name, such as "Spam/Finance/Scams". An action found here replaces the
        // one the category got when it was loaded.
        if (CSpamCategory* category = root->FindCategory(name))
            category->action = settings.Patterns().categoryActions[i];
        else if (settings.Patterns().categoryActions[i] != kCategoryFileAction)
            // A key left at its default asks for nothing a missing category lacks.
            LogTo(log, kLogWarning, kLogGeneral, "Pattern matcher category %s not found: its action is not used",
                  name);
    }
}

// Has to run before ReadAgent, which drops the weights inside the neutral range while it parses.
// An agent starts with 300 minimum documents and a range of 450 to 550; a category gets 50 and 490
// to 510 instead.
void CSpamPatternMatcher::ApplyLoaderSettings(CSpamCategory& category) const
{
    category.minimumDocuments = kCategoryMinimumDocuments;
    category.nameStopSet = nameStopSet;
    category.factor = kCategoryFactor;
    category.neutralLow = kCategoryNeutralLow;
    category.neutralHigh = kCategoryNeutralHigh;
    category.log = log;
}

std::string CSpamPatternMatcher::UidOf(const char* name)
{
    std::string uid = name ? name : "";
    // "Spam/Health and Beauty" becomes "spam.health and beauty", which is also the stem of its
    // agent file. The cast to unsigned char is needed because tolower is undefined for negative
    // values, which bytes above 0x7F can be.
    for (char& c : uid)
        c = (c == '/' || c == '\\') ? '.' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return uid;
}

void CSpamPatternMatcher::SetTokenWeight(CSpamAgent& agent, const char* token, int32_t weight)
{
    if (!agent.weights || !token)
        return;
    // An entry that is there is overwritten, not added to, so building twice leaves a token at the
    // same weight.
    uint32_t bucket = 0;
    if (CWordEntry* entry = agent.weights->FindEntry(token, &bucket))
        agent.weights->SetEntryCount(entry, weight);
    else
        agent.weights->AddWord(token, weight);
}

// The existence of the file settles which way is taken: with a file there is no training, even
// when the read gives nothing. Without one the folder is trained, and null comes back when there
// is no folder or too few messages.
std::unique_ptr<CSpamCategory> CSpamPatternMatcher::LoadPatternMatcher(const char* path, const char* name,
                                                                       const char* trainingFolder, int64_t since)
{
    const std::string uid = UidOf(name);
    auto category = std::make_unique<CSpamCategory>(blocker, path, uid.c_str(), name, trainingFolder);
    ApplyLoaderSettings(*category);
    if (since != 0)
        category->since = since;
    if (RegularFileExists(path)) {
        // Good-mail agents are needed for their word counts, which the rebuild and Classify look
        // up; spam categories are needed for their weights. A category file without weights still
        // gives its counts, and the rebuild can make weights from them.
        const bool counts = IsNonSpamName(name);
        CSingleLock guard(lock, 1);
        if (!category->ReadAgent(counts, !counts))
            LogTo(log, kLogError, kLogCritical, "Failed to read patternmatcher %s", path);
        return category;
    }
    std::error_code error;
    // With the error code passed, a folder that cannot be examined counts as missing and does not
    // throw.
    if (!trainingFolder || !std::filesystem::is_directory(trainingFolder, error))
        return nullptr;
    // Children come first. Each goes through LoadPatternMatcher again, so the deepest folders are
    // built before those above them.
    AddSubfolderCategories(*category);
    {
        CSingleLock guard(lock, 1);
        category->ReadAgent(true, true);
    }
    LogTo(log, kLogMessage, kLogGeneral, "Training pattern matcher %s from %s", name, trainingFolder);
    // The agent may hold documents from the read just above, so the number learnt is a difference
    // while the minimum below is tested against the total.
    const int32_t before = category->documents;
    const int32_t learnt = category->Train(false) - before;
    // 50 documents are too few and 51 are enough. Returning null destroys the category together
    // with the children that AddSubfolderCategories gave it.
    if (category->documents <= kCategoryTrainingMinimum) {
        LogTo(log, kLogWarning, kLogGeneral,
              "Pattern matcher %s not trained: %s holds %d messages, more than %d are needed", name, trainingFolder,
              learnt, kCategoryTrainingMinimum);
        return nullptr;
    }
    LogTo(log, kLogMessage, kLogGeneral, "Pattern matcher %s learnt %d messages from %s", name, learnt,
          trainingFolder);
    CSingleLock guard(lock, 1);
    category->WriteAgent(false);
    return category;
}

// Stricter than LoadPatternMatcher: a file that gives nothing yields no category here.
std::unique_ptr<CSpamCategory> CSpamPatternMatcher::LoadCategoryAgent(const char* path, const char* name)
{
    if (!RegularFileExists(path))
        return nullptr;
    auto category = std::make_unique<CSpamCategory>(blocker, path);
    ApplyLoaderSettings(*category);
    category->action = kCategoryFileAction;
    // The file's own name and uid, when it holds them, replace these.
    const std::string uid = UidOf(name);
    category->name.Set(static_cast<int32_t>(std::strlen(name)), name);
    category->uid.Set(static_cast<int32_t>(uid.size()), uid.data());
    // An exact comparison, so the name "NonSpam" alone asks for counts; any other name asks for
    // weights.
    const bool counts = std::strcmp(name, kNonSpamName) == 0;
    CSingleLock guard(lock, 1);
    if (!category->ReadAgent(counts, !counts))
        return nullptr;
    return category;
}

CSpamCategory* CSpamPatternMatcher::AddCategory(CSpamCategory* parent, const char* path, const char* name)
{
    if (!parent)
        return nullptr;
    // Keeps a repeated build from adding a category twice, and picks up those that
    // AddSubfolderCategories made from the root's training folder.
    if (CSpamCategory* existing = parent->FindCategory(name))
        return existing;
    std::unique_ptr<CSpamCategory> category = LoadCategoryAgent(path, name);
    // A file that exists but gave nothing is tried once more here, since LoadPatternMatcher looks
    // for the file before the folder. If it fails again, the error is logged and an empty category
    // joins the tree.
    if (!category)
        category = LoadPatternMatcher(path, name, (std::string(kCategoryTrainingPrefix) + name).c_str(), 0);
    if (!category)
        return nullptr;
    // The plain pointer is taken before the move. From then on the parent owns the category and
    // the caller must not delete it.
    CSpamCategory* added = category.get();
    parent->AddChild(std::move(category));
    return added;
}

void CSpamPatternMatcher::AddSubfolderCategories(CSpamCategory& category)
{
    if (!category.trainingFolder.data)
        return;
    std::error_code error;
    std::vector<std::filesystem::path> subfolders;
    // The iterator is advanced with an error code, so a folder that fails part way ends the loop
    // without throwing and the subfolders found so far are used.
    for (std::filesystem::directory_iterator it(category.trainingFolder.data, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code entryError;
        if (it->is_directory(entryError) && it->path().string().find('_') == std::string::npos)
            subfolders.push_back(it->path());
    }
    // A directory lists its entries in no fixed order; sorting makes the children come out alike
    // on every run.
    std::sort(subfolders.begin(), subfolders.end());
    const std::filesystem::path folder = std::filesystem::path(category.path.data ? category.path.data : "").parent_path();
    for (const std::filesystem::path& subfolder : subfolders) {
        const std::string name = std::string(category.name.data ? category.name.data : "") + "/" +
                                 subfolder.filename().string();
        if (category.FindCategory(name.c_str()))
            continue;
        // For the root file "patternmatch/spam.twml" and a subfolder "Adult" the name is
        // "Spam/Adult" and the file "patternmatch/spam.adult.twml", the same file the fixed
        // category of that name uses.
        const std::string file = (folder / (UidOf(name.c_str()) + ".twml")).string();
        if (std::unique_ptr<CSpamCategory> child =
                LoadPatternMatcher(file.c_str(), name.c_str(), subfolder.string().c_str(), 0))
            category.AddChild(std::move(child));
    }
}

int CSpamPatternMatcher::BuildPatternMatchers()
{
    if (!root) {
        // Zero stands for no cut-off. With the clock at 1000000 and an age of 86400 seconds,
        // documents up to 913600 are skipped.
        const int64_t since = trainingAgeSeconds > 0 ? static_cast<int64_t>(clock()) - trainingAgeSeconds : 0;
        root = LoadPatternMatcher(kSpamRootFile, kSpamRootName, kSpamRootTraining, since);
        if (root) {
            for (const FixedCategory& fixed : kFixedCategories) {
                CSpamCategory* parent =
                    std::strcmp(fixed.parent, kSpamRootName) == 0 ? root.get() : root->FindCategory(fixed.parent);
                AddCategory(parent, fixed.file, fixed.name);
            }
        }
    }
    // The entries hold references to the members, so assigning to entry.agent below fills nonSpam
    // and customNonSpam themselves.
    const struct {
        std::unique_ptr<CSpamCategory>& agent;
        const char* file;
        const char* name;
        const char* training;
    } nonSpamAgents[] = {
        {nonSpam, kNonSpamFile, kNonSpamName, kNonSpamTraining},
        {customNonSpam, kCustomNonSpamFile, kCustomNonSpamName, kCustomNonSpamTraining},
    };
    for (const auto& entry : nonSpamAgents) {
        // An agent from an earlier call is kept; one that could not be made is tried again.
        if (entry.agent)
            continue;
        entry.agent = LoadPatternMatcher(entry.file, entry.name, entry.training, 0);
        if (entry.agent) {
            // Turns count text read from the file into a table now. The write after it takes
            // effect only while the agent is marked as changed, for instance when the write after
            // its training failed.
            entry.agent->EnsureWordCounts(-1, -1);
            {
                CSingleLock guard(lock, 1);
                entry.agent->WriteAgent(false);
            }
        }
    }
    if (root) {
        // Weights are built against NonSpam alone; the custom agent has its say in Classify. An
        // empty span is passed when NonSpam is missing because CSpamAgent::Rebuild treats it
        // differently from a list that holds null: the first builds no weights, the second would
        // take every word as present in all good mail.
        CSpamAgent* const others[] = {nonSpam.get()};
        root->RebuildTree(lock, false, nonSpam ? std::span<CSpamAgent* const>(others) : std::span<CSpamAgent* const>(),
                          nullptr);
        // After the rebuild, so that a root trained from its folder just now
        // gets them as one read from its file does.
        for (const RuleTokenWeight& rule : kRuleTokenWeights)
            SetTokenWeight(*root, rule.token, rule.weight);
    }
    // The rarer words a file leaves out would otherwise speak for non-spam
    // until the next start. Only after the rebuild: the weights are built
    // against every word the training counted, as they are when built from
    // the same counts read back.
    for (const auto& entry : nonSpamAgents)
        if (entry.agent)
            entry.agent->KeepWrittenCounts();
    return 1;
}

bool CSpamPatternMatcher::Classify(CWordTable& table, float threshold, PatternMatchResult& result)
{
    if (!root)
        return false;
    // Cleared first so that a result used for an earlier message carries nothing over when the
    // descent ends at the root.
    result.category.Set(0, "");
    result.action = 0;
    result.score = root->ClassifyTree(nonSpam.get(), customNonSpam.get(), words, table, threshold, result.category,
                                      result.action);
    return true;
}

std::vector<std::string> CSpamPatternMatcher::AgentFiles() const
{
    std::vector<std::string> files;
    AppendAgentFiles(root.get(), files);
    AppendAgentFiles(nonSpam.get(), files);
    AppendAgentFiles(customNonSpam.get(), files);
    return files;
}

// The matcher keeps plain pointers to the blocker, its lock, stop list and log, so the blocker
// must outlive it.
std::unique_ptr<CSpamPatternMatcher> MakeSpamPatternMatcher(CSpamBlocker& blocker)
{
    return std::make_unique<CSpamPatternMatcher>(&blocker, blocker.GetLock(),
                                                 &blocker.GetCheckParts().words.NameStopList(), blocker.GetLog());
}
