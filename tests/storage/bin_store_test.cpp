// The single-instance file store: one content per set of equal bytes,
// colliding checksums kept apart, ids that cannot be forged, zipping,
// removal, searches, totals and the ".meta" files.
#include "core/config/config.h"
#include "core/xml/xml_document.h"
#include "foundation/files/zip_archive.h"
#include "storage/bin_store.h"
#include "storage/bin_store_secret.h"
#include "storage/storage_result.h"
#include "tests/support/core/shipped_descriptor.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

namespace {

// Tests also build their own CBinStoreId from this secret, to look inside the ids the store hands
// out or to sign crafted ones that the store must still refuse.
const std::string kSecret = "0123456789abcdef0123456789abcdef";

// Gives each test an empty folder and an open store. The folder is declared first, so it is
// destroyed after the store that works in it.
class BinStoreTest : public ::testing::Test {
protected:
    TempFolder folder;
    CBinStore store;

    // The lock and the secret are set before Open. The root is passed with a trailing backslash,
    // yet the tests find its files under "binfile/", so Open has to accept that ending.
    void SetUp() override
    {
        store.CreateLock(1);
        store.SetIdSecret(kSecret);
        ASSERT_EQ(store.Open(folder.Path("binfile\\").c_str(), folder.Path("work").c_str()), 0);
    }

    // Writes a source file and adds it.
    int32_t Add(const std::string& name, const std::string& content, std::string* id, bool zip = false,
                const char* type = "application/octet-stream", const char* text = "")
    {
        // Gives each source file a name of its own, such as "in/0report.pdf" and then
        // "in/1report.pdf", since one test may add the same name several times.
        static int serial = 0;
        std::string path = folder.Write("in/" + std::to_string(serial++) + name, content);
        // Hands back AddFile's own result: kStorageOk for a new content, kBinExisting when the
        // bytes were there already. Callers that accept either check for a result of at least 0.
        // The id may be null when the caller has no use for it.
        return store.AddFile(name.c_str(), path.c_str(), type, text, id, nullptr, nullptr, zip);
    }

    // Returns the stored bytes, or the word "zip" for a zipped content, whose file does not hold
    // the original bytes. It checks with EXPECT because the ASSERT macros cannot be used in a
    // function that returns a value.
    std::string ContentOf(const std::string& id)
    {
        CBinStore::FileInfo info;
        EXPECT_EQ(store.GetFileInfo(id.c_str(), info), kStorageOk);
        if (info.contentType == "application/x-zip-compressed")
            return "zip";
        return TempFolder::ReadPath(info.contentPath);
    }
};

// 300 bytes whose checksum is 0x7C87 (a zero run, "a", then the byte that is left out).
std::string Content7C87()
{
    return std::string(298, '\0') + "aZ";
}

}  // namespace

// The path is built from the content: 300 bytes is 12c in hex, the checksum 0x7C87 gives the
// folder 87, and the extension ends the name. The ".meta" file writes the same checksum in
// decimal, 31879. The second add changes that ".meta" file and writes no second content.
TEST_F(BinStoreTest, SameFileTwiceGivesOneContentAndTwoInstances)
{
    std::string first, second;
    ASSERT_EQ(Add("c:\\mail\\report.pdf", Content7C87(), &first, false, "application/pdf", "one"), kStorageOk);
    ASSERT_EQ(Add("report.pdf", Content7C87(), &second, false, "application/pdf", "two"), kBinExisting);
    EXPECT_NE(first, second);
    EXPECT_TRUE(folder.Exists("binfile/12c/87/12c_7c87_pdf.pdf"));
    EXPECT_FALSE(folder.Exists("in/0c:\\mail\\report.pdf")) << "the source is taken away";
    std::string meta = folder.Read("binfile/12c/87/12c_7c87_pdf.meta");
    EXPECT_EQ(meta.find("<?xml"), 0u);
    EXPECT_NE(meta.find("<file chk=\"31879\" flg=\"2\" size=\"300\" ext=\"pdf\">\r\n"), std::string::npos) << meta;
    EXPECT_NE(meta.find("<inst name=\"report.pdf\" ctype=\"application/pdf\""), std::string::npos);
    EXPECT_NE(meta.find(">\r\ntwo</inst>\r\n\r\n</file>\r\n"), std::string::npos) << meta;

    CBinStoreId ids(kSecret);
    CBinStoreIdParts parts;
    ASSERT_TRUE(ids.Decode(first.c_str(), parts));
    // The index is the instance's place within its entry. Size, checksum and extension are in the
    // id as well, and these are the parts the content's file name is made of.
    EXPECT_EQ(parts.index, 0);
    ASSERT_TRUE(ids.Decode(second.c_str(), parts));
    EXPECT_EQ(parts.index, 1);
    EXPECT_EQ(parts.size, 300u);
    EXPECT_EQ(parts.checksum, 0x7C87u);
    EXPECT_EQ(parts.extension, "pdf");

    CBinStore::FileInfo info;
    ASSERT_EQ(store.GetFileInfo(second.c_str(), info), kStorageOk);
    EXPECT_EQ(info.name, "report.pdf");
    EXPECT_EQ(info.text, "two");
    EXPECT_EQ(info.size, 300u);
    EXPECT_EQ(info.contentType, "application/pdf");
    // Files and Live count instances, not contents: one content added twice gives 2.
    EXPECT_EQ(store.Files(), 2);
    EXPECT_EQ(store.Live(), 2);
}

TEST_F(BinStoreTest, FilesThatCollideOnTheChecksumStayTwoContents)
{
    // Same size, and the only different byte is the one the checksum leaves out.
    std::string a = std::string(2000, 'm') + "A";
    std::string b = std::string(2000, 'm') + "B";
    // Four adds must end as two contents with two instances each. The checksum cannot tell a from
    // b, so the store has to compare the bytes to choose which content an instance joins.
    std::string idA, idB, idA2, idB2;
    ASSERT_EQ(Add("x.txt", a, &idA), kStorageOk);
    ASSERT_EQ(Add("x.txt", b, &idB), kStorageOk) << "different bytes are a new content";
    ASSERT_EQ(Add("y.txt", a, &idA2), kBinExisting);
    ASSERT_EQ(Add("z.txt", b, &idB2), kBinExisting);
    EXPECT_EQ(ContentOf(idA), a);
    EXPECT_EQ(ContentOf(idB), b);
    EXPECT_EQ(ContentOf(idA2), a);
    EXPECT_EQ(ContentOf(idB2), b);
    CBinStore::FileInfo info;
    ASSERT_EQ(store.GetFileInfo(idB2.c_str(), info), kStorageOk);
    EXPECT_EQ(info.name, "z.txt");
    // The content that came second under the same size, checksum and extension gets "-1" in its
    // file name, and its later instances must lead there too.
    EXPECT_NE(info.contentPath.find("_txt-1.txt"), std::string::npos) << info.contentPath;

    // Zipped contents are compared by their unpacked bytes.
    std::string zipA, zipB, zipA2;
    ASSERT_EQ(Add("big.doc", a + "1", &zipA, true), kStorageOk);
    ASSERT_EQ(Add("big.doc", b + "1", &zipB, true), kStorageOk);
    ASSERT_EQ(Add("big.doc", a + "1", &zipA2, true), kBinExisting);
    ASSERT_EQ(store.GetFileInfo(zipA2.c_str(), info), kStorageOk);
    // The reported type is that of the zip file, not the "application/octet-stream" passed to Add,
    // so a caller can tell that the content needs unpacking.
    EXPECT_EQ(info.contentType, "application/x-zip-compressed");
    EXPECT_NE(info.contentPath.find(".zip"), std::string::npos);
}

TEST_F(BinStoreTest, IdsCannotBeAlteredOrForgedIntoOtherPaths)
{
    std::string id;
    ASSERT_EQ(Add("note.txt", "hello", &id), kStorageOk);
    CBinStore::FileInfo info;
    // Changes one character at the start, in the middle and near the end. The very last characters
    // are avoided, because in base64 they can be padding or carry bits that decoding drops, and
    // such a change might leave the decoded bytes as they were.
    for (size_t at : {size_t{0}, id.size() / 2, id.size() - 3}) {
        std::string altered = id;
        // Writes 'A', or 'B' where an 'A' already stands, so the character differs in every case.
        altered[at] = altered[at] == 'A' ? 'B' : 'A';
        EXPECT_EQ(store.GetFileInfo(altered.c_str(), info), kBinBadId) << altered;
    }
    EXPECT_EQ(store.GetFileInfo("", info), kBinBadId);
    EXPECT_EQ(store.GetFileInfo("not base64 at all", info), kBinBadId);

    // An id of another installation.
    CBinStoreId other("another secret of enough bytes");
    // This id is well formed, but it was made with another secret.
    std::string foreign = other.Encode({5, 0, "txt", 0, 0});
    EXPECT_EQ(store.GetFileInfo(foreign.c_str(), info), kBinBadId);

    // Even a correctly signed id does not carry a path through its extension.
    CBinStoreId same(kSecret);
    // Encode signs these extensions without complaint, so the refusal has to come from Decode. The
    // cases are slashes and dots, an underscore (which separates the parts of a file name), a
    // space, and a name of 17 letters.
    for (const char* extension : {"../../etc", "a/b", "txt_x", "tx t", "abcdefghijklmnopq"}) {
        std::string crafted = same.Encode({5, 0, extension, 0, 0});
        CBinStoreIdParts parts;
        EXPECT_FALSE(same.Decode(crafted.c_str(), parts)) << extension;
        EXPECT_EQ(store.GetFileInfo(crafted.c_str(), info), kBinBadId) << extension;
    }

    // A store without a secret hands out no ids and accepts none.
    CBinStore bare;
    ASSERT_EQ(bare.Open(folder.Path("bare").c_str(), folder.Path("work").c_str()), 0);
    std::string path = folder.Write("in/bare.txt", "data");
    std::string none;
    EXPECT_EQ(bare.AddFile("bare.txt", path.c_str(), "text/plain", "", &none, nullptr, nullptr, false), kBinBadId);
    EXPECT_EQ(bare.GetFileInfo(id.c_str(), info), kBinBadId);
}

TEST_F(BinStoreTest, NamesWithoutOrWithOddExtensionsAreStoredAndFound)
{
    // The names are the size and the checksum in hex, followed by the extension when it can be
    // used. "tar_gz" holds an underscore and "p df" a space, so both files are stored without one,
    // while "PDF" keeps its capitals.
    struct Case {
        std::string name;
        std::string file;   // expected content file name
    } cases[] = {
        {"README", "5_0"},
        {"archive.tar_gz", "6_0"},
        {"odd.p df", "7_0"},
        {"x.PDF", "8_0_PDF.PDF"},
    };
    size_t length = 5;
    for (const Case& c : cases) {
        std::string id;
        // The zeros add nothing to the checksum and the last byte is left out of it, so only the
        // size tells the four contents apart. Length 5 gives "5_0", and the next case has 6 bytes.
        std::string content = std::string(length - 1, '\0') + "k";   // checksum 0
        ASSERT_EQ(Add(c.name, content, &id), kStorageOk) << c.name;
        CBinStore::FileInfo info;
        ASSERT_EQ(store.GetFileInfo(id.c_str(), info), kStorageOk) << c.name;
        EXPECT_EQ(info.name, c.name);
        EXPECT_EQ(info.contentPath.substr(info.contentPath.rfind('/') + 1), c.file);
        EXPECT_EQ(TempFolder::ReadPath(info.contentPath), content);
        ++length;
    }
}

TEST_F(BinStoreTest, NegativeChecksumFolderAndZipRules)
{
    std::string id;
    // The literal holds zero bytes, so its length of 4 is passed explicitly; with the 296 zeros
    // that makes 300 bytes, 12c. The checksum 0x8189a9a1 is -2121684575 as a signed number. Its
    // remainder by 1024 is -607, which is fffffda1 in hex and names the folder.
    ASSERT_EQ(Add("n.bin", std::string(296, '\0') + std::string("\x08\0\0Z", 4), &id, true), kStorageOk);
    EXPECT_TRUE(folder.Exists("binfile/12c/fffffda1/12c_8189a9a1_bin.bin")) << "small files are never zipped";

    // Zipping is asked for in every case, but the name or the type can rule it out.
    // "movie.WMV.txt" stays plain although it ends in ".txt" and its type is text/plain, so a part
    // inside the name counts as well.
    struct Case {
        std::string name;
        const char* type;
        bool zipped;
    } cases[] = {
        {"big.txt", "text/plain", true},
        {"movie.WMV.txt", "text/plain", false},
        {"photo.jpg", "image/jpeg", false},
        {"pack.rar", "application/octet-stream", false},
    };
    size_t length = 5000;
    for (const Case& c : cases) {
        // Each case gets a length of its own, from 5000 up, so that no case joins the content of
        // the one before it and takes over its zipped or plain form.
        std::string content(length++, 'z');
        ASSERT_EQ(Add(c.name, content, &id, true, c.type), kStorageOk);
        CBinStore::FileInfo info;
        ASSERT_EQ(store.GetFileInfo(id.c_str(), info), kStorageOk);
        EXPECT_EQ(info.contentPath.substr(info.contentPath.size() - 4) == ".zip", c.zipped) << c.name;
        if (!c.zipped) {
            EXPECT_EQ(TempFolder::ReadPath(info.contentPath), content) << c.name;
        }
    }
}

TEST_F(BinStoreTest, RemovalMarksThenDeletesAndKeepsLaterIdsInPlace)
{
    std::string ids[3];
    for (std::string& id : ids)
        ASSERT_GE(Add("r.txt", "remove me", &id, false, "text/plain", "t"), 0);
    CBinStore::FileInfo info;
    ASSERT_EQ(store.GetFileInfo(ids[0].c_str(), info), kStorageOk);
    std::string contentPath = info.contentPath;
    // Cuts the four characters of ".txt" off the content's path; the ".meta" file has the same
    // name up to that point.
    std::string metaPath = contentPath.substr(0, contentPath.size() - 4) + ".meta";

    // The first instance goes for good; the others keep their ids.
    ASSERT_EQ(store.RemoveFile(ids[0].c_str(), nullptr, true), kStorageOk);
    EXPECT_EQ(store.GetFileInfo(ids[0].c_str(), info), kBinNoInstance);
    ASSERT_EQ(store.GetFileInfo(ids[2].c_str(), info), kStorageOk);
    EXPECT_EQ(info.text, "t");
    // Not final: marked, the content stays with flag 4 once none is live.
    ASSERT_EQ(store.RemoveFile(ids[1].c_str(), nullptr, false), kStorageOk);
    ASSERT_EQ(store.RemoveFile(ids[2].c_str(), nullptr, false), kStorageOk);
    EXPECT_TRUE(std::filesystem::exists(contentPath));
    std::string text = TempFolder::ReadPath(metaPath);
    // The 6 is the 2 that a content in use carries plus the 4 that marks it as having no live
    // instance. The add below clears the 4 again.
    EXPECT_NE(text.find("flg=\"6\""), std::string::npos) << text;
    // Adding the bytes again brings the content back to life.
    std::string again;
    ASSERT_EQ(Add("r2.txt", "remove me", &again), kBinExisting);
    EXPECT_NE(TempFolder::ReadPath(metaPath).find("flg=\"2\""), std::string::npos);
    // Final removal of the last instance deletes both files.
    ASSERT_EQ(store.RemoveFile(again.c_str(), nullptr, true), kStorageOk);
    EXPECT_FALSE(std::filesystem::exists(contentPath));
    EXPECT_FALSE(std::filesystem::exists(metaPath));
    // The whole entry is gone, hence kBinMissing. Above, with the entry still there and just the
    // instance removed, the answer was kBinNoInstance.
    EXPECT_EQ(store.GetFileInfo(again.c_str(), info), kBinMissing);

    // With a folder the content is moved there first.
    std::string moved;
    ASSERT_EQ(Add("m.txt", "move me", &moved), kStorageOk);
    std::filesystem::create_directories(folder.Path("out"));
    ASSERT_EQ(store.RemoveFile(moved.c_str(), folder.Path("out").c_str(), true), kStorageOk);
    int movedFiles = 0;
    for (const auto& file : std::filesystem::directory_iterator(folder.Path("out"))) {
        EXPECT_EQ(TempFolder::ReadPath(file.path().string()), "move me");
        ++movedFiles;
    }
    EXPECT_EQ(movedFiles, 1);
    EXPECT_EQ(store.RemoveFile(moved.c_str(), folder.Path("missing").c_str(), true), kBinMissing);
}

// A removal decided on an earlier reading of the store (an expiry pass
// while messages are stored) must not take what was added since: the
// content stays in place while another instance lives, and an instance
// younger than addedBefore (its id taken again) is left alone.
TEST_F(BinStoreTest, RemovalKeepsWhatAYoungerOrAnotherLiveInstanceNeeds)
{
    std::filesystem::create_directories(folder.Path("out"));
    std::string old, young;
    ASSERT_EQ(Add("a.txt", "shared bytes", &old), kStorageOk);
    ASSERT_EQ(Add("b.txt", "shared bytes", &young), kBinExisting);
    // Read after both adds, so neither instance can have a later time than this. The hour taken
    // off or added below keeps the outcome clear of clock rounding.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));

    ASSERT_EQ(store.RemoveFile(old.c_str(), folder.Path("out").c_str(), true), kStorageOk);
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path("out"))) << "a live instance still needs the content";
    EXPECT_EQ(ContentOf(young), "shared bytes");

    // The young instance was added at or before now, not before an hour ago.
    EXPECT_EQ(store.RemoveFile(young.c_str(), folder.Path("out").c_str(), true, now - 3600), kBinNoInstance);
    EXPECT_EQ(ContentOf(young), "shared bytes");
    ASSERT_EQ(store.RemoveFile(young.c_str(), folder.Path("out").c_str(), true, now + 3600), kStorageOk);
    CBinStore::FileInfo info;
    EXPECT_EQ(store.GetFileInfo(young.c_str(), info), kBinMissing);
    int moved = 0;
    for (const auto& file : std::filesystem::directory_iterator(folder.Path("out"))) {
        EXPECT_EQ(TempFolder::ReadPath(file.path().string()), "shared bytes");
        ++moved;
    }
    EXPECT_EQ(moved, 1) << "the last live instance takes the content along";

    // A walk ends when its callback says so.
    for (const char* bytes : {"one", "two", "three"})
        ASSERT_EQ(Add("w.txt", bytes, nullptr), kStorageOk);
    int visited = 0;
    // The callback returns true at the first entry and false at the second, so the walk stops
    // there although a third content is stored.
    store.ForEachEntryWhile([&](CBinStoreEntry&) { return ++visited < 2; });
    EXPECT_EQ(visited, 2);
}

TEST_F(BinStoreTest, InstanceTextsAndNamesReadBackVerbatim)
{
    const std::string texts[] = {"plain", "line one\r\nline two\r\n", "<b>&amp; \"quoted\" 'x'</b>", "",
                                 "\xC3\xA9t\xC3\xA9", "trailing\n"};
    // All the texts go to the same bytes, so the first add makes the content and the later ones
    // join it; the check for at least 0 accepts both. Each text is read back while the others
    // stand beside it in one ".meta" file, so markup in one must not spill into the next.
    for (const std::string& text : texts) {
        std::string id;
        ASSERT_GE(Add("name & \"q\".txt", "same bytes", &id, false, "text/plain", text.c_str()), 0);
        CBinStore::FileInfo info;
        ASSERT_EQ(store.GetFileInfo(id.c_str(), info), kStorageOk);
        EXPECT_EQ(info.text, text);
        // A double quote in a name comes back as a single one, whereas texts keep theirs.
        EXPECT_EQ(info.name, "name & 'q'.txt");
    }
}

TEST_F(BinStoreTest, DamagedMetaIsLeftAloneAndTheNewFileStoredBeside)
{
    std::string id;
    ASSERT_EQ(Add("d.txt", "damaged one", &id), kStorageOk);
    CBinStore::FileInfo info;
    ASSERT_EQ(store.GetFileInfo(id.c_str(), info), kStorageOk);
    std::string metaPath = info.contentPath.substr(0, info.contentPath.size() - 4) + ".meta";
    std::string damaged = "<file chk=\"1\"><inst";
    std::filesystem::resize_file(metaPath, 0);
    {
        std::ofstream(metaPath, std::ios::binary) << damaged;
    }
    // The id itself is still good, so the failure is reported as kBinBadMeta and not as a bad id.
    EXPECT_EQ(store.GetFileInfo(id.c_str(), info), kBinBadMeta);
    std::string again;
    // The answer is kStorageOk, not kBinExisting: an entry that cannot be read cannot be joined,
    // even though its content has the same bytes. The new entry must also leave the damaged
    // ".meta" file as it is.
    ASSERT_EQ(Add("d.txt", "damaged one", &again), kStorageOk);
    EXPECT_EQ(TempFolder::ReadPath(metaPath), damaged);
    EXPECT_EQ(ContentOf(again), "damaged one");
}

TEST_F(BinStoreTest, TotalsSearchAndWalk)
{
    std::string id;
    ASSERT_EQ(Add("alpha.txt", std::string(3000, 'a'), &id, false, "text/plain", "first text"), kStorageOk);
    ASSERT_EQ(Add("beta.txt", std::string(5000, 'b'), &id, false, "text/plain", "second"), kStorageOk);
    ASSERT_EQ(Add("gamma.txt", std::string(3000, 'a'), &id, false, "text/plain", "third"), kBinExisting);
    std::string totals = folder.Read("binfile/binstore.dat");
    EXPECT_EQ(totals.find("<meta ver=\"1\" start=\""), 0u);
    EXPECT_NE(totals.find("\" files=\"3\" live=\"3\" size=\"8\"/>"), std::string::npos) << totals;

    // Opened over the same root, this store has to find its totals in "binstore.dat". The size is
    // summed for each instance: 3000 / 1024 gives 2 and 5000 / 1024 gives 4, so 2 + 4 + 2 = 8,
    // where the 11000 bytes taken together would give 10.
    CBinStore reopened;
    reopened.SetIdSecret(kSecret);
    ASSERT_EQ(reopened.Open(folder.Path("binfile").c_str(), folder.Path("work").c_str()), 0);
    EXPECT_EQ(reopened.Files(), 3);
    EXPECT_EQ(reopened.SizeKB(), 8);   // 2 + 4 + 2 KB, each truncated

    int contents = 0, instances = 0;
    store.ForEachEntry([&](CBinStoreEntry& entry) {
        ++contents;
        instances += static_cast<int>(entry.instances.size());
    });
    EXPECT_EQ(contents, 2);
    EXPECT_EQ(instances, 3);

    // A query with neither a name nor a text pattern is refused; to find everything, pass "*".
    CBinStoreQuery none;
    EXPECT_EQ(store.Search(none), kBinNoInstance);
    struct Case {
        std::string name;
        std::string text;
        uint64_t minSize;
        // Counts contents, not instances. "*.TXT" fits all three names, but alpha.txt and
        // gamma.txt share one content, so 2 are counted. The match also ignores case.
        int counted;
        size_t matches;   // of the first result
    } cases[] = {
        {"*.TXT", "", 0, 2, 0},
        {"gamma*", "", 0, 1, 1},
        {"", "*text*", 0, 1, 1},
        {"*", "", 4000, 1, 1},
        {"nothing*", "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        CBinStoreQuery query;
        query.namePattern = c.name;
        query.textPattern = c.text;
        query.minSize = c.minSize;
        ASSERT_EQ(store.Search(query), kStorageOk);
        EXPECT_EQ(query.counted, c.counted) << c.name << c.text;
        // A 0 in the table means the matches are not checked. For "gamma*" the content has two
        // instances, and the result lists just the one whose name fits.
        if (c.matches) {
            ASSERT_FALSE(query.results.empty());
            EXPECT_EQ(query.results[0].matches.size(), c.matches) << c.name << c.text;
        }
    }
    CBinStoreQuery paged;
    paged.namePattern = "*";
    // Two contents fit and the first is skipped, so one result is left although five were asked
    // for.
    paged.start = 1;
    paged.count = 5;
    ASSERT_EQ(store.Search(paged), kStorageOk);
    EXPECT_EQ(paged.results.size(), 1u);

    CStr stats;
    store.StatXML(stats);
    std::string text(stats.data, static_cast<size_t>(stats.length));
    // The expected text stops at "diskspace", whose value depends on the file system the test runs
    // on.
    EXPECT_EQ(text.find("<stat name=\"files\" value=\"3\"/>\n<stat name=\"size\" value=\"8\"/>\n"
                        "<stat name=\"livefiles\" value=\"3\"/>\n<stat name=\"diskdata\" value=\"8\"/>\n"
                        "<stat name=\"diskspace\""), 0u) << text;
    EXPECT_NE(text.find("<stat name=\"days\" value=\"1\"/>"), std::string::npos);

    // With "keep" the totals fall to 0 but the files stay, and an id handed out earlier still
    // finds its bytes. Clear with null then removes the contents and leaves "binstore.dat" in
    // place.
    EXPECT_EQ(store.Clear("keep"), kBinNotCleared);
    EXPECT_EQ(store.Files(), 0);
    EXPECT_EQ(ContentOf(id), std::string(3000, 'a'));
    EXPECT_EQ(store.Clear(nullptr), kStorageOk);
    CBinStore::FileInfo info;
    EXPECT_EQ(store.GetFileInfo(id.c_str(), info), kBinMissing);
    EXPECT_TRUE(folder.Exists("binfile/binstore.dat"));
}

// A crash inside a batch may leave a ".meta" file naming a content that
// never reached the disk whole: the next add of those bytes puts it back,
// and both instances find it.
TEST_F(BinStoreTest, ContentCutShortByACrashIsPutBackByTheNextAdd)
{
    struct Case {
        bool zip;
        bool removeContent;   // else cut to a few bytes
    } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        // The lengths run 6000, 6010, 6020, 6030, so each case has its own content and does not
        // meet the one repaired before it.
        const std::string bytes(6000 + 10 * n++, 'c');
        std::string first, second;
        ASSERT_EQ(Add("cut.txt", bytes, &first, c.zip, "text/plain"), kStorageOk);
        CBinStore::FileInfo info;
        ASSERT_EQ(store.GetFileInfo(first.c_str(), info), kStorageOk);
        if (c.removeContent)
            std::filesystem::remove(info.contentPath);
        else
            std::filesystem::resize_file(info.contentPath, 10);

        // The ".meta" file is intact, so the add joins the old entry. It must still notice that
        // the content file is missing or short, and write it again under the same path, or both
        // ids would lead to damaged bytes.
        ASSERT_EQ(Add("again.txt", bytes, &second, c.zip, "text/plain"), kBinExisting);
        for (const std::string& id : {first, second}) {
            CBinStore::FileInfo found;
            ASSERT_EQ(store.GetFileInfo(id.c_str(), found), kStorageOk);
            EXPECT_EQ(found.contentPath, info.contentPath) << "no variant beside it";
            std::string content;
            if (c.zip) {
                // The repaired archive is unpacked, since its own bytes say nothing about whether
                // the content is whole.
                CZipArchive archive;
                CStr stored;
                ASSERT_EQ(archive.Open(found.contentPath.c_str(), kZipRead), kZipOk);
                ASSERT_EQ(archive.ReadFirst(&stored, nullptr), kZipOk);
                content.assign(stored.data, static_cast<size_t>(stored.length));
            } else {
                content = TempFolder::ReadPath(found.contentPath);
            }
            EXPECT_EQ(content, bytes);
        }
    }
}

// Adds inside a batch answer before their syncs; the outermost CommitBatch
// answers for every one of them, and the next batch starts clean.
TEST_F(BinStoreTest, ABatchAnswersForEverySyncItPutOff)
{
    store.BeginBatch();
    std::string id;
    ASSERT_EQ(Add("late.txt", std::string(2000, 'l'), &id), kStorageOk);
    CBinStore::FileInfo info;
    ASSERT_EQ(store.GetFileInfo(id.c_str(), info), kStorageOk);
    store.BeginBatch();
    EXPECT_EQ(store.CommitBatch(), kStorageOk) << "an inner batch leaves the syncs to the outer one";
    // Takes away the folder that the put-off sync needs, so the outer commit has a failure to
    // report although the add itself answered kStorageOk.
    std::filesystem::remove_all(std::filesystem::path(info.contentPath).parent_path());
    EXPECT_EQ(store.CommitBatch(), kBinFileFailed) << "the content's folder could not be synced";

    // The failure of the batch before must not show up in this one. SyncAhead is called between
    // two adds, and the commit still has to answer for both.
    store.BeginBatch();
    ASSERT_EQ(Add("next.txt", std::string(2100, 'n'), &id), kStorageOk);
    store.SyncAhead();
    ASSERT_EQ(Add("last.txt", std::string(2200, 'n'), &id), kStorageOk);
    EXPECT_EQ(store.CommitBatch(), kStorageOk);
    EXPECT_EQ(ContentOf(id), std::string(2200, 'n'));
}

// The totals are written without a sync; lost or torn, they are counted
// again from the ".meta" files.
TEST_F(BinStoreTest, LostTotalsAreCountedAgainFromTheMetaFiles)
{
    std::string id;
    ASSERT_EQ(Add("one.txt", std::string(3000, '1'), &id, false, "text/plain"), kStorageOk);
    ASSERT_EQ(Add("two.txt", std::string(5000, '2'), &id, false, "text/plain"), kStorageOk);
    // A removal that is not final marks the instance: it keeps counting in the files and the size
    // but no longer as live. With the three adds that makes 3 files, 2 live and 2 + 4 + 2 KB.
    ASSERT_EQ(store.RemoveFile(id.c_str(), nullptr, false), kStorageOk);
    ASSERT_EQ(Add("three.txt", std::string(3000, '1'), &id, false, "text/plain"), kBinExisting);
    const int64_t started = store.StartTime();
    const char* const damaged[] = {"", "<meta ver=\"1\" start=\"12", nullptr};  // null: missing
    for (const char* totals : damaged) {
        SCOPED_TRACE(totals ? totals : "missing");
        if (totals)
            folder.Write("binfile/binstore.dat", totals);
        else
            std::filesystem::remove(folder.Path("binfile/binstore.dat"));
        CBinStore reopened;
        reopened.SetIdSecret(kSecret);
        ASSERT_EQ(reopened.Open(folder.Path("binfile").c_str(), folder.Path("work").c_str()), kStorageOk);
        EXPECT_EQ(reopened.Files(), 3);
        EXPECT_EQ(reopened.Live(), 2);
        EXPECT_EQ(reopened.SizeKB(), 2 + 4 + 2);
        EXPECT_GE(reopened.StartTime(), started) << "the first add";
        EXPECT_LE(reopened.StartTime(), static_cast<int64_t>(time(nullptr)));
        // Open also writes the recounted totals back, so the next start finds a whole file again.
        EXPECT_NE(folder.Read("binfile/binstore.dat").find(" files=\"3\" live=\"2\" size=\"8\"/>"),
                  std::string::npos);
    }
}

// Removals of every kind leave the totals as a recount of the ".meta"
// files finds them.
TEST_F(BinStoreTest, RemovalsKeepTheTotalsAsARecountFindsThem)
{
    std::string a[3], b;
    for (std::string& id : a)
        ASSERT_GE(Add("a.txt", std::string(3000, 'a'), &id, false, "text/plain"), 0);
    ASSERT_EQ(Add("b.txt", std::string(5000, 'b'), &b, false, "text/plain"), kStorageOk);
    // The steps build on each other, so their order matters. They start from 4 files, 4 live and 3
    // * 2 + 4 = 10 KB. Marking an instance lowers live alone; dropping it lowers the files and the
    // size too. When a[1], the last live one, goes, the marked a[0] goes with it, which leaves b's
    // 4 KB.
    struct Step {
        const char* what;
        std::string id;
        bool final;
        int64_t files, live, sizeKB;
    } steps[] = {
        {"first of three, final: marked", a[0], true, 4, 3, 10},
        {"last of three, not final: marked", a[2], false, 4, 2, 10},
        {"the marked last one, final: dropped", a[2], true, 3, 2, 8},
        {"the last live one, final: the entry goes", a[1], true, 1, 1, 4},
        {"the only one, not final: the content stays", b, false, 1, 0, 4},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_EQ(store.RemoveFile(step.id.c_str(), nullptr, step.final), kStorageOk);
        EXPECT_EQ(store.Files(), step.files);
        EXPECT_EQ(store.Live(), step.live);
        EXPECT_EQ(store.SizeKB(), step.sizeKB);
        // Without the stored totals the second store has to count from the ".meta" files, which
        // gives a result independent of the running totals.
        std::filesystem::remove(folder.Path("binfile/binstore.dat"));
        CBinStore recounted;
        ASSERT_EQ(recounted.Open(folder.Path("binfile").c_str(), folder.Path("work").c_str()), kStorageOk);
        EXPECT_EQ(recounted.Files(), step.files);
        EXPECT_EQ(recounted.Live(), step.live);
        EXPECT_EQ(recounted.SizeKB(), step.sizeKB);
    }
}

TEST(BinStoreSecret, MadeOnceFromRandomBytesAndStored)
{
    TempFolder folder;
    CXMLDocument descriptor;
    ASSERT_TRUE(LoadShippedDescriptor(descriptor));
    // The section is there but holds no secret, so the first call has to make one.
    std::string path = folder.Write("quarn.cfg", "[BinStore]\r\n");
    std::string first, second, third;
    {
        CConfig config(path.c_str());
        ASSERT_EQ(config.Load(), 0);
        ASSERT_EQ(LoadBinStoreSecret(config, descriptor.root, first), kStorageOk);
        EXPECT_EQ(first.size(), 64u);
        EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
        // The second call on the same configuration must return the stored secret. A fresh one
        // would make every id handed out before unreadable.
        ASSERT_EQ(LoadBinStoreSecret(config, descriptor.root, second), kStorageOk);
        EXPECT_EQ(second, first);
    }
    EXPECT_NE(folder.Read("quarn.cfg").find("IdSecret="), std::string::npos);
    // A new CConfig reads the file again, so the secret has to come from disk and not from the
    // memory of the first one.
    CConfig reloaded(path.c_str());
    ASSERT_EQ(reloaded.Load(), 0);
    ASSERT_EQ(LoadBinStoreSecret(reloaded, descriptor.root, third), kStorageOk);
    EXPECT_EQ(third, first);

    TempFolder other;
    std::string otherPath = other.Write("quarn.cfg", "[BinStore]\r\n");
    CConfig otherConfig(otherPath.c_str());
    ASSERT_EQ(otherConfig.Load(), 0);
    std::string otherSecret;
    ASSERT_EQ(LoadBinStoreSecret(otherConfig, descriptor.root, otherSecret), kStorageOk);
    EXPECT_NE(otherSecret, first) << "every installation makes its own";
}
