// Ranking a text against the language fingerprints.
#include "mailcore/rules/fingerprint_ranker.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <sstream>
#include <string>

#include <fingerprint.h>

CFingerprintRanker::CFingerprintRanker(int32_t thresholdPercent, int32_t maxCandidates)
    : thresholdPercent_(thresholdPercent), maxCandidates_(maxCandidates)
{
}

CFingerprintRanker::~CFingerprintRanker()
{
    Clear();
}

void CFingerprintRanker::Clear()
{
    // Category has no destructor that frees its fingerprint, so each one must be released before
    // the vector is cleared.
    for (Category& category : categories_)
        fp_Done(category.fingerprint);
    categories_.clear();
}

bool CFingerprintRanker::Load(const char* configPath)
{
    Clear();
    std::ifstream config(configPath ? configPath : "");
    if (!config)
        return false;
    std::string folder(configPath);
    size_t slash = folder.find_last_of('/');
    // The slash is kept, so a file name can be appended directly. A path without a slash gives an
    // empty folder, and relative names are then used as they stand.
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);

    std::string line;
    while (std::getline(config, line)) {
        // Without a "#" find gives npos, and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::string file, name;
        if (!(fields >> file))
            continue;
        // A line with a file alone uses it as the category name too, taken as written, before the
        // folder is put in front.
        if (!(fields >> name))
            name = file;
        if (file.front() != '/')
            file = folder + file;
        Category category;
        category.fingerprint = fp_Init(name.c_str());
        if (!category.fingerprint) {
            Clear();
            return false;
        }
        fp_SetProperty(category.fingerprint, TCPROP_UTF8AWARE, TC_TRUE);
        category.name = name;
        // Stored before the fingerprint is read, so that Clear also frees this one if reading
        // fails.
        categories_.push_back(std::move(category));
        if (fp_Read(categories_.back().fingerprint, file.c_str(), kMaxNgrams) == 0) {
            Clear();
            return false;
        }
    }
    return !categories_.empty();
}

bool CFingerprintRanker::Rank(const char* text, int32_t length, CStr& out) const
{
    out.Set(0, nullptr);
    if (categories_.empty() || !text)
        return false;
    if (length < kMinimumTextSize) {
        out.AppendSz("SHORT");
        return true;
    }
    void* unknown = fp_Init(nullptr);
    if (!unknown)
        return false;
    fp_SetProperty(unknown, TCPROP_UTF8AWARE, TC_TRUE);
    fp_SetProperty(unknown, TCPROP_MINIMUM_DOCUMENT_SIZE, kMinimumTextSize);
    if (fp_Create(unknown, text, static_cast<uint4>(length), kMaxNgrams) == 0) {
        fp_Done(unknown);
        out.AppendSz("SHORT");
        return true;
    }

    // A comparison stops once its distance passes the cut-off, which falls
    // as better candidates turn up.
    std::vector<std::pair<int32_t, size_t>> scores;
    scores.reserve(categories_.size());
    // Starting at the largest int lets the first comparison run without an effective limit.
    int64_t best = INT_MAX;
    int64_t cutoff = INT_MAX;
    for (size_t i = 0; i < categories_.size(); ++i) {
        int32_t score = fp_Compare(categories_[i].fingerprint, unknown, static_cast<int>(cutoff));
        scores.emplace_back(score, i);
        if (score < best) {
            best = score;
            // With a threshold of 2 percent, a best distance of 1000 gives a cut-off of 1020. The
            // product is formed in 64 bits, as it can pass the int range, and is capped to fit the
            // int handed to fp_Compare.
            cutoff = std::min<int64_t>(INT_MAX, best * (100 + thresholdPercent_) / 100);
        }
    }
    fp_Done(unknown);

    std::vector<std::pair<int32_t, size_t>> candidates;
    // Filtered only now, against the final cut-off: a distance of 1100 compared early, under a
    // looser limit, drops out once a later best of 1000 lowers it to 1020.
    for (const auto& entry : scores)
        if (entry.first <= cutoff)
            candidates.push_back(entry);
    if (static_cast<int32_t>(candidates.size()) > maxCandidates_) {
        out.AppendSz("UNKNOWN");
        return true;
    }
    // The stable sort keeps categories of equal distance in the order of the configuration file.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& entry : candidates) {
        out.AppendChar('[');
        out.AppendSz(categories_[entry.second].name.c_str());
        out.AppendChar(']');
    }
    return true;
}
