// Plain patterns looked for in one pass.
#include "foundation/text/pattern_automaton.h"

#include "foundation/text/ascii_case.h"
#include "foundation/foundation_result.h"

#include <algorithm>

void CPatternAutomaton::Add(std::string_view pattern)
{
    if (pattern.empty())
        return;
    std::string folded(pattern);
    for (char& c : folded)
        c = AsciiToLower(c);
    longest_ = std::max(longest_, static_cast<int32_t>(folded.size()));
    patterns_.push_back(std::move(folded));
}

void CPatternAutomaton::Build()
{
    classOf_.fill(0);
    classCount_ = 1;
    for (const std::string& pattern : patterns_)
        for (char c : pattern) {
            auto byte = static_cast<unsigned char>(c);
            if (classOf_[byte] == 0)
                classOf_[byte] = static_cast<uint16_t>(classCount_++);
        }
    // Upper-case letters share the class of their small letter.
    for (int byte = 'A'; byte <= 'Z'; ++byte)
        classOf_[byte] = classOf_[byte - 'A' + 'a'];

    // The trie; -1 marks a missing edge until the table is completed below.
    next_.assign(classCount_, -1);
    match_.assign(1, -1);
    std::vector<std::vector<int32_t>> ends(1);
    for (size_t index = 0; index < patterns_.size(); ++index) {
        int32_t state = 0;
        for (char c : patterns_[index]) {
            size_t slot = static_cast<size_t>(state) * classCount_ + classOf_[static_cast<unsigned char>(c)];
            if (next_[slot] < 0) {
                next_[slot] = static_cast<int32_t>(match_.size());
                match_.push_back(-1);
                ends.emplace_back();
                next_.resize(next_.size() + classCount_, -1);
            }
            state = next_[slot];
        }
        if (match_[state] < 0)
            match_[state] = static_cast<int32_t>(index);
        ends[state].push_back(static_cast<int32_t>(index));
    }

    // Breadth first: each missing edge takes the edge of the state's longest
    // proper suffix that is a trie state, and each state inherits the match
    // of that suffix.
    std::vector<int32_t> suffix(match_.size(), 0);
    std::vector<int32_t> queue;
    queue.reserve(match_.size());
    for (int32_t cls = 0; cls < classCount_; ++cls) {
        int32_t& target = next_[cls];
        if (target < 0) {
            target = 0;
        } else {
            suffix[target] = 0;
            queue.push_back(target);
        }
    }
    for (size_t head = 0; head < queue.size(); ++head) {
        int32_t state = queue[head];
        int32_t inherited = match_[suffix[state]];
        if (inherited >= 0 && (match_[state] < 0 || inherited < match_[state]))
            match_[state] = inherited;
        // The suffix is nearer the root, so its list is complete already.
        if (suffix[state] != 0)
            ends[state].insert(ends[state].end(), ends[suffix[state]].begin(), ends[suffix[state]].end());
        for (int32_t cls = 0; cls < classCount_; ++cls) {
            size_t slot = static_cast<size_t>(state) * classCount_ + cls;
            int32_t fallback = next_[static_cast<size_t>(suffix[state]) * classCount_ + cls];
            if (next_[slot] < 0) {
                next_[slot] = fallback;
            } else {
                suffix[next_[slot]] = fallback;
                queue.push_back(next_[slot]);
            }
        }
    }
    Renumber(ends);
}

void CPatternAutomaton::Renumber(const std::vector<std::vector<int32_t>>& ends)
{
    // States that end a pattern go last, so that one comparison tells them;
    // the root stays first. Table entries become row offsets.
    const int32_t states = static_cast<int32_t>(match_.size());
    std::vector<int32_t> order;
    order.reserve(states);
    for (int32_t pass = 0; pass < 2; ++pass)
        for (int32_t state = 0; state < states; ++state)
            if ((match_[state] >= 0) == (pass == 1))
                order.push_back(state);
    std::vector<int32_t> newIndex(states);
    for (int32_t i = 0; i < states; ++i)
        newIndex[order[i]] = i;
    std::vector<int32_t> next(next_.size());
    std::vector<int32_t> match(states);
    firstMatchOffset_ = states * classCount_;
    for (int32_t i = 0; i < states; ++i) {
        int32_t old = order[i];
        match[i] = match_[old];
        if (match[i] >= 0 && i * classCount_ < firstMatchOffset_)
            firstMatchOffset_ = i * classCount_;
        for (int32_t cls = 0; cls < classCount_; ++cls)
            next[static_cast<size_t>(i) * classCount_ + cls] = newIndex[next_[static_cast<size_t>(old) * classCount_ + cls]] * classCount_;
    }
    next_.swap(next);
    match_.swap(match);
    outputStart_.assign(1, 0);
    outputs_.clear();
    for (int32_t i = 0; i < states; ++i) {
        const std::vector<int32_t>& list = ends[order[i]];
        outputs_.insert(outputs_.end(), list.begin(), list.end());
        outputStart_.push_back(static_cast<int32_t>(outputs_.size()));
    }
}

int32_t CPatternAutomaton::Find(const char* text, int32_t length) const
{
    if (!text || next_.empty())
        return kFoundationNotFound;
    const int32_t* next = next_.data();
    const uint16_t* classOf = classOf_.data();
    const int32_t firstMatch = firstMatchOffset_;
    int32_t offset = 0;
    for (int32_t i = 0; i < length; ++i) {
        offset = next[offset + classOf[static_cast<unsigned char>(text[i])]];
        if (offset >= firstMatch)
            return match_[offset / classCount_];
    }
    return kFoundationNotFound;
}

int32_t CPatternAutomaton::FindAll(const char* text, int32_t length, std::vector<uint8_t>& found) const
{
    return Walk(text, length, found, static_cast<int32_t>(patterns_.size()));
}

bool CPatternAutomaton::Occurs(const char* text, int32_t length) const
{
    std::vector<uint8_t> found;
    return Walk(text, length, found, 1) > 0;
}

int32_t CPatternAutomaton::Walk(const char* text, int32_t length, std::vector<uint8_t>& found,
                                int32_t enough) const
{
    found.assign(patterns_.size(), 0);
    if (!text || next_.empty() || length <= 0)
        return 0;
    const int32_t* next = next_.data();
    const uint16_t* classOf = classOf_.data();
    const int32_t firstMatch = firstMatchOffset_;
    // A state's patterns are counted the first time it is reached.
    std::vector<uint8_t> reached(match_.size(), 0);
    int32_t count = 0;
    auto reach = [&](int32_t offset) {
        const int32_t state = offset / classCount_;
        if (reached[state])
            return;
        reached[state] = 1;
        for (int32_t k = outputStart_[state]; k < outputStart_[state + 1]; ++k) {
            uint8_t& flag = found[outputs_[k]];
            if (!flag) {
                flag = 1;
                ++count;
            }
        }
    };
    // The text is cut into lanes walked side by side, each from the root:
    // the walks do not wait on each other's table reads. A lane runs on
    // over the next one's first longest - 1 bytes, so that an occurrence
    // that begins in it is seen whole.
    constexpr int32_t kLanes = 4;
    constexpr int32_t kLaneFrom = 4096;  // shorter texts are walked in one lane
    const int32_t lanes = length >= kLaneFrom ? kLanes : 1;
    const int32_t share = (length + lanes - 1) / lanes;
    const unsigned char* at[kLanes];
    const unsigned char* end[kLanes];
    int32_t offset[kLanes] = {};
    for (int32_t lane = 0; lane < lanes; ++lane) {
        const int64_t from = static_cast<int64_t>(share) * lane;
        const int64_t to = std::min<int64_t>(length, from + share + longest_ - 1);
        at[lane] = reinterpret_cast<const unsigned char*>(text) + from;
        end[lane] = reinterpret_cast<const unsigned char*>(text) + to;
    }
    if (lanes == kLanes) {
        // Side by side while every lane has bytes left (the last lane is
        // the shortest).
        const int32_t steps = static_cast<int32_t>(end[kLanes - 1] - at[kLanes - 1]);
        for (int32_t i = 0; i < steps && count < enough; ++i) {
            offset[0] = next[offset[0] + classOf[at[0][i]]];
            offset[1] = next[offset[1] + classOf[at[1][i]]];
            offset[2] = next[offset[2] + classOf[at[2][i]]];
            offset[3] = next[offset[3] + classOf[at[3][i]]];
            if ((offset[0] >= firstMatch) | (offset[1] >= firstMatch) | (offset[2] >= firstMatch) |
                (offset[3] >= firstMatch)) {
                for (int32_t lane = 0; lane < kLanes; ++lane)
                    if (offset[lane] >= firstMatch)
                        reach(offset[lane]);
            }
        }
        for (int32_t lane = 0; lane < kLanes; ++lane)
            at[lane] += steps;
    }
    for (int32_t lane = 0; lane < lanes; ++lane) {
        for (const unsigned char* p = at[lane]; p < end[lane] && count < enough; ++p) {
            offset[lane] = next[offset[lane] + classOf[*p]];
            if (offset[lane] >= firstMatch)
                reach(offset[lane]);
        }
    }
    return count;
}
