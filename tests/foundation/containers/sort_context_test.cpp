#include "foundation/containers/sort_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct CountingCompare {
    void* expected = nullptr;  // the context every call must see
    int calls = 0;
    int wrongContext = 0;
};

int CompareInts(void* context, const void* a, const void* b)
{
    auto* counted = static_cast<CountingCompare*>(context);
    ++counted->calls;
    if (counted->expected != context)
        ++counted->wrongContext;
    int x = *static_cast<const int*>(a);
    int y = *static_cast<const int*>(b);
    return x < y ? -1 : x > y;
}

std::vector<int> MakeInput(const std::string& shape, size_t count, std::mt19937& random)
{
    std::vector<int> values(count);
    for (size_t i = 0; i < count; ++i) {
        int n = static_cast<int>(i);
        if (shape == "random")
            values[i] = static_cast<int>(random());
        else if (shape == "few distinct")
            values[i] = static_cast<int>(random() % 4);
        else if (shape == "all equal")
            values[i] = 7;
        else if (shape == "sorted")
            values[i] = n;
        else if (shape == "reversed")
            values[i] = -n;
        else if (shape == "organ pipe")
            values[i] = std::min<int>(n, static_cast<int>(count) - n);
        else if (shape == "sawtooth")
            values[i] = n % 13;
        else if (shape == "extremes")
            values[i] = n % 2 ? INT32_MIN : INT32_MAX;
    }
    return values;
}

TEST(SortWithContext, MatchesStdSortOverShapesAndSizes)
{
    const char* shapes[] = {"random",   "few distinct", "all equal", "sorted",
                            "reversed", "organ pipe",   "sawtooth",  "extremes"};
    const size_t sizes[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 39, 40, 41, 42, 100, 1000, 10007};
    std::mt19937 random(12345);
    for (const char* shape : shapes) {
        for (size_t count : sizes) {
            std::vector<int> values = MakeInput(shape, count, random);
            std::vector<int> expected = values;
            std::sort(expected.begin(), expected.end());
            CountingCompare counted;
            counted.expected = &counted;
            SortWithContext(values.data(), values.size(), sizeof(int), &counted, CompareInts);
            EXPECT_EQ(values, expected) << shape << ", " << count << " elements";
            EXPECT_EQ(counted.wrongContext, 0) << shape << ", " << count << " elements";
            if (count < 2) {
                EXPECT_EQ(counted.calls, 0) << shape << ", " << count << " elements";
            }
        }
    }
}

TEST(SortWithContext, OrderedAndEqualInputNeedAboutLinearComparisons)
{
    // Ordered input ends in insertion sort after a pass without exchanges;
    // equal input gathers everything around the pivot in one pass.
    struct Case {
        const char* shape;
        int limitPerElement;
    } cases[] = {{"sorted", 4}, {"all equal", 2}};
    std::mt19937 random(1);
    for (const Case& c : cases) {
        std::vector<int> values = MakeInput(c.shape, 5000, random);
        CountingCompare counted;
        counted.expected = &counted;
        SortWithContext(values.data(), values.size(), sizeof(int), &counted, CompareInts);
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << c.shape;
        EXPECT_LT(counted.calls, c.limitPerElement * 5000) << c.shape;
    }
}

// Descending or ascending, chosen through the context.
int CompareByDirection(void* context, const void* a, const void* b)
{
    int direction = *static_cast<int*>(context);
    double x = *static_cast<const double*>(a);
    double y = *static_cast<const double*>(b);
    return direction * (x < y ? -1 : x > y);
}

TEST(SortWithContext, ContextSelectsTheOrder)
{
    std::vector<double> values = {3.5, -1, 8, 0, 2.25, 8, -7, 100, 42, 1e-3};
    int descending = -1;
    SortWithContext(values.data(), values.size(), sizeof(double), &descending, CompareByDirection);
    EXPECT_TRUE(std::is_sorted(values.rbegin(), values.rend()));
    int ascending = 1;
    SortWithContext(values.data(), values.size(), sizeof(double), &ascending, CompareByDirection);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
}

// Elements whose first byte is the key; the rest must travel with it.
int CompareFirstByte(void*, const void* a, const void* b)
{
    return *static_cast<const unsigned char*>(a) - *static_cast<const unsigned char*>(b);
}

TEST(SortWithContext, OddSizesAndMisalignedBasesKeepElementsWhole)
{
    struct Case {
        size_t size;
        size_t offset;  // of the array from a 4-byte boundary
    } cases[] = {{3, 0}, {5, 0}, {4, 1}, {4, 2}, {8, 0}, {8, 3}, {12, 0}, {1, 0}, {1, 1}};
    std::mt19937 random(99);
    for (const Case& c : cases) {
        for (size_t count : {2u, 6u, 7u, 41u, 500u}) {
            // Every element: key byte, then bytes derived from key and index,
            // so that a torn element cannot go unnoticed.
            std::vector<std::string> elements(count);
            for (size_t i = 0; i < count; ++i) {
                std::string& e = elements[i];
                e.push_back(static_cast<char>(random() % 16));
                for (size_t j = 1; j < c.size; ++j)
                    e.push_back(static_cast<char>(e[0] * 31 + i * 7 + j));
            }
            alignas(8) std::vector<unsigned char> storage(c.offset + count * c.size + 8);
            unsigned char* base = storage.data() + c.offset;
            for (size_t i = 0; i < count; ++i)
                std::memcpy(base + i * c.size, elements[i].data(), c.size);

            SortWithContext(base, count, c.size, nullptr, CompareFirstByte);

            std::vector<std::string> sorted;
            for (size_t i = 0; i < count; ++i)
                sorted.emplace_back(reinterpret_cast<char*>(base + i * c.size), c.size);
            auto byKey = [](const std::string& a, const std::string& b) {
                return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
            };
            EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), byKey))
                << "size " << c.size << " offset " << c.offset << " count " << count;
            std::sort(sorted.begin(), sorted.end());
            std::sort(elements.begin(), elements.end());
            EXPECT_EQ(sorted, elements) << "size " << c.size << " offset " << c.offset << " count " << count;
        }
    }
}

// McIlroy's adversary ("A Killer Adversary for Quicksort"): values are fixed
// only when the sort first needs them, always so as to make the partitions as
// uneven as possible. Undecided elements ("gas") rank below every decided one
// and decided values fall, so here the lower parts are the large ones. The
// comparison also records how deep the stack went.
struct Adversary {
    std::vector<int> value;
    int gas = 0;
    int solid = 0;
    int candidate = 0;
    uintptr_t stackTop = 0;
    uintptr_t stackLowest = UINTPTR_MAX;
};

int CompareAgainstAdversary(void* context, const void* a, const void* b)
{
    auto* adversary = static_cast<Adversary*>(context);
    adversary->stackLowest = std::min(adversary->stackLowest, reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
    int x = *static_cast<const int*>(a);
    int y = *static_cast<const int*>(b);
    std::vector<int>& value = adversary->value;
    if (value[x] == adversary->gas && value[y] == adversary->gas)
        value[x == adversary->candidate ? x : y] = static_cast<int>(value.size()) - adversary->solid++;
    if (value[x] == adversary->gas)
        adversary->candidate = x;
    else if (value[y] == adversary->gas)
        adversary->candidate = y;
    return value[x] - value[y];
}

void RecordStackTop(Adversary& adversary)
{
    adversary.stackTop = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

TEST(SortWithContext, StackStaysShallowOnHostileInput)
{
    const int count = 3000;
    Adversary adversary;
    adversary.value.assign(count, adversary.gas);
    std::vector<int> items(count);
    for (int i = 0; i < count; ++i)
        items[i] = i;
    RecordStackTop(adversary);
    SortWithContext(items.data(), items.size(), sizeof(int), &adversary, CompareAgainstAdversary);

    for (int i = 1; i < count; ++i)
        ASSERT_LE(adversary.value[items[i - 1]], adversary.value[items[i]]);
    // A logarithmic depth needs a few kilobytes; recursing into every lower
    // part would need hundreds.
    EXPECT_LT(adversary.stackTop - adversary.stackLowest, 32u * 1024);
}

}  // namespace
