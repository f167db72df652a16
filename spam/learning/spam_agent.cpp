/*
 * Learns how often words occur in training mail, turns the counts into weights from 0 to 1000, and
 * scores a message's words by them. Training fills the word counts, Rebuild compares them with
 * other agents' counts to make weights, and Classify picks the most telling words and combines
 * them. An agent file stores both; it is XML, compressed and then encrypted, and is read in the
 * reverse order. Counts read from a file stay text until EnsureWordCounts parses them, so code
 * that uses the count table must call that first. The changed flag links learning to writing:
 * WriteAgent without force skips an unchanged agent.
 */
#include "spam/learning/spam_agent.h"

#include "core/crypto/encrypted_file.h"
#include "core/crypto/xor_cipher.h"
#include "core/logs/log.h"
#include "core/logs/log_to.h"
#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "foundation/codecs/compressed_str.h"
#include "foundation/files/atomic_file.h"
#include "foundation/files/file_data.h"
#include "foundation/files/file_info.h"
#include "foundation/files/file_stream.h"
#include "foundation/files/plain_text_document.h"
#include "foundation/text/markup_escape.h"
#include "foundation/text/utf8_sequence.h"
#include "foundation/text/wide_str.h"
#include "foundation/text/word_set.h"
#include "message/email.h"
#include "message/message_file_header.h"
#include "message/store_email.h"
#include "message/word_table.h"
#include "platform/thread.h"
#include "spam/learning/agent_stop_words.h"
#include "spam/spam_result.h"
#include "storage/storage_result.h"
#include "storage/stored_document_factory.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace {

// Separators of an agent's text tokenising: the ASCII ones, and the
// Windows-1252 bytes (euro, ellipsis, right quote, en dash, no-break space,
// pound, not).
constexpr const char kAgentAsciiSeparators[] = " \r\n\t.?!\"'`$;:,(){}[]<>%^*+=@~#/|\\";
constexpr const char kAgentCodePageSeparators[] = "\x80\x85\x92\x96\xA0\xA3\xAC";

// Joined once, at the first call; the text returned stays valid, so AddText can pass its
// characters on.
const std::string& AgentSeparators()
{
    static const std::string separators = std::string(kAgentAsciiSeparators) + kAgentCodePageSeparators;
    return separators;
}

constexpr int32_t kAgentCountBuckets = 10000;
constexpr int32_t kAgentReadWeightBuckets = 6000;
constexpr mode_t kAgentFileMode = 0644;
// The bytes of a training file read to tell what it holds.
constexpr int32_t kTrainingHeadBytes = 1024;

// Copies a NUL-terminated text into a string; a null text leaves it as it was.
void AssignText(CStr& target, const char* text)
{
    if (text)
        target.Set(static_cast<int32_t>(std::strlen(text)), text);
}

// How far a score lies from neutral, whichever way it points: 990 gives 490, 100 gives 400 and 400
// gives 100. EnterScore ranks words by it.
int32_t ScoreDistance(int32_t score)
{
    return std::abs(score - 500);
}

void AppendXmlEscaped(CStr& out, const CStr& text)
{
    if (text.data)
        AppendEscaped(out, text.length, text.data, kEscapeXml);
}

// Escapes the value of a "dir" attribute written raw by older writers: the
// bytes between open and the first close after it.
bool EscapeRawAttribute(std::string& text, const char* open, const char* close)
{
    size_t start = text.find(open);
    if (start == std::string::npos)
        return false;
    start += std::strlen(open);
    // The closing mark is long, taking in the start of the next element, so that a quote inside a
    // folder name does not end the value early.
    size_t end = text.find(close, start);
    if (end == std::string::npos)
        return false;
    CStr escaped;
    AppendEscaped(escaped, static_cast<int32_t>(end - start), text.data() + start, kEscapeXml);
    text.replace(start, end - start, escaped.data ? escaped.data : "", static_cast<size_t>(escaped.length));
    return true;
}

int32_t ParseAgentXml(CXMLDocument& document, const CStr& text)
{
    document.encoding = kXMLEncodingLatin1;
    return document.Parse(text.length, text.data, nullptr);
}

bool ReadCache(const std::string& path, CWordTable& table)
{
    std::unique_ptr<CStr> text(ReadFileData(path.c_str(), nullptr, nullptr));
    if (!text || text->length <= 0)
        return false;
    // ParseText rebuilds the table; a cache merges into what it holds.
    CWordTable parsed(table.BucketCount());
    // The length limits are copied before parsing so that the temporary table works under the same
    // limits as the one it is merged into.
    parsed.minLength = table.minLength;
    parsed.maxLength = table.maxLength;
    parsed.ParseText(*text, 0, -1, -1);
    table.AddTable(parsed);
    return true;
}

void WriteCache(const std::string& path, CWordTable& table)
{
    CStr text;
    // Written without the minimum count an agent file uses: a word seen once must stay, as a later
    // document can bring it to two.
    table.WriteText(text, -1, 1);
    WriteFileAtomic(path, std::string_view(text.data ? text.data : "", static_cast<size_t>(text.length)),
                    kAgentFileMode);
}

// The Windows-1252 byte of a code point; kSpamNotFound when the code page
// lacks it.
int CodePageByte(uint32_t codePoint)
{
    // Outside 0x80 to 0x9F a Windows-1252 byte equals its code point. Within that stretch each
    // byte is converted and compared, so the euro sign, U+20AC, is found at 0x80.
    if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint < 0x100))
        return static_cast<int>(codePoint);
    for (int byte = 0x80; byte < 0xA0; ++byte) {
        char16_t wide[2] = {};
        const char single = static_cast<char>(byte);
        if (AnsiToWide(&single, 1, wide, 2) == 1 && wide[0] == codePoint)
            return byte;
    }
    return kSpamNotFound;
}

// Text in the code page the agent tokenises: UTF-8 text is converted when
// the code page holds all of its characters (converted set); text that is
// not UTF-8 is taken as Windows-1252 already. false for UTF-8 text that does
// not convert: it is tokenised as it is, so that no separator byte of the
// code page cuts one of its characters.
bool ToAgentCodePage(const char* text, int32_t length, std::string& converted)
{
    converted.clear();
    converted.reserve(static_cast<size_t>(length));
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    bool convertible = true;
    for (int32_t i = 0; i < length;) {
        if (p[i] < 0x80) {
            converted.push_back(static_cast<char>(p[i++]));
            continue;
        }
        uint32_t codePoint = 0;
        const int sequence = ReadUtf8Sequence(p + i, length - i, &codePoint);
        // One broken sequence settles it for the whole text: what was converted so far is thrown
        // away and the bytes are taken as they came. A lone 0xE9 before a space, an accented e in
        // Windows-1252, is such a case.
        if (sequence == 0) {
            converted.assign(text, static_cast<size_t>(length));
            return true;
        }
        const int byte = CodePageByte(codePoint);
        // The loop goes on after a character that does not convert, because a broken sequence
        // further along would still show that the text is not UTF-8 at all.
        if (byte < 0)
            convertible = false;
        else
            converted.push_back(static_cast<char>(byte));
        i += sequence;
    }
    // The half-converted text is replaced by the original, so the caller can tokenise this string
    // whichever result it gets.
    if (!convertible)
        converted.assign(text, static_cast<size_t>(length));
    return convertible;
}

std::unique_ptr<CWordTable> NewCountTable(int32_t minLength, int32_t maxLength)
{
    auto table = std::make_unique<CWordTable>(kAgentCountBuckets);
    table->minLength = minLength;
    table->maxLength = maxLength;
    return table;
}

// Adds 1 to target's count of each word of a document's table, however
// often the document holds it: a word's count is the number of training
// documents that hold it, as the weights read it (the share of documents).
void CountOncePerDocument(CWordTable& document, CWordTable& target)
{
    document.ForEachEntry([&](const CWordEntry& entry) {
        target.Increment(document.WordOf(entry), 1);
        return true;
    });
}

// The files of a training folder in name order, without its subfolders,
// the dot files that writers leave while they write, and the caches.
std::vector<std::filesystem::path> TrainingFiles(const char* folder)
{
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code entryError;
        const std::string name = it->path().filename().string();
        if (!it->is_regular_file(entryError) || name.empty() || name[0] == '.' || name == kAgentMessageCacheName ||
            name == kAgentTextCacheName)
            continue;
        files.push_back(it->path());
    }
    // Sorted because directory order is not fixed; documents are then taken in the same order each
    // time.
    std::sort(files.begin(), files.end());
    return files;
}

// Whether a file's first bytes open a plain message: a header field
// ("Name: value") or the "From " line that separates an mbox's messages.
bool OpensPlainMessage(const std::string& head)
{
    if (head.starts_with("From "))
        return true;
    // The colon must be on the first line with only visible ASCII before it. "Subject: hello"
    // passes; "Dear John: hello" fails at the space, and so does a text whose first colon comes
    // after a line break.
    const size_t colon = head.find(':');
    if (colon == 0 || colon == std::string_view::npos || colon >= head.find('\n'))
        return false;
    return std::all_of(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(colon),
                       [](char c) { return c > ' ' && c < 127; });
}

}  // namespace

CSpamAgent::CSpamAgent(const char* agentPath)
{
    SetDefaults();
    AssignText(path, agentPath);
}

CSpamAgent::CSpamAgent(const char* agentPath, const char* agentUid, const char* agentName, const char* folder)
{
    SetDefaults();
    AssignText(path, agentPath);
    AssignText(uid, agentUid);
    AssignText(name, agentName);
    AssignText(trainingFolder, folder);
}

CSpamAgent::~CSpamAgent() = default;

// Both constructors start from these values, and a category replaces several of them before it
// reads its file. With no documents and a minimum of 300, a new agent's Classify returns 0.0 until
// it has been read or trained.
void CSpamAgent::SetDefaults()
{
    documents = 0;
    writtenMinimumCount = 2;
    lastFileTime = 0;
    action = 0;
    changed = 0;
    minimumDocuments = 300;
    rebuildMinimum = 2;
    neutralLow = 450;
    neutralHigh = 550;
    wordLengthMin = 2;
    wordLengthMax = 15;
    factor = 1.164286f;
    trainingTextLimit = 65536;
    trainingDocumentLimit = kAgentTrainingDocumentLimit;
    since = 0;
    // Points to the shared stop words, which the agent does not own.
    stopSet = &AgentStopWords();
    nameStopSet = nullptr;
}

int CSpamAgent::ReadAgent(bool readCounts, bool readWeights)
{
    if (!path.data || path.length == 0)
        return 0;
    int64_t modified = GetFileModifiedTime(path.data);
    // Zero or less means there is no file to read. A time not after lastFileTime means the file
    // has not changed since this agent last read or wrote it, so repeated calls cost little.
    if (modified <= 0 || modified <= lastFileTime)
        return 0;
    CEncryptedFile file(path.data, new CXorCipher);
    std::unique_ptr<CStr> plain(file.Read());
    if (!plain) {
        LogTo(log, kLogError, kLogGeneral, "Agent file %s refused: it does not decrypt", path.data);
        return 0;
    }
    CCompressedStr text;
    text.Set(plain->length, plain->data);
    // Frees the decrypted copy before the text is expanded, so that the two are not held in memory
    // together.
    plain.reset();
    if (text.Decompress(0, nullptr) != 0) {
        LogTo(log, kLogError, kLogGeneral, "Agent file %s refused: it does not decompress", path.data);
        return 0;
    }
    int result = TakeAgentText(text, readCounts, readWeights);
    // A text that does not parse is refused before any field is set, and lastFileTime keeps its
    // value, so the agent stays as it was and the next call tries again.
    if (result < 0) {
        LogTo(log, kLogError, kLogGeneral, "Agent file %s refused: it does not parse", path.data);
        return 0;
    }
    return result;
}

int CSpamAgent::TakeAgentText(CStr& text, bool readCounts, bool readWeights)
{
    CXMLDocument document;
    if (ParseAgentXml(document, text) != kXMLParsed) {
        // Older writers put the folders in raw; escaped, such a file reads.
        std::string repaired(text.data ? text.data : "", static_cast<size_t>(text.length));
        // Both attributes are tried, since either folder may hold the character that broke the
        // parse. If neither is found there is nothing to repair and the file is refused.
        bool testFixed = EscapeRawAttribute(repaired, "<test dir=\"", "\"/><training dir=\"");
        bool trainingFixed = EscapeRawAttribute(repaired, "<training dir=\"", "\"><documents>");
        if (!testFixed && !trainingFixed)
            return kSpamFailed;
        CStr retry;
        retry.Set(static_cast<int32_t>(repaired.size()), repaired.data());
        if (ParseAgentXml(document, retry) != kXMLParsed)
            return kSpamFailed;
    }
    CXMLElement* root = document.root;
    if (!root || !root->name || std::strcmp(root->name, "twkml") != 0)
        return kSpamFailed;
    // An element that is missing leaves the agent's own value in place, which is how the name and
    // uid given by a loader survive.
    if (const char* text = root->GetChildText("name"))
        AssignText(name, text);
    if (const char* text = root->GetChildText("uid"))
        AssignText(uid, text);
    if (CXMLElement* test = root->FindChild("test")) {
        if (const char* dir = test->GetAttribute("dir"))
            AssignText(testFolder, dir);
    }
    int taken = 0;
    if (CXMLElement* training = root->FindChild("training")) {
        if (const char* dir = training->GetAttribute("dir"))
            AssignText(trainingFolder, dir);
        if (const char* count = training->GetChildText("documents"))
            documents = static_cast<int32_t>(std::strtol(count, nullptr, 10));
        const char* weightText = training->GetChildText("weights");
        if (readWeights && weightText) {
            auto table = std::make_unique<CWordTable>(kAgentReadWeightBuckets);
            CStr parsed;
            AssignText(parsed, weightText);
            // Parsed with the agent's neutral range, so the range must be set before the file is
            // read.
            table->ParseText(parsed, 0, neutralLow, neutralHigh);
            weights = std::move(table);
            taken = 1;
        }
        const char* countText = training->GetChildText("wordcounts");
        // Counts are taken when asked for, or when the agent has no weights and would otherwise
        // have nothing to work with. They are kept as text, since an agent that only uses weights
        // need not build the table.
        if ((readCounts || !weights) && countText) {
            wordCountText = std::make_unique<CStr>();
            AssignText(*wordCountText, countText);
            // Drops the old table so that counts exist in one form at a time, as text or parsed.
            wordCounts.reset();
            taken = 1;
        }
    }
    changed = 0;
    // Holds the time of the read, not the file's own time; ReadAgent compares the file with it at
    // the next call.
    lastFileTime = static_cast<int64_t>(std::time(nullptr));
    return taken;
}

void CSpamAgent::BuildAgentText(CStr& out)
{
    out.AppendSz("<twkml>\r\n<type>agent</type>\r\n<name>");
    AppendXmlEscaped(out, name);
    out.AppendSz("</name>\r\n<uid>");
    AppendXmlEscaped(out, uid);
    out.AppendSz("</uid>\r\n<test dir=\"");
    AppendXmlEscaped(out, testFolder);
    out.AppendSz("\"/><training dir=\"");
    AppendXmlEscaped(out, trainingFolder);
    out.AppendSz("\"><documents>");
    out.AppendInt(documents);
    out.AppendSz("</documents>\r\n");
    // Pending count text is parsed first so that the minimum count can be applied: with the
    // default of 2, words found in a single document stay out of the file.
    if (EnsureWordCounts(-1, -1)) {
        CStr counts;
        wordCounts->WriteText(counts, writtenMinimumCount, 1);
        out.AppendSz("<wordcounts>");
        AppendXmlEscaped(out, counts);
        out.AppendSz("\r\n</wordcounts>\r\n");
    }
    // Weights are written without a minimum. Without weights the element is left out, and a reader
    // then falls back to the counts.
    if (weights) {
        CStr table;
        weights->WriteText(table, -1, 1);
        out.AppendSz("<weights>");
        AppendXmlEscaped(out, table);
        out.AppendSz("\r\n</weights>\r\n");
    }
    out.AppendSz("</training>\r\n</twkml>\r\n");
}

int CSpamAgent::WriteAgent(bool force)
{
    if ((!changed && !force) || !path.data || path.length == 0)
        return 0;
    // Keeps an agent with neither counts nor weights from replacing a file that holds some.
    if (!wordCounts && !wordCountText && !weights)
        return 0;
    CCompressedStr text;
    BuildAgentText(text);
    lastFileTime = static_cast<int64_t>(std::time(nullptr));
    if (text.Compress(1, 0, 0, nullptr) != 0)
        return 0;
    CAtomicFile atomic;
    bool written = atomic.Begin(path.data, kAgentFileMode);
    if (written) {
        // The text goes to a temporary file that takes the real name only at the commit, so a
        // failed write leaves the old agent file as it was.
        CEncryptedFile file(atomic.TemporaryPath().c_str(), new CXorCipher);
        written = file.Write(&text, "wb") > 0 && atomic.Commit();
    }
    if (!written) {
        LogTo(log, kLogWarning, kLogGeneral, "Agent file %s could not be written", path.data);
        return 0;
    }
    // Cleared only once the file is in place. After a failure the flag stays set and the next call
    // tries again.
    changed = 0;
    LogTo(log, kLogMessage, kLogGeneral, "Agent file %s written: %d documents", path.data, documents);
    return 1;
}

int32_t CSpamAgent::Train(bool force)
{
    std::error_code error;
    bool readable = trainingFolder.data && std::filesystem::is_directory(trainingFolder.data, error);
    // Without force, counts in either form are enough and the folder is not read. A folder that is
    // missing keeps the present counts even with force.
    if (!force && (wordCountText || wordCounts || !readable))
        return documents;
    if (!readable)
        return documents;
    // The old text must go, or EnsureWordCounts would parse it later and replace the newly trained
    // table.
    wordCountText.reset();
    wordCounts = NewCountTable(wordLengthMin, wordLengthMax);
    TrainTree(trainingFolder.data, nullptr);
    changed = 1;
    return documents;
}

void CSpamAgent::TrainTree(const char* folder, CThread* thread)
{
    std::error_code error;
    std::vector<std::string> subfolders;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_directory(error))
            subfolders.push_back(it->path().string());
    }
    std::sort(subfolders.begin(), subfolders.end());
    // Subfolders are finished before this folder begins. TrainFolder clears and refills the same
    // two cache members, so its runs must follow one another and not nest.
    for (const std::string& subfolder : subfolders)
        TrainTree(subfolder.c_str(), thread);
    TrainFolder(folder, wordCounts.get(), wordCounts.get(), false, 0, thread);
}

// Each folder keeps two cache files of word counts, one for messages and one for plain texts. They
// are loaded first, files created after the message cache was written are added, and the caches
// are saved and merged into the targets. Files that are older are still opened, but only to be
// counted as documents.
void CSpamAgent::TrainFolder(const char* folder, CWordTable* targetA, CWordTable* targetB, bool deleteAfter,
                             int32_t waitMs, CThread* thread)
{
    if (!folder)
        return;
    // Each folder's caches hold that folder's counts only, so that a
    // parent's never count its subfolders' words a second time.
    if (!messageCache)
        messageCache = NewCountTable(wordLengthMin, wordLengthMax);
    if (!textCache)
        textCache = NewCountTable(wordLengthMin, wordLengthMax);
    messageCache->Clear();
    textCache->Clear();
    const std::string messageCachePath = std::string(folder) + "/" + kAgentMessageCacheName;
    const std::string textCachePath = std::string(folder) + "/" + kAgentTextCacheName;
    ReadCache(messageCachePath, *messageCache);
    ReadCache(textCachePath, *textCache);
    // Read before the caches are written at the end, since that write moves the time on.
    const int64_t cutTime = GetFileModifiedTime(messageCachePath.c_str());

    CWordTable scratch(kAgentCountBuckets);
    scratch.minLength = wordLengthMin;
    scratch.maxLength = wordLengthMax;
    for (const std::filesystem::path& file : TrainingFiles(folder)) {
        if (thread && thread->IsStopRequested())
            break;
        std::unique_ptr<CStoredDocument> document = OpenTrainingDocument(file);
        if (!document)
            continue;
        const int64_t modified = GetFileModifiedTime(file.c_str());
        if (modified <= since)
            continue;
        const bool fresh = GetPathCreatedTime(file.c_str()) > cutTime;
        if (auto* email = dynamic_cast<CEmail*>(document.get())) {
            // A message without a date it can be placed by is trained on.
            int64_t date = email->GetDate(false);
            if (date > 0 && date <= since)
                continue;
            // Raised for files the cache already covers as well, because the caches hold words and
            // not the number of documents. Rebuild divides by this number, so it has to match the
            // counts.
            ++documents;
            if (fresh && email->GetSize() <= trainingDocumentLimit) {
                // Both of the message's tables are one document.
                scratch.Clear();
                // Passing the same table twice lets a word found in both kinds of text count once
                // for the message.
                AddEmail(*email, &scratch, &scratch);
                CountOncePerDocument(scratch, *messageCache);
            }
        } else if (auto* text = dynamic_cast<CPlainTextDocument*>(document.get())) {
            ++documents;
            if (fresh && text->text && text->text->data) {
                scratch.Clear();
                // A long text is cut at the limit, whereas a message above it adds no words.
                AddText(text->text->data, std::min(text->text->length, trainingDocumentLimit), scratch);
                CountOncePerDocument(scratch, *textCache);
            }
        }
        // The document is let go before its file may be removed.
        document.reset();
        if (deleteAfter) {
            std::error_code removeError;
            std::filesystem::remove(file, removeError);
        }
        if (waitMs > 0 && thread)
            thread->Wait(waitMs);
    }
    WriteCache(messageCachePath, *messageCache);
    WriteCache(textCachePath, *textCache);
    // Adds to what the target holds, so one table can gather many folders and both caches.
    if (targetA)
        targetA->AddTable(*messageCache);
    if (targetB)
        targetB->AddTable(*textCache);
}

std::unique_ptr<CStoredDocument> CSpamAgent::OpenTrainingDocument(const std::filesystem::path& file)
{
    const std::string path = file.string();
    auto stream = std::make_unique<CFileStream>();
    if (stream->Open(path.c_str(), kOpenRead) != kStreamOk) {
        LogTo(log, kLogWarning, kLogGeneral, "Training file %s passed over: it cannot be opened", path.c_str());
        return nullptr;
    }
    int32_t available = 0;
    const char* bytes = stream->GetRange(0, kTrainingHeadBytes, &available);
    const std::string head(bytes ? bytes : "", bytes ? static_cast<size_t>(std::max(available, 0)) : 0);
    // Looking at the head must not move the start: the readers below take the stream from the
    // beginning.
    stream->Seek(0);
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::unique_ptr<CStoredDocument> document;
    const char* why = nullptr;
    // The content is judged before the extension, so a message file is recognised by the type tag
    // at byte 8 whatever it is called. The size test comes first so that the tag is looked for
    // only in a complete header.
    const bool messageFile = head.size() >= static_cast<size_t>(kMessageFileHeaderSize) &&
                             head.compare(8, kEmailTypeTag.size(), kEmailTypeTag) == 0;
    if (messageFile) {
        std::unique_ptr<CFileStream> taken = std::move(stream);
        if (CreateStoredDocument(taken, document, "twml", 1) != kStorageOk || !document)
            why = "it is a message file that does not read";
    } else if (extension == ".txt") {
        std::unique_ptr<CFileStream> taken = std::move(stream);
        CreateStoredDocument(taken, document, "txt", 1);
    } else if (extension == ".twml") {
        why = "it is no message file";
    } else if (OpensPlainMessage(head)) {
        // A message saved from an mbox starts with its "From " line, which
        // is no header: the message begins on the next line.
        size_t start = 0;
        if (head.starts_with("From ")) {
            const size_t next = head.find('\n');
            // A "From " line of 40 characters has its line break at 40, so the message starts at
            // 41. When the head holds no line break, the start is put at the end of the head.
            start = next == std::string_view::npos ? head.size() : next + 1;
        }
        stream->Seek(static_cast<int32_t>(start));
        auto email = std::make_unique<CStoreEmail>();
        std::unique_ptr<CStream> taken = std::move(stream);
        email->ImportRaw(GetFileModifiedTime(path.c_str()), GetFileLength(path.c_str()), taken);
        document = std::move(email);
    } else {
        why = "it does not begin with a header line (Name: value), so it is no message";
    }
    if (why)
        LogTo(log, kLogWarning, kLogGeneral, "Training file %s passed over: %s", path.c_str(), why);
    if (document)
        document->SetPath(path.c_str());
    return document;
}

void CSpamAgent::TrainFromStore(const char* folder, int32_t waitMs, CThread* thread)
{
    if (!folder || !*folder)
        return;
    // Counts from earlier training are kept and added to; a new table is made only when there are
    // none in either form.
    if (!EnsureWordCounts(-1, -1))
        wordCounts = NewCountTable(wordLengthMin, wordLengthMax);
    TrainFolder(folder, wordCounts.get(), wordCounts.get(), true, waitMs, thread);
    // The weights came from the old counts. Dropping them makes the next Rebuild work even without
    // force, and the changed flag lets WriteAgent save the new counts.
    weights.reset();
    changed = 1;
}

// Parses pending text once and then drops it, so later calls only test a pointer. The result is 0
// when the agent has no counts in either form.
int CSpamAgent::EnsureWordCounts(int32_t low, int32_t high)
{
    if (wordCountText) {
        wordCounts = NewCountTable(wordLengthMin, wordLengthMax);
        wordCounts->ParseText(*wordCountText, 0, low, high);
        wordCountText.reset();
    }
    return wordCounts ? 1 : 0;
}

void CSpamAgent::KeepWrittenCounts()
{
    if (!EnsureWordCounts(-1, -1))
        return;
    wordCountText = std::make_unique<CStr>();
    // The counts go out to text and back, through the same minimum as the file: of words counted
    // 1, 2 and 5 times, the last two remain. The agent then matches what a later start would read.
    wordCounts->WriteText(*wordCountText, writtenMinimumCount, 1);
    wordCounts.reset();
    EnsureWordCounts(-1, -1);
}

int32_t CSpamAgent::FindWordCount(const char* word)
{
    // An agent without counts answers as it does for an unknown word, so Classify needs no
    // separate test.
    if (!EnsureWordCounts(-1, -1))
        return kSpamNotFound;
    return wordCounts->Find(word);
}

int CSpamAgent::Rebuild(bool force, std::span<CSpamAgent* const> others, CThread* thread)
{
    if (weights && !force)
        return 1;
    weights.reset();
    EnsureWordCounts(-1, -1);
    // With nothing to compare against, the agent is left without weights and the call still
    // reports success.
    if (others.empty() || !wordCounts) {
        changed = 1;
        return 1;
    }
    int64_t otherDocuments = 0;
    for (CSpamAgent* other : others) {
        if (!other)
            continue;
        // Parsed ahead of the walk, which reads the other agents' tables directly and would pass
        // over counts still held as text.
        other->EnsureWordCounts(-1, -1);
        otherDocuments += other->documents;
    }
    const float ownDocuments = static_cast<float>(documents);
    auto fresh = std::make_unique<CWordTable>(kAgentCountBuckets);
    int32_t visited = 0;
    wordCounts->ForEachEntry([&](const CWordEntry& entry) {
        if (thread && thread->IsStopRequested())
            return false;
        const char* word = wordCounts->WordOf(entry);
        const int64_t own = entry.Count();
        int64_t theirs = 0;
        for (CSpamAgent* other : others) {
            if (other && other->wordCounts) {
                int32_t count = other->wordCounts->Find(word);
                if (count > 0)
                    theirs += count;
            }
        }
        // Good mail counts double, which leans the weights away from spam. The doubled value also
        // goes into the minimum: a word in one own document alone gives 1 and is left out, while
        // one more in good mail gives 3.
        theirs *= 2;
        if (theirs + own >= rebuildMinimum) {
            // Shares of documents are compared, not raw counts, so agents of different size can be
            // set against each other. With 20 of 100 own documents and 10 of 200 others, g is 0.2,
            // h is 20/200 = 0.1, p is 0.667 and the weight 666. The cap at 1.0 is needed because
            // the doubling can exceed the number of documents.
            float g = ownDocuments > 0 ? std::min(1.0f, static_cast<float>(own) / ownDocuments) : 1.0f;
            float h = otherDocuments > 0
                          ? std::min(1.0f, static_cast<float>(theirs) / static_cast<float>(otherDocuments))
                          : 1.0f;
            float p = g + h > 0 ? g / (g + h) : 0.5f;
            // No word may be certain: one that good mail lacks would have p = 1 and gets 990
            // instead of 1000.
            p = std::clamp(p, 0.01f, 0.99f);
            const int32_t weight = static_cast<int32_t>(static_cast<double>(p) * 1000.0);
            if (weight > neutralHigh || weight < neutralLow)
                fresh->Increment(word, weight);
        }
        // With a worker thread, the walk pauses for a millisecond after every 26 words to leave
        // time for other work.
        if (thread && ++visited % 26 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    });
    weights = std::move(fresh);
    changed = 1;
    return 1;
}

void CSpamAgent::EnterScore(int32_t score, int32_t n)
{
    const auto byInterest = [](int32_t a, int32_t b) { return ScoreDistance(a) > ScoreDistance(b); };
    // Until n scores are in, they are simply collected, and the sort happens when the last place
    // is filled. From then on the final entry is the least telling one, which the test below
    // relies on.
    if (static_cast<int32_t>(selection.size()) < n) {
        selection.push_back(score);
        if (static_cast<int32_t>(selection.size()) == n)
            std::sort(selection.begin(), selection.end(), byInterest);
        return;
    }
    // Only a score farther from 500 displaces the last one; on a tie the earlier stays. With n at
    // 2 and 300 and 400 held, a 900 replaces the 400. The caller must keep n above 0 and the same
    // for a whole message.
    if (ScoreDistance(score) > ScoreDistance(selection.back())) {
        selection.back() = score;
        std::sort(selection.begin(), selection.end(), byInterest);
    }
}

double CSpamAgent::Classify(CSpamAgent* agentA, CSpamAgent* agentB, int32_t n, CWordTable& table)
{
    // Too few training documents give no usable opinion, so the score is 0.0 and not the neutral
    // one.
    if (documents < minimumDocuments)
        return 0.0;
    selection.clear();
    // Also protects EnterScore, which looks at the last entry and needs room for at least one.
    if (n <= 0)
        return std::min(1.0, kAgentNeutralScore * factor);
    int32_t spamWords = 0;
    table.ForEachEntry([&](const CWordEntry& entry) {
        const char* word = table.WordOf(entry);
        int32_t weight = weights ? weights->Find(word) : -1;
        int32_t score;
        // A weight decides if there is one. Failing that, a word known to good mail scores 100, or
        // 300 when it is a stop word, and a word nobody knows scores 400, a slight lean towards
        // good mail.
        if (weight >= 0) {
            score = std::clamp(weight, 0, 1000);
            if (score > 500)
                ++spamWords;
        } else if ((agentA && agentA->FindWordCount(word) != kSpamNotFound) ||
                   (agentB && agentB->FindWordCount(word) != kSpamNotFound)) {
            bool stop = (stopSet && stopSet->Contains(word)) || (nameStopSet && nameStopSet->Contains(word));
            score = stop ? 300 : 100;
        } else {
            score = 400;
        }
        // Entering a score more than n times changes nothing further.
        int64_t times = 1;
        // A rule token found three times takes up to three places in the selection, while an
        // ordinary word takes one however often it occurs. spamWords rises once per word in either
        // case.
        if (std::strncmp(word, "xtwgx", 5) == 0 && entry.Count() > 1)
            times = std::min<int64_t>(entry.Count(), n);
        for (int64_t i = 0; i < times; ++i)
            EnterScore(score, n);
        return true;
    });
    if (selection.empty())
        return std::min(1.0, kAgentNeutralScore * factor);
    double logNot = 0.0;
    double logYes = 0.0;
    for (int32_t score : selection) {
        const double p = score / 1000.0;
        // Sums of logarithms stand in for products, which could shrink to zero over many words.
        logNot += std::log(1.0 - p);
        logYes += std::log(p);
    }
    const double count = static_cast<double>(selection.size());
    // P is one minus the geometric mean of 1 - p, and Q is one minus that of p. If all scores are
    // 990, P is 0.99, Q is 0.01 and S is 0.99; if all are 100, S is 0.1. P and Q cannot both be 0,
    // so the division holds.
    const double P = 1.0 - std::exp(logNot / count);
    const double Q = 1.0 - std::exp(logYes / count);
    double S = ((P - Q) / (P + Q) + 1.0) * 0.5;
    // Few spam words are weak evidence: each one short of six takes off 0.01, so two of them cost
    // 0.04 and none costs 0.06.
    if (spamWords < 6)
        S += 0.01 * (spamWords - 6);
    return std::min(1.0, S * factor);
}

void CSpamAgent::AddText(const char* text, int32_t length, CWordTable& table)
{
    if (!text || length <= 0)
        return;
    std::string tokenised;
    // The code page separators are used only on text in that code page. In UTF-8 an accented a can
    // be the bytes C3 A0, and A0 as a separator would cut it in two.
    const char* separators = ToAgentCodePage(text, length, tokenised) ? AgentSeparators().c_str() : kAgentAsciiSeparators;
    table.AddText(tokenised.data(), static_cast<int32_t>(tokenised.size()), separators, stopSet, nameStopSet, 1, 1,
                  kWordMarkCapitals, -1);
}

// Both tables may be the same one, as TrainFolder passes them. The stop sets match those of
// AddText, so messages and plain texts are filtered alike.
void CSpamAgent::AddEmail(CEmail& email, CWordTable* table, CWordTable* second)
{
    email.AddAllWords(table, second, stopSet, nameStopSet, -1);
}

int32_t CSpamAgent::GetMemorySize() const
{
    int32_t size = path.length + 196;
    if (weights)
        size += weights->GetMemSize();
    // Counts are present either as a table or as text, so adding both does not reckon them twice.
    if (wordCounts)
        size += wordCounts->GetMemSize();
    if (wordCountText)
        size += wordCountText->length;
    return size;
}
