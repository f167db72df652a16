// libFuzzer harness for the word-count agent's file: the input, as the
// agent's XML text (compressed and scrambled as the file holds it) or as the
// file's raw bytes, is read by an agent. Read weights are never neutral; what
// was read writes back and reads again with the same name, uid, folders and
// document count (texts free of control bytes, which XML does not keep).
#include "core/crypto/encrypted_file.h"
#include "core/crypto/xor_cipher.h"
#include "foundation/codecs/compressed_str.h"
#include "foundation/files/file_data.h"
#include "fuzz/fuzz_check.h"
#include "message/word_table.h"
#include "spam/learning/spam_agent.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::string Folder()
{
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::exists("/dev/shm") ? std::string("/dev/shm")
                                                                    : std::filesystem::temp_directory_path().string()) +
                              "/agent-fuzz-XXXXXX";
        return std::string(mkdtemp(pattern.data()) ? pattern.c_str() : ".") + "/";
    }();
    return folder;
}

bool Plain(const CStr& text)
{
    for (int32_t i = 0; i < text.length; ++i)
        if (static_cast<unsigned char>(text.data[i]) < 0x20)
            return false;
    return true;
}

std::string TextOf(const CStr& text)
{
    return text.data ? std::string(text.data, static_cast<size_t>(text.length)) : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 16384)
        return 0;
    const std::string path = Folder() + "agent.twml";
    std::filesystem::remove(path);
    if (data[0] & 1) {
        WriteFileData(path.c_str(), static_cast<int32_t>(size - 1), data + 1, "wb");
    } else {
        CCompressedStr text;
        text.Set(static_cast<int32_t>(size - 1), data + 1);
        if (size > 1 && text.Compress(1, 0, 0, nullptr) == 0) {
            CEncryptedFile file(path.c_str(), new CXorCipher);
            file.Write(&text, "wb");
        }
    }
    CSpamAgent agent(path.c_str());
    if (agent.ReadAgent(true, true) != 1)
        return 0;
    if (agent.weights) {
        for (int32_t i = 0; const CWordEntry* entry = agent.weights->GetEntry(i); ++i)
            Check(static_cast<int32_t>(entry->Count()) < agent.neutralLow ||
                  static_cast<int32_t>(entry->Count()) > agent.neutralHigh);
    }
    CWordTable table(7);
    table.Increment("probe", 1);
    agent.documents = agent.minimumDocuments;
    const double score = agent.Classify(&agent, nullptr, 99, table);
    Check(score == score && score <= 1.0);

    if (!Plain(agent.name) || !Plain(agent.uid) || !Plain(agent.testFolder) || !Plain(agent.trainingFolder))
        return 0;
    const std::string copy = Folder() + "copy.twml";
    std::filesystem::remove(copy);
    agent.path.Set(static_cast<int32_t>(copy.size()), copy.c_str());
    if (agent.WriteAgent(true) != 1)
        return 0;
    CSpamAgent again(copy.c_str());
    Check(again.ReadAgent(true, true) == 1);
    Check(TextOf(again.name) == TextOf(agent.name));
    Check(TextOf(again.uid) == TextOf(agent.uid));
    Check(TextOf(again.testFolder) == TextOf(agent.testFolder));
    Check(TextOf(again.trainingFolder) == TextOf(agent.trainingFolder));
    Check(again.documents == agent.documents);
    return 0;
}
