#include "foundation/text/binstr.h"
#include "foundation/text/sz_buf.h"
#include "foundation/containers/sz_list.h"
#include "tests/support/temp_folder.h"
#include "core/config/config.h"
#include "core/crypto/rsa_cipher.h"
#include "core/crypto/rsa_key_file.h"
#include "tests/support/foundation/binstr_text.h"
#include "tests/support/build_paths.h"
#include "foundation/text/quoting.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string kGoldenFolder = SourcePath("/tests/core/data/config/");

std::string WrittenText(const CConfigStore& store)
{
    CStr out;
    store.WriteText(out);
    return Text(out);
}

std::string ReadString(const CConfigStore& store, const char* section, const char* key, int32_t* result)
{
    CStr out("unchanged");
    *result = store.ReadString(section, key, out, "fallback");
    return Text(out);
}

TEST(ConfigStore, MixedLineEndsCommentsAndBlankLinesAreReadAndWrittenWithLF)
{
    CConfigStore store;
    ASSERT_EQ(store.LoadText("[a]\r\nX=1\r\n//remark\r\n\r\n[b]\ny=2\n"), 0);
    EXPECT_EQ(WrittenText(store), "[a]\nX=1\n//remark\n\n[b]\ny=2\n\n\n");
    int32_t result = 0;
    EXPECT_EQ(ReadString(store, "A", "x", &result), "1");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadString(store, "b", "Y", &result), "2");
}

TEST(ConfigStore, SectionGrammar)
{
    struct Case {
        const char* text;
        int32_t result;
        const char* written;
    };
    const Case cases[] = {
        // text before the first section and "[" inside a line are not section starts
        {"intro\nx[y]=1\n[a]\nk=v[1]\n", 0, "[a]\nk=v[1]\n\n\n"},
        // text after "]" on the header line is a line of its own
        {"[a] trailing\nk=v\n", 0, "[a]\n trailing\nk=v\n\n\n"},
        // a line that begins with "=" is dropped; "name=" keeps its "="
        {"[a]\n=lost\nname=\n", 0, "[a]\nname=\n\n\n"},
        // further "=" belong to the value; blanks are kept on both sides
        {"[a]\n k = a=b \n", 0, "[a]\n k = a=b \n\n\n"},
        // CR alone also ends lines and sections
        {"[a]\rk=1\r[b]\rm=2", 0, "[a]\nk=1\n\n[b]\nm=2\n\n\n"},
        // a header without "]" drops the section
        {"[broken\nk=v\n", 0, "\n"},
        // a section without lines is not written
        {"[empty]\n[a]\nk=v\n", 0, "[a]\nk=v\n\n\n"},
        {"no section at all", -3, "\n"},
        {"", -2, "\n"},
    };
    for (const Case& c : cases) {
        CConfigStore store;
        EXPECT_EQ(store.LoadText(c.text), c.result) << c.text;
        EXPECT_EQ(WrittenText(store), c.written) << c.text;
    }
}

TEST(ConfigStore, RepeatedSectionsAndKeysAddToTheFirst)
{
    struct Read {
        const char* section;
        const char* key;
        const char* value;
    };
    struct Case {
        const char* text;
        std::vector<Read> reads;
        const char* written;
        const char* repeated;  // firstRepeated
    };
    const Case cases[] = {
        // a block appended for one setting keeps the block before it in force
        {"[Archiver]\nEnableSMTP=1\nLocation=local\n[Service]\nPort=10000\n[archiver]\nArchiveStorePassword=pw\n",
         {{"Archiver", "EnableSMTP", "1"}, {"Archiver", "Location", "local"}, {"Archiver", "ArchiveStorePassword", "pw"}},
         "[Archiver]\nEnableSMTP=1\nLocation=local\nArchiveStorePassword=pw\n\n[Service]\nPort=10000\n\n\n",
         "[Archiver]"},
        // of a key given again the later line is read; both are kept
        {"[s]\nPort=25\nHost=a\nport=2525\n", {{"s", "Port", "2525"}, {"s", "Host", "a"}},
         "[s]\nPort=25\nHost=a\nport=2525\n\n\n", "[s] port"},
        // both: the section again, one key again (a later "name=" empties it), one new
        {"[s]\nA=1\nB=2\n[t]\nC=3\n[S]\n# note\nB=\nD=4\n",
         {{"s", "A", "1"}, {"s", "B", ""}, {"s", "D", "4"}, {"t", "C", "3"}},
         "[s]\nA=1\nB=2\n# note\nB=\nD=4\n\n[t]\nC=3\n\n\n", "[s]"},
        // nothing repeated: nothing noted
        {"[s]\nA=1\n[t]\nA=2\n", {{"s", "A", "1"}, {"t", "A", "2"}}, "[s]\nA=1\n\n[t]\nA=2\n\n\n", ""},
    };
    for (const Case& c : cases) {
        CConfigStore store;
        ASSERT_EQ(store.LoadText(c.text), 0) << c.text;
        for (const Read& read : c.reads) {
            int32_t result = 0;
            EXPECT_EQ(ReadString(store, read.section, read.key, &result), read.value) << c.text << read.key;
            EXPECT_EQ(result, 0) << c.text << read.key;
        }
        EXPECT_EQ(WrittenText(store), c.written) << c.text;
        EXPECT_EQ(Text(store.firstRepeated), c.repeated) << c.text;
    }

    // A later text's block is a section of its own, read before the one
    // the store held: what a reload of settings relies on.
    CConfigStore store;
    ASSERT_EQ(store.LoadText("[s]\nA=1\nB=2\n"), 0);
    ASSERT_EQ(store.LoadText("[s]\nA=3\n"), 0);
    EXPECT_EQ(Text(store.firstRepeated), "");
    int32_t result = 0;
    EXPECT_EQ(ReadString(store, "s", "A", &result), "3");
    EXPECT_EQ(ReadString(store, "s", "B", &result), "fallback");
}

TEST(ConfigStore, MergedFileSavesEveryKeyAndReadsBackTheSame)
{
    TempFolder folder;
    const std::string path =
        folder.Write("quarn.cfg", "[Archiver]\nEnableSMTP=1\n[Service]\nPort=10000\n[Archiver]\nEnableSMTP=0\nNice=5\n");
    CConfig config(path.c_str());
    ASSERT_EQ(config.Load(), 0);
    EXPECT_EQ(Text(config.firstRepeated), "[Archiver]");
    ASSERT_EQ(config.WriteString("Archiver", "Dir", "archive"), 0);
    ASSERT_EQ(config.SaveFile(nullptr), 0);
    EXPECT_EQ(folder.Read("quarn.cfg"),
              "[Archiver]\nEnableSMTP=1\nEnableSMTP=0\nNice=5\nDir=archive\n\n[Service]\nPort=10000\n\n\n");

    CConfig reread(path.c_str());
    ASSERT_EQ(reread.Load(), 0);
    EXPECT_EQ(Text(reread.firstRepeated), "[Archiver] EnableSMTP");
    for (const auto& [key, value] : {std::pair{"EnableSMTP", "0"}, {"Nice", "5"}, {"Dir", "archive"}}) {
        int32_t result = 0;
        EXPECT_EQ(ReadString(reread, "Archiver", key, &result), value) << key;
    }
}

TEST(ConfigStore, LookupsFallBackToTheDefaultSection)
{
    CConfigStore store;
    ASSERT_EQ(store.LoadText("[Default]\nshared=from default\nport=1\n"
                             "[smtp]\nport=25\nport=2525\n"
                             "[lower]\n[default]\nlowonly=x\n"
                             "[spaced]\nkey =a\n"),
              0);
    struct Case {
        const char* section;
        const char* key;
        int32_t result;
        const char* value;
    };
    const Case cases[] = {
        {"smtp", "port", 0, "2525"},                 // the same key twice: the last line wins
        {"SMTP", "PORT", 0, "2525"},                 // names ignore case
        {"smtp", "shared", 0, "from default"},       // key missing in the section
        {"nosuchsection", "shared", 0, "from default"},
        {nullptr, "port", 0, "1"},
        {"smtp", "missing", -1, "fallback"},
        // "default" in lower case is an ordinary section, not the fallback...
        {"smtp", "lowonly", -1, "fallback"},
        // ...but a lookup of the section "Default" finds it (the last of that name)
        {"Default", "lowonly", 0, "x"},
        // the blank before "=" is part of the key
        {"spaced", "key", -1, "fallback"},
        {"spaced", "key ", 0, "a"},
        {"smtp", "", -2, "unchanged"},
        {"smtp", nullptr, -2, "unchanged"},
    };
    for (const Case& c : cases) {
        int32_t result = 0;
        std::string value = ReadString(store, c.section, c.key, &result);
        EXPECT_EQ(result, c.result) << (c.section ? c.section : "(null)") << ":" << (c.key ? c.key : "(null)");
        EXPECT_EQ(value, c.value) << (c.section ? c.section : "(null)") << ":" << (c.key ? c.key : "(null)");
    }
    ASSERT_NE(store.DefaultSection(), nullptr);
    EXPECT_STREQ(store.DefaultSection()->writtenName.data, "Default");
}

TEST(ConfigStore, TypedReadsOfStoredValues)
{
    CConfig config;
    ASSERT_EQ(config.LoadText("[s]\nthousands=1,024\nnegative=-12\nblank= 5\nword=abc\nempty=\n"
                              "yes=yes\nTrue=True\non=on\none=1\ntwelve=12\nno=no\noff=off\nzero=0\n"
                              "padded=  \t text \r\n"),
              0);
    struct IntCase {
        const char* key;
        int32_t value;
    };
    for (const IntCase& c : std::initializer_list<IntCase>{
             {"thousands", 1024}, {"negative", -12}, {"blank", 0}, {"word", 0}, {"empty", 0}}) {
        int32_t value = 99;
        EXPECT_EQ(config.ReadInt("s", c.key, &value, 7), 0) << c.key;
        EXPECT_EQ(value, c.value) << c.key;
    }
    struct BoolCase {
        const char* key;
        int32_t value;
    };
    for (const BoolCase& c : std::initializer_list<BoolCase>{{"yes", 1},
                                                               {"True", 1},
                                                               {"on", 1},
                                                               {"one", 1},
                                                               {"twelve", 1},
                                                               {"no", 0},
                                                               {"off", 0},
                                                               {"zero", 0},
                                                               {"empty", 0}}) {
        int32_t value = 99;
        EXPECT_EQ(config.ReadBool("s", c.key, &value, 7), 0) << c.key;
        EXPECT_EQ(value, c.value) << c.key;
    }

    // Missing keys give the default; a bad key sets it only for ReadInt.
    int32_t value = 99;
    EXPECT_EQ(config.ReadInt("s", "missing", &value, 7), -1);
    EXPECT_EQ(value, 7);
    value = 99;
    EXPECT_EQ(config.ReadInt("s", "", &value, 7), -2);
    EXPECT_EQ(value, 7);
    value = 99;
    EXPECT_EQ(config.ReadLong("s", "", &value, 7), -2);
    EXPECT_EQ(config.ReadBool("s", nullptr, &value, 7), -2);
    EXPECT_EQ(value, 99);

    CSZBuf text("old");
    EXPECT_EQ(config.ReadText("s", "padded", text, nullptr), 0);
    EXPECT_STREQ(text.data, "text");
}

TEST(ConfigStore, ListsAreCutAtCommasOutsideQuotes)
{
    CConfig config;
    ASSERT_EQ(config.LoadText("[s]\nlist=a,,b, c\nquoted=\"Four,4\",\"Five\"\n"), 0);
    CSZList* list = nullptr;
    ASSERT_EQ(config.ReadList("s", "list", &list), 0);
    std::unique_ptr<CSZList> owned(list);
    ASSERT_EQ(list->count, 3);
    EXPECT_STREQ(list->items[0], "a");
    EXPECT_STREQ(list->items[1], "b");
    EXPECT_STREQ(list->items[2], " c");

    ASSERT_EQ(config.ReadList("s", "quoted", &list), 0);
    owned.reset(list);
    ASSERT_EQ(list->count, 2);
    EXPECT_STREQ(list->items[0], "Four,4");
    EXPECT_STREQ(list->items[1], "Five");

    list = nullptr;
    EXPECT_EQ(config.ReadList("s", "missing", &list), -1);
    EXPECT_EQ(list, nullptr);
}

TEST(ConfigStore, UnchangedFileIsRewrittenByteForByteAndChangesLandInPlace)
{
    TempFolder folder;
    std::string original = TempFolder::ReadPath(kGoldenFolder + "quarn.cfg");
    ASSERT_FALSE(original.empty());
    std::string path = folder.Write("quarn.cfg", original);

    CConfig config(path.c_str());
    ASSERT_EQ(config.Load(), 0);
    ASSERT_EQ(config.SaveFile(nullptr), 0);
    EXPECT_EQ(folder.Read("quarn.cfg"), original);
    EXPECT_EQ(Text(config.lastText), original);

    EXPECT_EQ(config.RemoveKey("application", "PATH"), 0);
    EXPECT_EQ(config.WriteInt("service", "port", 2525), 0);
    EXPECT_EQ(config.WriteString("Service", "Host", nullptr), 0);
    EXPECT_EQ(config.WriteString("default", "loglevel", "Verbose"), 0);
    CStr quoted("line\nbreak");
    QuoteEscape(quoted);
    EXPECT_EQ(config.WriteString("Proxy", "ProxyHost", quoted.data), 0);
    ASSERT_EQ(config.SaveFile(nullptr), 0);
    EXPECT_EQ(folder.Read("quarn.cfg"), TempFolder::ReadPath(kGoldenFolder + "quarn-changed.cfg"));
}

TEST(ConfigStore, EscapedValuesSurviveSaveAndLoad)
{
    TempFolder folder;
    std::string path = folder.Path("escape.cfg");
    const std::string values[] = {
        "CR\rLF\nTAB\tend", "say \"hi\"", "C:\\quarn\\", "\\\"", "\"", "=a=b=", "[not a section]",
        "\n[Default]\nport=1",
    };
    CConfig written(path.c_str());
    for (size_t i = 0; i < std::size(values); ++i) {
        CStr value(static_cast<int32_t>(values[i].size()), values[i].data());
        QuoteEscape(value);
        std::string key = "value" + std::to_string(i);
        written.WriteString("s", key.c_str(), value.data);
    }
    ASSERT_EQ(written.SaveFile(nullptr), 0);

    CConfig read(path.c_str());
    ASSERT_EQ(read.Load(), 0);
    for (size_t i = 0; i < std::size(values); ++i) {
        std::string key = "value" + std::to_string(i);
        CStr out;
        ASSERT_EQ(read.ReadString("s", key.c_str(), out, nullptr), 0) << key;
        Unquote(out);
        EXPECT_EQ(Text(out), values[i]) << key;
    }
    // The value that looks like a section did not become one.
    int32_t port = 0;
    EXPECT_EQ(read.ReadInt("anything", "port", &port, 0), -1);
}

TEST(ConfigStore, WritesAndRemovals)
{
    CConfigStore store;
    // Writing to a missing section appends it; "Default" made this way is the fallback.
    EXPECT_EQ(store.WriteString("Default", "shared", "d"), 0);
    EXPECT_EQ(store.WriteInt("new", "count", -5), 0);
    CSZList list;
    list.AddCopy("a");
    list.AddCopy("b c");
    EXPECT_EQ(store.WriteList("new", "list", &list), 0);
    EXPECT_EQ(store.WriteString("new", "", "x"), -2);
    EXPECT_EQ(WrittenText(store), "[Default]\nshared=d\n\n[new]\ncount=-5\nlist=a,b c\n\n\n");
    int32_t result = 0;
    EXPECT_EQ(ReadString(store, "other", "shared", &result), "d");

    // A line break in a value cannot start a line or a section of its own.
    EXPECT_EQ(store.WriteString("new", "text", "a\n[Default]\nshared=injected"), 0);
    EXPECT_EQ(ReadString(store, "other", "shared", &result), "d");
    CStr text;
    EXPECT_EQ(store.ReadString("new", "text", text, nullptr), 0);
    Unquote(text);
    EXPECT_EQ(Text(text), "a\n[Default]\nshared=injected");
    CConfigStore reloaded;
    ASSERT_EQ(reloaded.LoadText(WrittenText(store).c_str()), 0);
    EXPECT_EQ(ReadString(reloaded, "other", "shared", &result), "d");
    EXPECT_EQ(store.RemoveKey("new", "text"), 0);

    // Every line of a removed key goes, so no shadowed value comes back.
    ASSERT_EQ(store.LoadText("[dup]\nk=1\nk=2\n"), 0);
    EXPECT_EQ(store.RemoveKey("dup", "K"), 0);
    EXPECT_EQ(ReadString(store, "dup", "k", &result), "fallback");
    EXPECT_EQ(result, -1);
    // A section whose lines were all removed keeps its header and empty line.
    EXPECT_NE(WrittenText(store).find("[dup]\n\n"), std::string::npos);
    EXPECT_EQ(store.RemoveKey("dup", "k"), 0);        // the section has no lines
    EXPECT_EQ(store.RemoveKey("new", "missing"), -2);  // lines, but not this key
    EXPECT_EQ(store.RemoveKey("nosuch", "k"), 0);
    EXPECT_EQ(store.RemoveKey("new", ""), -2);
}

TEST(ConfigStore, LoadAndSaveFailuresLeaveFilesAndMemoryAlone)
{
    TempFolder folder;
    CConfig config;
    EXPECT_EQ(config.LoadFile(""), -2);
    EXPECT_EQ(config.LoadFile(folder.Path("missing.cfg").c_str()), -3);
    EXPECT_EQ(config.LoadFile(folder.Write("short.cfg", "[").c_str()), -3);

    // An encrypted file is refused before anything is read.
    ASSERT_EQ(config.LoadText("[keep]\nk=v\n"), 0);
    EXPECT_EQ(config.LoadFile(folder.Write("enc.cfg", "ENCRYPTED.V001.03\xfe\xc4").c_str()), -5);
    EXPECT_EQ(WrittenText(config), "[keep]\nk=v\n\n\n");

    // A file without sections empties the configuration.
    EXPECT_EQ(config.LoadFile(folder.Write("plain.cfg", "k=v\n").c_str()), -3);
    EXPECT_EQ(WrittenText(config), "\n");

    // An empty configuration is never written.
    std::string existing = folder.Write("existing.cfg", "[a]\nk=v\n\n\n");
    CConfig empty(existing.c_str());
    EXPECT_EQ(empty.SaveFile(nullptr), -3);
    EXPECT_EQ(folder.Read("existing.cfg"), "[a]\nk=v\n\n\n");

    // A read-only file is not replaced; the caller hears of it.
    CConfig changed(existing.c_str());
    ASSERT_EQ(changed.Load(), 0);
    changed.WriteString("a", "k", "new");
    ASSERT_EQ(chmod(existing.c_str(), 0444), 0);
    EXPECT_EQ(changed.SaveFile(nullptr), -3);
    EXPECT_EQ(folder.Read("existing.cfg"), "[a]\nk=v\n\n\n");
    // A folder that cannot be written to fails the same way.
    EXPECT_EQ(changed.SaveFile(folder.Path("no/such/folder/x.cfg").c_str()), -3);

    // The backup copy goes beside the file; the permission bits of a
    // replaced file are kept.
    ASSERT_EQ(chmod(existing.c_str(), 0640), 0);
    EXPECT_EQ(changed.SaveCopy(nullptr), 0);
    EXPECT_EQ(folder.Read("existing.cfg.backup"), "[a]\nk=new\n\n\n");
    EXPECT_EQ(changed.SaveFile(nullptr), 0);
    struct stat info;
    ASSERT_EQ(stat(existing.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(changed.Touch(), 0);
}

TEST(ConfigStore, PasswordsReadDecryptedOrAsStored)
{
    TempFolder folder;
    std::string keyFile = folder.Path("rsa_key.der");
    SetRSAKeyFile(keyFile.c_str());
    CRSACipher cipher;
    char* encrypted = nullptr;
    int32_t encryptedLength = 0;
    ASSERT_EQ(cipher.Encrypt(6, "s3cret", &encryptedLength, &encrypted, nullptr), 0);
    CStr stored(encryptedLength, encrypted);
    std::free(encrypted);
    QuoteEscape(stored);  // the cipher's text holds line feeds

    CConfig config;
    config.WriteString("administrator", "password", stored.data);
    config.WriteString("proxy", "proxypass", "plain text");
    config.WriteString("proxy", "damaged", "499602D2ZZ");
    CStr out;
    EXPECT_EQ(config.ReadPassword("administrator", "password", out, nullptr), 0);
    EXPECT_EQ(Text(out), "s3cret");
    EXPECT_EQ(config.ReadPassword("proxy", "proxypass", out, nullptr), 0);
    EXPECT_EQ(Text(out), "plain text");
    EXPECT_EQ(config.ReadPassword("proxy", "damaged", out, nullptr), 0);
    EXPECT_EQ(Text(out), "499602D2ZZ");
    EXPECT_EQ(config.ReadPassword("proxy", "missing", out, ""), -1);
    EXPECT_EQ(Text(out), "");
    SetRSAKeyFile(nullptr);
}

}  // namespace
