/*
 * Tests TSpeedStringList, a word list that files items into buckets chosen with SpeedListCrc16.
 * The tests cover the checksum, lookup that is case-sensitive and returns the first of duplicates,
 * items detaching on Remove or on their own deletion, the growth of a bucket's capacity, and Text
 * listing words in bucket order rather than the order they were added.
 */
#include "syntax/wordlist.h"

#include <gtest/gtest.h>

using namespace syntax;

TEST(SpeedStringList, Crc16Kermit) {
    // "123456789" is the usual CRC check input. Empty input gives 0.
    EXPECT_EQ(SpeedListCrc16("123456789"), 0x2189);
    EXPECT_EQ(SpeedListCrc16(""), 0);
    EXPECT_EQ(TSpeedStringList::BucketOf("123456789"), 9);
}

TEST(SpeedStringList, FindIsCaseSensitiveAndKeepsDuplicates) {
    TSpeedStringList l;
    l.Add("CODE");
    auto* first = l.Add("GOTO");
    auto* second = l.Add("GOTO");
    EXPECT_EQ(l.Count(), 3);
    // With duplicates, Find returns the item added first.
    EXPECT_EQ(l.Find("GOTO"), first);
    EXPECT_EQ(l.Find("goto"), nullptr);
    EXPECT_EQ(l.Find("GOT"), nullptr);
    EXPECT_EQ(first->SpeedList(), &l);
    // Remove detaches the item without deleting it, so the later delete is still needed.
    l.Remove(first);
    EXPECT_EQ(first->SpeedList(), nullptr);
    EXPECT_EQ(l.Find("GOTO"), second);
    delete first;  // no longer in the list
    delete second;  // takes itself out
    EXPECT_EQ(l.Find("GOTO"), nullptr);
    EXPECT_EQ(l.Count(), 1);
}

TEST(SpeedStringList, BucketCapacityGrowsAndTextIsBucketOrder) {
    TSpeedStringList l;
    // Words that share a bucket keep the order of adding.
    std::vector<std::string> same;
    int target = TSpeedStringList::BucketOf("a");
    // The loop tries w0, w1, and so on until it has five words in the same bucket as "a".
    for (int i = 0; same.size() < 5; ++i) {
        std::string w = "w";  // appended: GCC 12 at -O3 misreads "w" + ... as an overlapping copy
        w += std::to_string(i);
        if (TSpeedStringList::BucketOf(w) == target) same.push_back(w);
    }
    l.Add("a");
    std::vector<int> caps;
    for (auto& w : same) {
        l.Add(w);
        caps.push_back(l.BucketCapacity(target));
    }
    // With "a" already in the bucket, adding five words takes the item count from 2 to 6. Capacity
    // is 3 for two and three items and grows to 7 when the fourth arrives.
    EXPECT_EQ(caps, (std::vector<int>{3, 3, 7, 7, 7}));
    EXPECT_EQ(l.BucketItemCount(target), 6);
    std::string expected = "a\r\n";
    for (auto& w : same) expected += w + "\r\n";
    EXPECT_EQ(l.Text(), expected);

    // SetText replaces all content, which empties the earlier bucket to count 0 and capacity 0.
    l.SetText("zeta\r\nalpha\r\n123456789\r\n");
    EXPECT_EQ(l.Count(), 3);
    EXPECT_EQ(l.BucketItemCount(target), 0);
    EXPECT_EQ(l.BucketCapacity(target), 0);
    EXPECT_NE(l.Find("alpha"), nullptr);
    // Bucket order: 9 for 123456789.
    std::string text = l.Text();
    std::vector<std::string> words = {"zeta", "alpha", "123456789"};
    std::sort(words.begin(), words.end(), [](auto& x, auto& y) {
        return TSpeedStringList::BucketOf(x) < TSpeedStringList::BucketOf(y);
    });
    EXPECT_EQ(text, words[0] + "\r\n" + words[1] + "\r\n" + words[2] + "\r\n");
    l.Clear();
    EXPECT_EQ(l.Text(), "");
}
