/*
 * Checks the configuration descriptor from its XML sources to its use in the code. The sources are
 * assembled again and compared with the packed, scrambled file that the build made, and xmllint
 * confirms that the joined text is well formed. The packed file is then parsed, and the program's
 * own .cpp and .h files are scanned as text for quoted configuration keys, which must exist in
 * that descriptor or in the store's. A last test walks the parameters and checks their names,
 * types and defaults. Most of these checks fail when the descriptor and the code drift apart, so a
 * change to one may need a change to the other.
 */
#include "foundation/text/binstr.h"
#include "tests/support/temp_folder.h"
#include "platform/spawn.h"
#include "core/config/config.h"
#include "core/config/config_param.h"
#include "core/config/descriptor_source.h"
#include "core/crypto/encrypted_file.h"
#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "core/crypto/xor_cipher.h"
#include "tests/support/core/shipped_descriptor.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kSourceFolder = SourcePath("/config/descriptor");

std::vector<std::string> SourceFiles()
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(kSourceFolder)) {
        if (entry.path().extension() == ".xml")
            files.push_back(entry.path().string());
    }
    // Directory iteration has no fixed order. Sorting fixes the order in which the files are
    // joined, which matters because the result is compared byte for byte with the packed file.
    std::sort(files.begin(), files.end());
    return files;
}

std::string AssembledText()
{
    std::vector<std::string> files = SourceFiles();
    std::vector<const char*> paths;
    // The pointers refer to the strings in files, which must stay unchanged until the assembly
    // call has returned.
    for (const std::string& file : files)
        paths.push_back(file.c_str());
    CStr text;
    CStr error;
    EXPECT_EQ(AssembleDescriptor(static_cast<int>(paths.size()), paths.data(), text, &error), 0)
        << (error.data ? error.data : "");
    return std::string(text.data, text.length);
}

TEST(ConfigDescriptor, BuildPacksTheSourcesScrambledBesideTheExecutable)
{
    // The header must name kind 3, the XOR cipher used to read the file just below.
    ASSERT_EQ(ProbeEncryptedFile(QuarnDescriptorFile()), 3) << QuarnDescriptorFile();
    CEncryptedFile file(QuarnDescriptorFile(), new CXorCipher);
    std::unique_ptr<CStr> packed(file.Read());
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(std::string(packed->data, packed->length), AssembledText());
}

TEST(ConfigDescriptor, JoinedSourcesAreOneWellFormedDocument)
{
    TempFolder folder;
    std::string path = folder.Write("descriptor.xml", AssembledText());
    const char* argv[] = {"xmllint", "--noout", path.c_str(), nullptr};
    CChildProcess xmllint;
    // xmllint must be installed where the tests run: a failed start fails the test and does not
    // skip it.
    ASSERT_EQ(xmllint.Start("xmllint", argv, SpawnOptions{}), 0);
    ASSERT_EQ(xmllint.Wait(20000, nullptr), CChildProcess::kEnded);
    EXPECT_EQ(xmllint.ExitCode(), 0);
}

TEST(ConfigDescriptor, AnUnreadableSourceIsReported)
{
    const char* files[] = {"/nonexistent/section.xml"};
    CStr text;
    CStr error;
    EXPECT_EQ(AssembleDescriptor(1, files, text, &error), -1);
    EXPECT_STREQ(error.data, "cannot read /nonexistent/section.xml");
}

// The descriptor as the service reads it: the packed file, parsed.
class PackedDescriptor : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion in SetUp keeps the test body from running, so the tests can use these
        // pointers without checking them for null.
        ASSERT_TRUE(LoadShippedDescriptor(document));
        root = document.root;
        config = root->FindChild("config");
        types = root->FindChild("types");
        ASSERT_NE(config, nullptr);
        ASSERT_NE(types, nullptr);
    }

    // Owns the parsed tree. The three pointers below point into it, so it has to live as long as
    // they are used.
    CXMLDocument document;
    CXMLElement* root = nullptr;
    CXMLElement* config = nullptr;
    CXMLElement* types = nullptr;
};

// One marker call found in the sources. The file path is kept because it decides which descriptor
// the key is looked up in.
struct MarkedKey {
    std::string file;
    std::string marker;  // ConfigKey or ConfigParam
    std::string key;
};

// The quoted text of a marker call starting at position (just after the
// marker's name): ( "text" ), blanks allowed around each part.
bool MarkerArgument(const std::string& text, size_t position, std::string* key)
{
    auto skipBlanks = [&] {
        // The cast is needed because isspace has undefined behaviour for negative char values,
        // which non-ASCII bytes in a source file can give.
        while (position < text.size() && std::isspace(static_cast<unsigned char>(text[position])))
            ++position;
    };
    skipBlanks();
    if (position >= text.size() || text[position] != '(')
        return false;
    ++position;
    skipBlanks();
    if (position >= text.size() || text[position] != '"')
        return false;
    size_t close = text.find('"', position + 1);
    if (close == std::string::npos)
        return false;
    *key = text.substr(position + 1, close - position - 1);
    position = close + 1;
    skipBlanks();
    // Requiring the bracket right after the text accepts a call whose sole argument is one
    // literal. With a second argument or a joined string it returns false, and the caller then
    // ignores key.
    return position < text.size() && text[position] == ')';
}

struct SourceFile {
    std::string path;  // relative to the source folder
    std::string text;
};

// The .cpp and .h files of the sources outside the tests and build folders.
const std::vector<SourceFile>& Sources()
{
    // The static is filled on first use, so the tests that scan the sources share a single read of
    // the tree.
    static const std::vector<SourceFile> files = [] {
        std::vector<SourceFile> found;
        const std::filesystem::path top(SourceFolder());
        for (auto it = std::filesystem::recursive_directory_iterator(top);
             it != std::filesystem::recursive_directory_iterator(); ++it) {
            std::string name = it->path().filename().string();
            // The depth test limits this to folders directly under the top; a folder named tests
            // further down is still scanned. Hidden folders and those whose names begin with
            // "build" are left out as well.
            if (it->is_directory() && it.depth() == 0 &&
                (name == "tests" || name.rfind("build", 0) == 0 || name[0] == '.')) {
                // Skipping the entry alone would not stop the iterator from descending into the
                // folder on its next step.
                it.disable_recursion_pending();
                continue;
            }
            std::string extension = it->path().extension().string();
            if (!it->is_regular_file() || (extension != ".cpp" && extension != ".h"))
                continue;
            std::ifstream in(it->path(), std::ios::binary);
            std::stringstream content;
            content << in.rdbuf();
            // Paths are stored relative to the top so that tests on the leading folder, such as
            // "archivestore/", work wherever the sources lie.
            found.push_back({std::filesystem::relative(it->path(), top).string(), content.str()});
        }
        return found;
    }();
    return files;
}

// One marker is the beginning of another. A search for ConfigKey also hits ConfigKeyPrefix("x:"),
// but the next character is then P and not a bracket, so MarkerArgument rejects it and the call is
// listed once.
const char* const kMarkers[] = {"ConfigKey", "ConfigParam", "ConfigKeyPrefix"};

// Every marker call with its quoted text in the sources outside the tests.
std::vector<MarkedKey> MarkedKeysInSources()
{
    std::vector<MarkedKey> keys;
    for (const SourceFile& file : Sources()) {
        const std::string& text = file.text;
        for (const std::string marker : kMarkers) {
            for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
                unsigned char before = at > 0 ? static_cast<unsigned char>(text[at - 1]) : ' ';
                // The marker must start a word. In CConfigParam("x") the character before the
                // match is C, so the class name is not taken for the marker.
                bool wordStart = !std::isalnum(before) && before != '_';
                std::string key;
                if (wordStart && MarkerArgument(text, at + marker.size(), &key))
                    keys.push_back({file.path, marker, key});
            }
        }
    }
    return keys;
}

// The descriptor keys of every section parameter: section uid, colon, uid.
std::set<std::string> SectionKeys(CXMLElement* root)
{
    std::set<std::string> keys;
    CXMLElement* config = root->FindChild("config");
    for (CXMLElement* section = config ? config->FindChild("section") : nullptr; section;
         section = section->Next("section")) {
        const char* uid = section->GetAttribute("uid");
        // A section without a uid contributes nothing, since its parameters could not be addressed
        // by a key.
        for (CXMLElement* p = section->FindChild("parameter"); uid && p; p = p->Next("parameter")) {
            if (const char* parameterUid = p->GetAttribute("uid"))
                keys.insert(std::string(uid) + ":" + parameterUid);
        }
    }
    return keys;
}

bool StartsAKey(const std::set<std::string>& keys, const std::string& prefix)
{
    // In a sorted set, keys that begin with the prefix come directly after the place where the
    // prefix itself would stand. Looking at one element is enough: for "a:b" among "a:a", "a:bc"
    // and "b:x", the search lands on "a:bc".
    auto it = keys.lower_bound(prefix);
    return it != keys.end() && it->compare(0, prefix.size(), prefix) == 0;
}

// Where a file's keys are defined: the archive store is a program of its own
// with its own descriptor, whose settings the archive client also writes.
bool NamesStoreKeys(const std::string& file)
{
    // A search from the back that may start no later than position 0 can match at the very
    // beginning alone, which makes this a starts-with test.
    return file.rfind("archivestore/", 0) == 0 || file.rfind("mailcore/archiveclient/", 0) == 0;
}

TEST_F(PackedDescriptor, EveryKeyInTheSourcesIsDefined)
{
    std::vector<MarkedKey> keys = MarkedKeysInSources();
    // The markers' own header names two keys, so the scan cannot come back empty.
    ASSERT_GE(keys.size(), 2u);
    // Stays in scope for the whole loop because keyRoot may point into its tree.
    CXMLDocument storeDocument;
    ASSERT_TRUE(LoadShippedDescriptor(storeDocument, OstrelDescriptorFile()));
    const std::set<std::string> quarnKeys = SectionKeys(root);
    const std::set<std::string> storeKeys = SectionKeys(storeDocument.root);
    for (const MarkedKey& marked : keys) {
        // Adds the file and the key to any failure reported in this pass, as the checks below do
        // not name them.
        SCOPED_TRACE(marked.file + ": " + marked.marker + "(\"" + marked.key + "\")");
        bool store = NamesStoreKeys(marked.file);
        // A prefix is completed at run time, so it cannot be resolved as a parameter. It is enough
        // that some known key begins with it; the store's keys count for files that may name them.
        if (marked.marker == "ConfigKeyPrefix") {
            EXPECT_TRUE(StartsAKey(quarnKeys, marked.key) || (store && StartsAKey(storeKeys, marked.key)))
                << "no key begins so";
            continue;
        }
        // Files under archivestore/ use the store's descriptor straight away. Files of the archive
        // client try the main descriptor first and fall back to the store's when the key does not
        // resolve there. Other files use the main one.
        CXMLElement* keyRoot = root;
        if (marked.file.rfind("archivestore/", 0) == 0 ||
            (store && !CConfigParam(root, marked.key.c_str(), nullptr, 0).Resolved()))
            keyRoot = storeDocument.root;
        CConfigParam param(keyRoot, marked.key.c_str(), nullptr, 0);
        // This marker names a shared type entry, so neither a section nor a stored name is
        // required of it.
        if (marked.marker == "ConfigParam") {
            EXPECT_NE(param.typeEntry, nullptr) << "not a parameter of types.xml";
            continue;
        }
        EXPECT_TRUE(param.Resolved()) << "no such parameter";
        EXPECT_NE(param.sectionName.data, nullptr) << "no such section";
        CStr storedKey;
        // Resolving is not enough: the parameter must also produce a nonempty name under which its
        // value is stored.
        CConfig::BuildStoredKey(param, storedKey, param.GetAttribute("name", 0), 0, 0);
        EXPECT_GT(storedKey.length, 0) << "no stored name";
    }
}

// The section uids of a descriptor.
std::set<std::string> SectionUids(CXMLElement* root)
{
    // Built from the keys, so a section without parameters does not appear. The key "default:x"
    // yields "default".
    std::set<std::string> uids;
    for (const std::string& key : SectionKeys(root))
        uids.insert(key.substr(0, key.find(':')));
    return uids;
}

// A quoted text of key form ("section:parameter", or a prefix ending in a
// colon) whose section is one of the descriptors', written outside a marker
// and outside a comment, is a key the test above would not see.
TEST_F(PackedDescriptor, NoKeyInTheSourcesIsWrittenBare)
{
    CXMLDocument storeDocument;
    ASSERT_TRUE(LoadShippedDescriptor(storeDocument, OstrelDescriptorFile()));
    std::set<std::string> sections = SectionUids(root);
    // Moves over the uids not yet present; those known to both descriptors stay single.
    sections.merge(SectionUids(storeDocument.root));
    // With no sections the scan below could find nothing wrong and would pass without checking
    // anything.
    ASSERT_FALSE(sections.empty());
    // Keys use lower-case letters, digits, underscores and colons. A message such as "error:
    // failed" contains a blank and is therefore not taken for a key.
    auto isUidChar = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':'; };
    for (const SourceFile& file : Sources()) {
        std::istringstream lines(file.text);
        std::string line;
        for (int number = 1; std::getline(lines, line); ++number) {
            // Without a comment this is npos, which is larger than any quote position, so the
            // whole line is scanned.
            size_t comment = line.find("//");
            for (size_t open = line.find('"'); open != std::string::npos && open < comment;) {
                size_t close = line.find('"', open + 1);
                if (close == std::string::npos)
                    break;
                std::string text = line.substr(open + 1, close - open - 1);
                size_t colon = text.find(':');
                // The colon may not come first, because the part before it has to name a section.
                bool keyForm = colon != std::string::npos && colon > 0 &&
                               std::all_of(text.begin(), text.end(), isUidChar);
                if (keyForm && sections.count(text.substr(0, colon))) {
                    // Steps back from the quote over blanks and opening brackets to the last
                    // character of whatever precedes them. A quote in the first column has nothing
                    // before it, and open - 1 would wrap around.
                    size_t markerEnd = open == 0 ? std::string::npos : line.find_last_not_of(" \t(", open - 1);
                    bool marked = false;
                    for (const std::string marker : kMarkers) {
                        // The text before the quote must end in a marker. In x = ConfigKey("a:b")
                        // the quote is at 14 and markerEnd is 12, so the comparison starts at 12 +
                        // 1 - 9 = 4. The length test keeps that subtraction from going below zero.
                        marked = marked || (markerEnd != std::string::npos && markerEnd + 1 >= marker.size() &&
                                            line.compare(markerEnd + 1 - marker.size(), marker.size(), marker) == 0);
                    }
                    EXPECT_TRUE(marked) << file.path << ":" << number << ": \"" << text
                                        << "\" is a key outside ConfigKey";
                }
                // The search resumes after the closing quote, so that quote is not taken for the
                // start of the next text.
                open = line.find('"', close + 1);
            }
        }
    }
}

// Parameters of a container: a section, or the types.
std::vector<CXMLElement*> Parameters(CXMLElement* container)
{
    std::vector<CXMLElement*> parameters;
    for (CXMLElement* p = container->FindChild("parameter"); p; p = p->Next("parameter"))
        parameters.push_back(p);
    return parameters;
}

TEST_F(PackedDescriptor, EveryParameterCanBeReadAndHasASafeUsableDefault)
{
    const std::set<std::string> knownTypes = {"text", "flag",  "flags",    "int",  "bool",
                                              "choice", "password", "list", "time"};
    std::set<std::string> sectionUids;
    std::vector<std::pair<std::string, CXMLElement*>> all;  // descriptor key, element
    for (CXMLElement* section = config->FindChild("section"); section; section = section->Next("section")) {
        const char* uid = section->GetAttribute("uid");
        ASSERT_NE(uid, nullptr);
        // The insertion reports false for a uid that is already in the set, which is how
        // duplicates show up.
        EXPECT_TRUE(sectionUids.insert(uid).second) << "section uid twice: " << uid;
        EXPECT_NE(section->GetAttribute("name"), nullptr) << uid;
        // Created anew for each section: a parameter uid may repeat in another section but not
        // within its own.
        std::set<std::string> parameterUids;
        for (CXMLElement* parameter : Parameters(section)) {
            const char* parameterUid = parameter->GetAttribute("uid");
            ASSERT_NE(parameterUid, nullptr) << uid;
            EXPECT_TRUE(parameterUids.insert(parameterUid).second) << uid << ":" << parameterUid << " twice";
            all.emplace_back(std::string(uid) + ":" + parameterUid, parameter);
        }
    }
    for (CXMLElement* parameter : Parameters(types)) {
        const char* uid = parameter->GetAttribute("uid");
        ASSERT_NE(uid, nullptr);
        // Read as a shared parameter of the Default section.
        all.emplace_back(std::string("default:") + uid, parameter);
    }
    // Holds no settings, so the reads below must return -1, the result for a value that is not
    // stored.
    CConfig empty;
    for (const auto& [key, element] : all) {
        SCOPED_TRACE(key);
        CConfigParam param(root, key.c_str(), nullptr, 0);
        ASSERT_TRUE(param.Resolved());
        const char* type = param.GetChildText("type", 0);
        ASSERT_NE(type, nullptr) << "no type";
        EXPECT_TRUE(knownTypes.count(type)) << "unknown type " << type;
        const char* name = param.GetAttribute("name", 0);
        ASSERT_NE(name, nullptr);
        bool numbered = param.GetAttribute("numbered", 0) && std::strcmp(param.GetAttribute("numbered", 0), "true") == 0;
        // The two go together both ways: a numbered parameter needs a place for its number in the
        // name, and a name with %d needs the attribute set to "true".
        EXPECT_EQ(numbered, std::strstr(name, "%d") != nullptr) << "numbered and %d go together: " << name;
        CStr value;
        EXPECT_EQ(empty.GetString(root, key.c_str(), value, nullptr, 0, 0), -1);
        if (std::strcmp(type, "choice") == 0) {
            int32_t index = -1;
            EXPECT_EQ(empty.GetChoice(root, key.c_str(), &index), -1);
            const char* defaultWord = param.GetChildText("default", 0);
            ASSERT_NE(defaultWord, nullptr) << "a choice needs a default";
            CStr allowed(param.GetChildText("allowed", 0));
            // Looks for the default word as a substring of the allowed text.
            EXPECT_NE(std::strstr(allowed.data, defaultWord), nullptr) << "default not among the allowed words";
        }
        if (std::strcmp(type, "flags") == 0) {
            uint32_t bits = 0;
            EXPECT_EQ(empty.GetFlags(root, key.c_str(), &bits), -1);
        }
        if (std::strcmp(type, "password") == 0) {
            EXPECT_EQ(param.GetChildText("default", 0), nullptr) << "no built-in password";
        }
        if (const char* from = param.GetAttribute("defaultfrom", 0)) {
            // The attribute holds the key of another parameter, which has to resolve in the same
            // descriptor.
            EXPECT_TRUE(CConfigParam(root, from, nullptr, 0).Resolved()) << "defaultfrom " << from;
        }
    }
}

}  // namespace
