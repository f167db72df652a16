/*
 * Counts the two shape data files into agent files and then rebuilds the spam agent against the
 * non-spam one. Each file goes through a word table into an agent, which is written to disk along
 * with a readable copy of its text. The rebuild takes its input from those agent files and not
 * from memory, so both counts have to be finished before it starts.
 */
#include "spam/learning/spam_shape_text.h"

#include "foundation/files/file_data.h"
#include "foundation/files/file_info.h"
#include "message/word_table.h"
#include "spam/learning/shape_records.h"
#include "spam/learning/spam_agent.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr int32_t kShapeCountBuckets = 4096;
constexpr int32_t kShapeMinimumCount = 2;  // rarer shape words are left out of the file
constexpr int32_t kShapeMinimumDocuments = 50;

const char* const kShapeFiles[] = {"nonspamshapetext.dat", "spamshapetext.dat"};

// Counts one data file into an agent file beside it; false when it is
// missing, broken or not written.
bool CountShapeFile(const char* file)
{
    std::unique_ptr<CStr> data(RegularFileExists(file) ? ReadFileData(file, nullptr, nullptr) : nullptr);
    if (!data) {
        std::fprintf(stderr, "%s: cannot be read\n", file);
        return false;
    }
    CWordTable counts(kShapeCountBuckets);
    int32_t documents = 0;
    const int result = ReadShapeRecords(
        std::string_view(data->data ? data->data : "", static_cast<size_t>(data->length)), counts, documents);
    // The records counted before the break still go into the agent file; the return value tells
    // the caller that the input was incomplete.
    if (result != kShapeRecordsRead)
        std::fprintf(stderr, "%s: a broken record after %d records; the rest is not read\n", file, documents);
    const std::string agentPath = std::string(file) + ".twml";
    CSpamAgent agent(agentPath.c_str());
    agent.documents = documents;
    agent.writtenMinimumCount = kShapeMinimumCount;
    agent.wordCounts = std::make_unique<CWordTable>(kShapeCountBuckets);
    agent.wordCounts->AddTable(counts);
    CStr text;
    agent.BuildAgentText(text);
    // A null data pointer is replaced by "", because std::string may not be constructed from null.
    std::string plain(text.data ? text.data : "", static_cast<size_t>(text.length));
    for (char& c : plain)
        if (c == ';')
            c = '\n';
    std::ofstream(agentPath + ".txt", std::ios::binary) << plain;
    if (!agent.WriteAgent(true)) {
        std::fprintf(stderr, "%s: cannot be written\n", agentPath.c_str());
        return false;
    }
    return result == kShapeRecordsRead;
}

}  // namespace

int RunSpamShapeTextTool()
{
    bool whole = true;
    // The call stands to the left of && so that a failure with the first file does not skip the
    // second.
    for (const char* file : kShapeFiles)
        whole = CountShapeFile(file) && whole;
    // Both paths have to name what CountShapeFile wrote: a kShapeFiles name with ".twml" appended.
    CSpamAgent spam("./spamshapetext.dat.twml", nullptr, "SPAMShape", "./");
    CSpamAgent nonSpam("./nonspamshapetext.dat.twml", nullptr, "NonSPAMShape", nullptr);
    spam.ReadAgent(true, true);
    nonSpam.ReadAgent(true, true);
    spam.minimumDocuments = kShapeMinimumDocuments;
    spam.rebuildMinimum = 2;
    CSpamAgent* const others[] = {&nonSpam};
    spam.Rebuild(true, others, nullptr);
    if (!spam.WriteAgent(true)) {
        std::fprintf(stderr, "spamshapetext.dat.twml: cannot be written\n");
        whole = false;
    }
    return whole ? 0 : 1;
}
