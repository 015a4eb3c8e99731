/*
 * Unit tests fix the exact behaviour of the support containers and hash functions, each test
 * building its own container with no shared state. They cover how a pointer array clamps bad
 * arguments and grows by a fixed step, how a linked list clamps positions and keeps its tail
 * right, how a hash map rounds its capacity, rehashes and keeps the first key pointer, and which
 * values the hashes give. Expected values are written as literals, so a change to a growth step, a
 * rounding rule or a hash formula shows up here as a failed number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "support/containers.hpp"

using namespace lumivex::support;

namespace {
// Hands text_equals to the lookups; the probes below live in std::string buffers separate from the
// stored literals, so a match proves contents were compared.
bool str_eq(const char* a, const char* b) {
    return text_equals(a, b);
}
}  // namespace

TEST(PtrArray, BadCreateArgumentsBecomeTenAndGrowthIsLinear) {
    PtrArray<const char*> a(0, -5);
    EXPECT_EQ(a.capacity(), 10);
    EXPECT_EQ(a.grow_by(), 10);
    std::vector<int> capacities;
    // capacities[i] is the capacity after the (i+1)th push, so 21 pushes cross both boundaries, at
    // the 11th and the 21st.
    for (int i = 0; i < 21; ++i) {
        a.push("x");
        capacities.push_back(a.capacity());
    }
    EXPECT_EQ(capacities[9], 10);   // 10th push fits
    EXPECT_EQ(capacities[10], 20);  // 11th grows by the step, not doubling
    EXPECT_EQ(capacities[19], 20);
    EXPECT_EQ(capacities[20], 30);
    EXPECT_EQ(a.size(), 21);
}

TEST(PtrArray, InsertRemoveAndLookups) {
    const char* A = "a";
    const char* B = "b";
    const char* C = "c";
    PtrArray<const char*> arr;
    arr.push(B);
    arr.insert(-3, A);  // negative counts as 0
    arr.insert(99, C);  // past the end appends
    ASSERT_EQ(arr.size(), 3);
    EXPECT_STREQ(arr.get(0), "a");
    EXPECT_STREQ(arr.get(2), "c");
    // Out-of-range indexes on either side give nullptr instead of failing.
    EXPECT_EQ(arr.get(3), nullptr);
    EXPECT_EQ(arr.get(-1), nullptr);

    // Lookups compare text, not pointers.
    std::string probe = "b";
    EXPECT_EQ(arr.find(probe.c_str(), str_eq), 1);
    arr.push(B);
    // B now sits at 1 and 3, so find_last gives 3 where find gives 1.
    EXPECT_EQ(arr.find_last(probe.c_str(), str_eq), 3);
    EXPECT_TRUE(arr.contains(probe.c_str(), str_eq));

    EXPECT_EQ(arr.remove_at(-1), nullptr);
    EXPECT_EQ(arr.size(), 4);
    // Removing the last slot zeroes it.
    EXPECT_STREQ(arr.remove_at(3), "b");
    EXPECT_EQ(arr.size(), 3);
    EXPECT_EQ(arr.begin()[3], nullptr);

    // set returns the replaced value and leaves a, c, c; an index past the size returns nullptr
    // and stores nothing.
    EXPECT_STREQ(arr.set(1, C), "b");
    EXPECT_EQ(arr.set(7, C), nullptr);
    // No "b" is left after the set, so removal fails; removing the first "c" leaves a, c.
    EXPECT_TRUE(arr.remove_first(probe.c_str(), str_eq) == false);
    EXPECT_TRUE(arr.remove_first("c", str_eq));
    EXPECT_EQ(arr.size(), 2);
    EXPECT_STREQ(arr.get(1), "c");
}

TEST(PtrArray, ReserveAndClearKeepCapacityRules) {
    PtrArray<int> a(10, 10);
    for (int i = 0; i < 15; ++i) a.push(i);
    // Fifteen pushes into capacity 10 with step 10 left capacity 20, and a smaller request returns
    // that.
    EXPECT_EQ(a.reserve(12, 3), 20);  // count already above: unchanged capacity returned
    EXPECT_EQ(a.grow_by(), 10);       // step is at least 10
    // A request above the count of 15 returns 0 here, sets capacity to exactly 40 and keeps every
    // value.
    EXPECT_EQ(a.reserve(40, 25), 0);
    EXPECT_EQ(a.capacity(), 40);
    EXPECT_EQ(a.get(14), 14);
    a.clear();
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(a.capacity(), 40);
}

TEST(PtrArray, OwnedValuesAreFreedOnClearAndNeverCopied) {
    auto counter = std::make_shared<int>(0);
    PtrArray<std::shared_ptr<int>> a(2, 1);
    for (int i = 0; i < 5; ++i) a.push(counter);
    // Capacity 2 forces growth during the five pushes; the count of 6 is the local plus five
    // stored, and clear must release all five.
    EXPECT_EQ(counter.use_count(), 6);  // growth moved them, no copies left behind
    a.clear();
    EXPECT_EQ(counter.use_count(), 1);
}

TEST(LinkedList, InsertAtClampsAndCursorWalksInOrder) {
    LinkedList<int> list;
    list.append(2);
    list.append(3);
    list.insert_at(-3, 1);               // first
    list.insert_at(list.size() + 5, 5);  // appended
    // The list is 1, 2, 3, 5 here, so position 3 puts 4 before 5.
    list.insert_at(3, 4);
    ASSERT_EQ(list.size(), 5);
    std::vector<int> seen;
    ListCursor<int> c(list);
    while (c.has_next()) seen.push_back(c.next().data);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5}));

    EXPECT_EQ(list.get_at(5), nullptr);
    EXPECT_EQ(*list.get_at(4), 5);
    EXPECT_EQ(list.remove_at(4), 5);  // removing the tail, then appending, keeps order
    list.append(6);
    EXPECT_EQ(*list.get_at(4), 6);
    // The list is 1, 2, 3, 4, 6; after both pops it is 2, 3, 4.
    EXPECT_EQ(list.pop_front(), 1);
    EXPECT_EQ(list.pop_back(), 6);
    EXPECT_EQ(list.size(), 3);
    auto eq = [](int a, int b) { return a == b; };
    EXPECT_EQ(list.index_of(3, eq), 1);
    EXPECT_EQ(list.last_index_of(9, eq), -1);
    EXPECT_TRUE(list.remove_first(2, eq));
    EXPECT_EQ(list.size(), 2);
    // After 2 is removed the list is 3, 4; set_at returns the replaced 4, and an out-of-range
    // index returns 0.
    EXPECT_EQ(list.set_at(1, 7), 4);
    EXPECT_EQ(list.set_at(9, 7), 0);
    list.clear();
    EXPECT_EQ(list.size(), 0);
    ListCursor<int> empty(list);
    EXPECT_FALSE(empty.has_next());
    list.append(8);  // tail was reset by clear
    EXPECT_EQ(*list.get_at(0), 8);
}

TEST(LinkedList, LongListsClearWithoutRecursion) {
    LinkedList<std::unique_ptr<int>> list;
    // So many nodes that freeing them by recursing from node to node would go very deep; clear
    // must still finish and leave the list empty.
    for (int i = 0; i < 200000; ++i) list.append(std::make_unique<int>(i));
    EXPECT_EQ(**list.get_at(199999), 199999);
    list.clear();
    EXPECT_EQ(list.size(), 0);
}

TEST(HashMap, DefaultMapDoublesAtTwelveEntries) {
    std::vector<std::string> keys;
    for (int i = 0; i < 12; ++i) keys.push_back("key" + std::to_string(i));
    // keys is declared before map and never grows afterwards, so the const char* the map stores
    // stay valid for the map's whole life.
    HashMap<const char*, int> map;
    EXPECT_EQ(map.capacity(), 16);
    EXPECT_EQ(map.threshold(), 12);
    for (int i = 0; i < 11; ++i) map.put(keys[static_cast<size_t>(i)].c_str(), i);
    EXPECT_EQ(map.capacity(), 16);
    // The 12th entry reaches the threshold 16 × 0.75 = 12, doubling the capacity to 32 and the
    // threshold to 24.
    map.put(keys[11].c_str(), 11);
    EXPECT_EQ(map.capacity(), 32);
    EXPECT_EQ(map.threshold(), 24);
    for (int i = 0; i < 12; ++i) {
        // Fresh probe buffers show that lookups still match by text after the rehash.
        std::string probe = "key" + std::to_string(i);
        ASSERT_NE(map.get(probe.c_str()), nullptr);
        EXPECT_EQ(*map.get(probe.c_str()), i);
    }
}

TEST(HashMap, ExistingKeyKeepsFirstPointerAndReturnsOldValue) {
    std::string first = "host:80";
    std::string second = "host:80";
    HashMap<const char*, int> map;
    EXPECT_FALSE(map.put(first.c_str(), 1).has_value());
    // The same text from another buffer: put returns the old 1, the count stays 1 and the stored
    // key stays first's pointer.
    auto old = map.put(second.c_str(), 2);
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(*old, 1);
    EXPECT_EQ(map.size(), 1);
    const char* stored = nullptr;
    map.for_each([&](const char* k, int) { stored = k; });
    EXPECT_EQ(stored, first.c_str());
    EXPECT_EQ(*map.get("host:80"), 2);
    EXPECT_EQ(map.remove("host:80"), 2);
    EXPECT_EQ(map.get("host:80"), nullptr);
    EXPECT_FALSE(map.remove("host:80").has_value());
}

TEST(HashMap, CreateRoundsCapacityAndRejectsBadLoadFactors) {
    struct Case {
        int capacity;
        float load;
        int want_capacity;
        float want_load;
    };
    // 17 rounds up to 32 and 100 to 128, 0 becomes 1; the load factors 1.0 and -1.0 fall back to
    // 0.75, while 0.5 and 0.9 are kept.
    for (const Case& c :
         {Case{17, 0.75f, 32, 0.75f}, Case{1, 0.5f, 1, 0.5f}, Case{0, 1.0f, 1, 0.75f},
          Case{16, -1.0f, 16, 0.75f}, Case{100, 0.9f, 128, 0.9f}}) {
        HashMap<const char*, int> map(c.capacity, c.load);
        EXPECT_EQ(map.capacity(), c.want_capacity) << c.capacity;
        EXPECT_FLOAT_EQ(map.load_factor(), c.want_load) << c.load;
    }
}

TEST(HashMap, CollidingEntriesKeepInsertionOrderThroughRehash) {
    // A hash that sends every key to bucket 0 makes one long chain.
    struct Zero {
        uint32_t operator()(int) const { return 0; }
    };
    struct Eq {
        bool operator()(int a, int b) const { return a == b; }
    };
    HashMap<int, int, Zero, Eq> map(2, 0.75f);
    // Growing from capacity 2 to 20 entries rehashes along the way, yet for_each still lists the
    // keys 0 to 19 in insertion order.
    for (int i = 0; i < 20; ++i) map.put(i, i * 10);
    std::vector<int> order;
    map.for_each([&](int k, int) { order.push_back(k); });
    std::vector<int> want(20);
    for (int i = 0; i < 20; ++i) want[static_cast<size_t>(i)] = i;
    EXPECT_EQ(order, want);
    // The requested 4 is below the 20 entries, so the capacity becomes the next power of two at or
    // above 20.
    map.resize(4, 0.5f);
    EXPECT_EQ(map.capacity(), 32);  // never below the count
    EXPECT_EQ(*map.get(13), 130);
}

TEST(Hashes, KnownValues) {
    EXPECT_EQ(string_hash(""), 0u);
    EXPECT_EQ(string_hash("a"), 97u);
    // The values Java's String.hashCode gives; the longer one wraps around.
    EXPECT_EQ(string_hash("ab"), 3105u);
    EXPECT_EQ(string_hash("hello"), 99162322u);
    EXPECT_EQ(string_hash("hello world"), 1794106052u);
    // Bytes above 127 count as negative.
    EXPECT_EQ(string_hash("\xff"), 0xFFFFFFFFu);
    EXPECT_EQ(string_hash("你好"), 3428586390u);
    EXPECT_EQ(hash32(0), 0u);
    EXPECT_EQ(hash32(1), 1u);
    // 0x80080800 after the first step, then that ^ 0x01001010 ^ 0x08008080.
    EXPECT_EQ(hash32(0x80000000u), 0x89089890u);
    EXPECT_EQ(hash32(0x12345678u), 0x133249B7u);
    EXPECT_EQ(hash32(0xFFFFFFFFu), 0xF1F0EF1Fu);
    // The high half 1 and the low half 2 combine to 3.
    EXPECT_EQ(hash64(0x0000000100000002ull), 3u);
    // Both NaNs, whatever their sign, hash to the positive quiet-NaN bit pattern of their type.
    EXPECT_EQ(float_hash(std::numeric_limits<float>::quiet_NaN()), 0x7FC00000u);
    EXPECT_EQ(double_hash(-std::numeric_limits<double>::quiet_NaN()), 0x7FF80000u);
    // Here the result is the high 32 bits: 1.0 is 0x3FF0000000000000 and -2.5 is
    // 0xC004000000000000, both with a zero low half.
    EXPECT_EQ(double_hash(1.0), 0x3FF00000u);
    EXPECT_EQ(double_hash(-2.5), 0xC0040000u);
}
