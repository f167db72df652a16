#include "foundation/codecs/checksum.h"
#include "foundation/containers/seeded_hash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>

namespace {

// 1024 names that the fixed string hash puts in one bucket: each pair of
// bytes adds the same to h * 131 + c whichever of the two pairs it is.
std::vector<std::string> CollidingNames()
{
    std::vector<std::string> names;
    for (int bits = 0; bits < 1024; ++bits) {
        std::string name;
        for (int i = 0; i < 10; ++i)
            name += (bits >> i) & 1 ? std::string("b\xF7") : std::string("az");
        names.push_back(name + ".example");
    }
    return names;
}

TEST(SeededHash, NamesChosenToCollideInTheFixedHashSpreadOut)
{
    const std::vector<std::string> names = CollidingNames();
    std::set<uint32_t> fixedBuckets;
    std::set<uint64_t> seededBuckets;
    for (const std::string& name : names) {
        fixedBuckets.insert(HashString(name.c_str(), 1, 1024));
        seededBuckets.insert(SeededHash(name) % 1024);
        EXPECT_EQ(SeededHash(name), SeededHash(std::string_view(name)));
    }
    EXPECT_EQ(fixedBuckets.size(), 1u);
    // 1024 random picks of 1024 buckets fill about 647 of them.
    EXPECT_GT(seededBuckets.size(), 550u);
    EXPECT_NE(SeededHash(""), SeededHash(std::string_view("\0", 1)));
}

TEST(SeededHash, TransparentHasherFindsStringKeysByView)
{
    std::unordered_set<std::string, SeededHasher, std::equal_to<>> set{"mail.example", "mx.example"};
    EXPECT_NE(set.find(std::string_view("mx.example")), set.end());
    EXPECT_EQ(set.find(std::string_view("MX.example")), set.end());
}

}  // namespace
