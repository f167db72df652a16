/*
 * Arranges word-count classifiers as a tree in which a node's score decides whether the search
 * goes on into its children. Rebuilding works from the top down: a node gets its weights and is
 * written to its file, then its children are weighed against their siblings. Classifying needs
 * those weights and follows a single branch, the child with the best corrected score, until no
 * child qualifies. Name and action come back through output parameters, while the returned score
 * is that of the node first asked.
 */
#include "spam/learning/spam_category.h"

#include "core/logs/log.h"
#include "core/logs/log_to.h"
#include "foundation/text/ascii_case.h"
#include "platform/single_lock.h"
#include "spam/spam_blocker.h"
#include "spam/learning/spam_feature_extractor.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

constexpr int32_t kCategoryWrittenMinimumCount = 5;
// A category learns a message's text as far as the check reads it for most
// mail, not just its opening lines.
constexpr int32_t kCategoryTrainingTextLimit = 65536;

// The document correction of the descent: documents above 500 lower a
// child's value, fewer raise it, counted up to 1000.
constexpr int32_t kDescentDocumentsMid = 500;
constexpr int32_t kDescentDocumentsCap = 1000;
constexpr double kDescentDocumentStep = 0.00005;

std::string_view ViewOf(const CStr& text)
{
    return text.data ? std::string_view(text.data, static_cast<size_t>(text.length)) : std::string_view();
}

}  // namespace

CSpamCategory::CSpamCategory(CSpamBlocker* owner, const char* agentPath) : CSpamAgent(agentPath), blocker(owner)
{
    // Set in the body because the base constructor has already filled in its defaults; a later
    // SetDefaults would undo them.
    wordLengthMin = kCategoryWordLengthMin;
    wordLengthMax = kCategoryWordLengthMax;
}

CSpamCategory::CSpamCategory(CSpamBlocker* owner, const char* agentPath, const char* agentUid, const char* agentName,
                             const char* folder)
    : CSpamAgent(agentPath, agentUid, agentName, folder), blocker(owner)
{
    wordLengthMin = kCategoryWordLengthMin;
    wordLengthMax = kCategoryWordLengthMax;
    writtenMinimumCount = kCategoryWrittenMinimumCount;
    trainingTextLimit = kCategoryTrainingTextLimit;
}

CSpamCategory::~CSpamCategory() = default;

void CSpamCategory::AddChild(std::unique_ptr<CSpamCategory> child)
{
    if (child)
        children.push_back(std::move(child));
}

// Searches descendants only, never returning this node itself. A branch is entered only if the
// wanted text starts with its name, ignoring case, and that holds for a uid too.
CSpamCategory* CSpamCategory::FindCategory(const char* wanted)
{
    if (!wanted || !AsciiStartsWithNoCase(std::string_view(wanted), ViewOf(name)))
        return nullptr;
    for (const std::unique_ptr<CSpamCategory>& child : children) {
        if (AsciiEqualNoCase(ViewOf(child->name), wanted) || AsciiEqualNoCase(ViewOf(child->uid), wanted))
            return child.get();
        if (CSpamCategory* found = child->FindCategory(wanted))
            return found;
    }
    return nullptr;
}

int CSpamCategory::RebuildTree(CSyncObject* lock, bool force, std::span<CSpamAgent* const> others, CThread* thread)
{
    Rebuild(force, others, thread);
    {
        // The lock covers only the file write, so the rebuild before it runs without holding it.
        CSingleLock guard(lock, 1);
        WriteAgent(false);
    }
    // A lone child has no sibling to be weighed against, so it is not rebuilt.
    if (children.size() < 2)
        return 1;
    std::vector<CSpamAgent*> siblings;
    for (const std::unique_ptr<CSpamCategory>& child : children) {
        siblings.clear();
        for (const std::unique_ptr<CSpamCategory>& other : children)
            if (other != child)
                siblings.push_back(other.get());
        child->RebuildTree(lock, force, siblings, nullptr);
    }
    return 1;
}

// With 300 documents the factor is 1.01, with 1000 or more 0.975. A score of 0.91 from 1000
// documents becomes 0.887 and misses a threshold of 90.
double CSpamCategory::DescentValue(int32_t n, CWordTable& table)
{
    const int32_t counted = std::min(documents, kDescentDocumentsCap);
    return Classify(nullptr, nullptr, n, table) * (1.0 + (kDescentDocumentsMid - counted) * kDescentDocumentStep);
}

// The threshold and the result are percentages. Below the threshold both outputs stay untouched,
// so outName must come in empty.
float CSpamCategory::ClassifyTree(CSpamAgent* agentA, CSpamAgent* agentB, int32_t n, CWordTable& table,
                                  float threshold, CStr& outName, int32_t& outAction)
{
    if (!weights) {
        if (!noWeightsLogged)
            LogTo(log, kLogWarning, kLogGeneral, "Pattern matcher %s has no weights: it gives no verdict",
                  path.data ? path.data : "");
        noWeightsLogged = true;
        return 0.0f;
    }
    // Count text not yet parsed also qualifies; an agent with neither form is passed as null.
    const auto counted = [](CSpamAgent* agent) { return agent && (agent->wordCounts || agent->wordCountText); };
    const float score =
        static_cast<float>(Classify(counted(agentA) ? agentA : nullptr, counted(agentB) ? agentB : nullptr, n, table) *
                           100.0);
    if (score < threshold)
        return score;
    CSpamCategory* best = nullptr;
    double bestValue = 0.0;
    for (const std::unique_ptr<CSpamCategory>& child : children) {
        if (!child->weights || child->action <= 0)
            continue;
        const double value = child->DescentValue(n, table);
        // On equal values the earlier child stays.
        if (!best || value > bestValue) {
            best = child.get();
            bestValue = value;
        }
    }
    if (best && threshold < bestValue * 100.0 && ViewOf(best->name).find("/Other") == std::string_view::npos) {
        best->ClassifyTree(nullptr, nullptr, n, table, threshold, outName, outAction);
        // The deepest call returns first, so its child's name is kept and outer levels leave it
        // alone.
        if (outName.length == 0)
            outName.Set(best->name.length, best->name.data);
    } else {
        outAction = action;
    }
    return score;
}

void CSpamCategory::AddEmail(CEmail& email, CWordTable* table, CWordTable* second)
{
    // Extract takes the two tables in the reverse of this method's order.
    CSpamFeatureExtractor(blocker ? &blocker->GetCheckParts() : nullptr)
        .Extract(email, trainingTextLimit, second, table);
}
