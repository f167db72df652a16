#include "net/lookup_index.h"

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <random>
#include <string>

namespace {

// Entries whose hashes are drawn from a few values, so that runs of taken
// slots form, meet, and wrap past the end of the array; every step of
// adds and removals is checked against a std::map.
TEST(LookupIndexTest, ClusteredAddsAndRemovalsStayFindableThroughGrowth)
{
    for (const uint64_t spread : {uint64_t{3}, uint64_t{40}, uint64_t{1} << 40}) {
        SCOPED_TRACE(spread);
        std::mt19937_64 random(spread);
        CLookupIndex index;
        std::list<CLookupEntry> store;
        std::map<std::string, CLookupEntry*> model;
        for (int step = 0; step < 6000; ++step) {
            const std::string name = "n" + std::to_string(random() % 700);
            auto known = model.find(name);
            if (known == model.end() && random() % 3 != 0) {
                CLookupEntry& entry = store.emplace_back();
                entry.name = name;
                // Just below a power of two: the home slots lie at the end
                // of the array, whatever its length, and runs wrap.
                entry.hash = ~uint64_t{0} - random() % spread;
                index.Add(&entry);
                model[name] = &entry;
            } else if (known != model.end()) {
                index.Remove(known->second);
                model.erase(known);
            }
            ASSERT_EQ(index.GetCount(), model.size());
            if (step % 97 == 0 || step > 5900) {
                for (const auto& [key, entry] : model)
                    ASSERT_EQ(index.Find(key, entry->hash), entry) << key;
            }
        }
        for (const CLookupEntry& entry : store) {
            if (!model.count(entry.name))
                EXPECT_EQ(index.Find(entry.name, entry.hash), nullptr) << entry.name;
        }
    }
}

TEST(LookupIndexTest, SameHashDifferentNamesAreTold)
{
    CLookupIndex index;
    CLookupEntry first, second;
    first.name = "mail.example.test";
    second.name = "www.example.test";
    first.hash = second.hash = 7;
    index.Add(&first);
    index.Add(&second);
    EXPECT_EQ(index.Find("www.example.test", 7), &second);
    EXPECT_EQ(index.Find("ftp.example.test", 7), nullptr);
    index.Remove(&first);
    EXPECT_EQ(index.Find("mail.example.test", 7), nullptr);
    EXPECT_EQ(index.Find("www.example.test", 7), &second);
}

}  // namespace
