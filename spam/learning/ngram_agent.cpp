// The word-count agent of an n-gram matcher.
#include "spam/learning/ngram_agent.h"

#include "foundation/files/file_data.h"
#include "foundation/files/file_info.h"
#include "foundation/text/binstr.h"
#include "message/word_table.h"
#include "spam/learning/ngram_training_list.h"

#include <memory>
#include <string>

CNGramAgent::CNGramAgent(int32_t gramLength, int32_t rebuildMinimum, const char* path, const char* uid,
                         const char* name, const char* trainingFolder)
    : CSpamAgent(path, uid, name, trainingFolder), gramLength(gramLength)
{
    this->rebuildMinimum = rebuildMinimum;
}

void CNGramAgent::TrainFromList(const char* listPath, bool force)
{
    // The training folder only decides whether training may run; the examples themselves come from
    // the file at listPath.
    if (!force && (wordCountText || wordCounts || !trainingFolder.data || !IsDirectory(trainingFolder.data)))
        return;
    wordCountText.reset();
    wordCounts = std::make_unique<CWordTable>(kGramTableBuckets);
    wordCounts->minLength = wordLengthMin;
    wordCounts->maxLength = wordLengthMax;
    documents = 0;
    // A list that cannot be read becomes an empty view, so the agent ends with an empty table and
    // 0 documents, yet still counts as changed.
    const std::unique_ptr<CStr> list(ReadFileData(listPath, nullptr, nullptr));
    for (const std::string& entry : NGramTrainingEntries(list ? list->View() : std::string_view())) {
        AddGrams(entry.c_str(), *wordCounts);
        ++documents;
    }
    changed = 1;
}

float CNGramAgent::ClassifyText(const char* text, CSpamAgent& nonSpam)
{
    // The text's grams go into a table of their own, so scoring a string leaves the trained counts
    // as they were.
    CWordTable grams(kGramTableBuckets);
    AddGrams(text, grams);
    return static_cast<float>(Classify(&nonSpam, nullptr, kScoredGrams, grams));
}
