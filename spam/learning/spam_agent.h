// The word-count agent: one statistical classifier of the spam blocker that
// counts the words of a folder of training documents, turns them into
// per-word weights against other agents, keeps both in its agent file and
// scores a word table between 0 and 1.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

class CEmail;
class CLog;
class CStoredDocument;
class CThread;
class CWordSet;
class CWordTable;

// The names of the per-folder word-count caches, beside the documents.
inline constexpr const char* kAgentMessageCacheName = "wordcounttext.dat";
inline constexpr const char* kAgentTextCacheName = "wordcount.dat";

// The score of a word table from which no token entered the selection,
// before the factor: neutral.
inline constexpr double kAgentNeutralScore = 0.5;

// Training tokenises a document only up to this many bytes: a text
// document's first bytes; a larger e-mail is counted but not tokenised.
inline constexpr int32_t kAgentTrainingDocumentLimit = 4 * 1024 * 1024;

class CSpamAgent {
public:
    std::unique_ptr<CWordTable> messageCache;  // words of the e-mails of the folder in training
    std::unique_ptr<CWordTable> textCache;     // words of its text documents
    CStr uid;
    CStr name;
    CStr path;            // the agent file
    CStr trainingFolder;  // root folder of the training documents
    CStr testFolder;
    int32_t documents = 0;
    std::unique_ptr<CWordTable> weights;     // word -> weight 0-1000
    std::unique_ptr<CStr> wordCountText;     // "<wordcounts>" as read, parsed on first use
    std::unique_ptr<CWordTable> wordCounts;  // word -> occurrences in training
    int32_t writtenMinimumCount = 2;         // rarer words are left out of the file
    int64_t lastFileTime = 0;                // of the last read or write of the agent file
    int32_t action = 0;                      // a category's action code
    int changed = 0;
    int32_t minimumDocuments = 300;  // fewer documents: every table scores 0
    int32_t rebuildMinimum = 2;      // combined count a word needs to get a weight
    int32_t neutralLow = 450;        // weights in [low, high] are not kept
    int32_t neutralHigh = 550;
    int32_t wordLengthMin = 2;       // given to every word-count table the agent makes
    int32_t wordLengthMax = 15;
    float factor = 1.164286f;        // multiplier of the final score
    // Longest text that a category's training analysis tokenises.
    int32_t trainingTextLimit = 65536;
    int32_t trainingDocumentLimit = kAgentTrainingDocumentLimit;
    std::vector<int32_t> selection;  // the most interesting scores of the last Classify
    int64_t since = 0;               // documents not after this time are skipped in training
    const CWordSet* stopSet = nullptr;      // the common-word stop set
    const CWordSet* nameStopSet = nullptr;  // a second stop set, or none
    CLog* log = nullptr;  // where files written, refused or passed over are reported; none: quiet

    // Copies the texts and sets the defaults (SetDefaults).
    explicit CSpamAgent(const char* path);
    CSpamAgent(const char* path, const char* uid, const char* name, const char* trainingFolder);
    CSpamAgent(const CSpamAgent&) = delete;
    CSpamAgent& operator=(const CSpamAgent&) = delete;
    virtual ~CSpamAgent();

    // The defaults of every field above (the stop set: AgentStopWords()).
    void SetDefaults();

    // Reads the agent file when it exists and changed on disk since the last
    // read or write. A file that does not decrypt, decompress or parse is
    // refused and logged and the agent keeps what it had. 1 when weights or
    // counts were taken, else 0.
    int ReadAgent(bool readCounts, bool readWeights);
    // Writes the agent file (through a temporary file renamed into place)
    // when something changed or force is set and there are counts or
    // weights, and logs that it did or could not. 1 when written, 0 when
    // nothing was to write or it failed.
    int WriteAgent(bool force);
    // The XML text of the agent file, before compression.
    void BuildAgentText(CStr& out);

    // Counts the training folder from scratch: its subfolders deepest first,
    // then itself. Without force nothing happens when counts exist or the
    // folder cannot be read. The document count.
    int32_t Train(bool force);
    // Trains one folder with its two caches (only documents made after the
    // message cache was last written are tokenised; a word counts once for
    // each document that holds it), writes the caches back
    // and merges them into targetA and targetB. With deleteAfter each
    // document is removed from the folder; with a thread, a stop request
    // ends the walk and waitMs pauses between documents.
    void TrainFolder(const char* folder, CWordTable* targetA, CWordTable* targetB, bool deleteAfter,
                     int32_t waitMs, CThread* thread);
    // Adds the documents of a store folder to the word counts, deletes them
    // and drops the weights. Nothing for a null or empty folder.
    void TrainFromStore(const char* folder, int32_t waitMs, CThread* thread);

    // Parses pending word-count text into the word counts, leaving out
    // counts inside [low, high] (-1, -1 keeps all). 1 when counts exist.
    int EnsureWordCounts(int32_t low, int32_t high);
    // Leaves in the word counts only what the agent file keeps of them: the
    // words counted at least the written minimum, taken back from their text
    // form as a read of the file takes them. An agent just trained then
    // scores as the same agent read from its file at a later start. Nothing
    // without word counts.
    void KeepWrittenCounts();
    // The word's training count; kSpamNotFound when absent or without word
    // counts.
    int32_t FindWordCount(const char* word);

    // Rebuilds the weights against the other agents (kept without force
    // when they exist). A thread's stop request ends the rebuild early. 1.
    virtual int Rebuild(bool force, std::span<CSpamAgent* const> others, CThread* thread);
    // The score 0.0-1.0 of the word table: the n most interesting token
    // scores combined. agentA and agentB (either may be null) tell words
    // the other side knows. 0 below the minimum documents.
    double Classify(CSpamAgent* agentA, CSpamAgent* agentB, int32_t n, CWordTable& table);

    // Tokenises length bytes of text into table with the agent's separators
    // and stop sets, each token counted once.
    virtual void AddText(const char* text, int32_t length, CWordTable& table);
    // The words of an e-mail's headers and text into table and second.
    virtual void AddEmail(CEmail& email, CWordTable* table, CWordTable* second);

    // Memory held, in bytes (an estimate).
    int32_t GetMemorySize() const;

private:
    // Replaces the agent's fields by those of a parsed agent text; 1 when
    // weights or counts were taken, else 0; kSpamFailed when the text does
    // not parse as an agent.
    int TakeAgentText(CStr& text, bool readCounts, bool readWeights);
    // The document of one file of a training folder: a message file, a text
    // (".txt"), or a plain message of any other name (".eml", none, a
    // maildir's) whose first line is a header field or an mbox "From "
    // line. Null for any other file, logged with the reason.
    std::unique_ptr<CStoredDocument> OpenTrainingDocument(const std::filesystem::path& file);
    // Trains folder's subfolders (deepest first), then folder itself.
    void TrainTree(const char* folder, CThread* thread);
    // Enters one token score into the selection of at most n scores.
    void EnterScore(int32_t score, int32_t n);
};
