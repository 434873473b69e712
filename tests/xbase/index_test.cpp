// Index framework, key sorter and the index formats against files other engines wrote.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "tests/test_support/temp_dir.h"
#include "xbase/index.h"
#include "xbase/ntx.h"
#include "xbase/sort.h"

namespace {

using namespace xbase;

const std::string kIdx = std::string(QZ_FIXTURES_DIR) + "/xbase/indexes/";

std::vector<int32_t> readList(const std::string& path) {
    std::vector<int32_t> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) out.push_back(std::stoi(line));
    return out;
}

struct OrderLine {
    std::string bag, tag, key, forExpr;
    bool unique, descending;
    int keys;
};

std::vector<OrderLine> readOrders(const std::string& path) {
    std::vector<OrderLine> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string part;
        while (std::getline(ss, part, '|')) f.push_back(part);
        while (f.size() < 7) f.push_back("");
        out.push_back({f[0], f[1], f[2], f[3], f[4] == "unique", f[5] == "descending", std::atoi(f[6].c_str())});
    }
    return out;
}

std::vector<int32_t> walk(XBobjIndexTag& tag) {
    std::vector<int32_t> out;
    for (int32_t r = tag.Navigate(xbnFirst); r > 0; r = tag.Navigate(xbnNext)) out.push_back(r);
    return out;
}

std::vector<int32_t> walkBack(XBobjIndexTag& tag) {
    std::vector<int32_t> out;
    for (int32_t r = tag.Navigate(xbnLast); r > 0; r = tag.Navigate(xbnPrior)) out.push_back(r);
    return {out.rbegin(), out.rend()};
}

// ---- sorter ------------------------------------------------------------------------------------

std::vector<std::pair<std::string, int32_t>> drainText(TxbSort& s) {
    std::vector<std::pair<std::string, int32_t>> out;
    TxbVariant v;
    int32_t r;
    while (s.NextKey(v, r)) out.emplace_back(v.AsString(), r);
    return out;
}

TEST(KeySorter, EqualKeysComeInRecordOrderAndUniqueDropsRepeats) {
    TxbSort s(20, nullptr, true, false);
    TxbVariant v;
    v.SetText("KEY");
    s.AddKey(v, 7);
    s.AddKey(v, 3);
    v.SetText("A   ");
    s.AddKey(v, 9);
    auto got = drainText(s);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], std::make_pair(std::string("A"), 9));  // trailing blanks dropped
    EXPECT_EQ(got[1], std::make_pair(std::string("KEY"), 3));
    EXPECT_EQ(got[2], std::make_pair(std::string("KEY"), 7));
    EXPECT_THROW(s.AddKey(v, 1), EXbError);

    TxbSort u(20, nullptr, true, true);
    v.SetText("X");
    for (int r : {5, 2, 8}) u.AddKey(v, r);
    auto one = drainText(u);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].second, 2);
}

TEST(KeySorter, NumbersDescendingAndLastByteDifferences) {
    TxbSort d(8, nullptr, false, false);
    TxbVariant v;
    for (double x : {2.0, -5.0, 10.0}) {
        v.SetFloat(x);
        d.AddKey(v, 1);
    }
    std::vector<double> got;
    int32_t r;
    while (d.NextKey(v, r)) got.push_back(v.AsFloat());
    EXPECT_EQ(got, (std::vector<double>{10.0, 2.0, -5.0}));

    // Values that differ only in their lowest mantissa bits still sort by value, not by
    // record number.
    TxbSort a(8, nullptr, true, false);
    const double one = 1.0, next = std::nextafter(1.0, 2.0), prev = std::nextafter(1.0, 0.0);
    v.SetFloat(next);
    a.AddKey(v, 1);
    v.SetFloat(one);
    a.AddKey(v, 0x7FFFFFFF);
    v.SetFloat(prev);
    a.AddKey(v, 0x01000000);
    got.clear();
    while (a.NextKey(v, r)) got.push_back(v.AsFloat());
    EXPECT_EQ(got, (std::vector<double>{prev, one, next}));
}

TEST(KeySorter, TextPrefixBeforeRecordNumber) {
    // "AB" of a high record must still come before "AB\x01".
    TxbSort s(10, nullptr, true, false);
    TxbVariant v;
    v.SetText(std::string("AB\x01", 3));
    s.AddKey(v, 1);
    v.SetText("AB");
    s.AddKey(v, 0x02000000);
    auto got = drainText(s);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, "AB");
}

TEST(KeySorter, RunsSpillingPastThePoolsMergeInOrder) {
    TxbSort s(30, nullptr, true, false);
    std::mt19937 rng(42);
    std::multimap<std::string, int32_t> expect;
    TxbVariant v;
    for (int32_t r = 1; r <= 120000; ++r) {
        std::string k = std::to_string(rng() % 50000);
        k.insert(0, 8 - k.size(), '0');
        v.SetText(k);
        s.AddKey(v, r);
        expect.emplace(k, r);
    }
    int32_t rec;
    auto it = expect.begin();
    size_t n = 0;
    while (s.NextKey(v, rec)) {
        ASSERT_NE(it, expect.end());
        ASSERT_EQ(v.AsString(), it->first);
        ASSERT_EQ(rec, it->second);
        ++it, ++n;
    }
    EXPECT_EQ(n, expect.size());
    EXPECT_GT(s.RunCount(), 1);
}

TEST(KeySorter, Errors) {
    EXPECT_THROW(TxbSort(241, nullptr, true, false), EXbError);
    TxbSort s(4, nullptr, true, false);
    TxbVariant v;
    v.SetText("TOOLONG");
    EXPECT_THROW(s.AddKey(v, 1), EXbError);
    v.SetBoolean(true);
    EXPECT_THROW(s.AddKey(v, 1), EXbError);
    TxbSort empty(4, nullptr, true, false);
    int32_t r;
    EXPECT_FALSE(empty.NextKey(v, r));
}

// ---- NTX ------------------------------------------------------------------------------------------

TEST(NtxIndex, FixturesListInTheirOrder) {
    for (const std::string set : {"PEOPLE", "SMALL"}) {
        XBO_dBaseFld table(kIdx + "ntx/" + set + ".DBF", "", false, false);
        for (const OrderLine& o : readOrders(kIdx + "ntx/expected/" + set + ".orders.txt")) {
            SCOPED_TRACE(o.tag);
            XBobjNTXFile f(&table, false, false, false, false, kIdx + "ntx/" + o.bag + ".NTX");
            ASSERT_TRUE(f.Opened());
            ASSERT_EQ(f.TagCount(), 1);
            XBobjIndexTag& t = *f.TagByNumber(0);
            EXPECT_EQ(t.KeyText(), o.key);
            EXPECT_EQ(t.ForText(), o.forExpr);
            EXPECT_EQ(t.Unique(), o.unique);
            const auto expect = readList(kIdx + "ntx/expected/" + set + "." + o.tag + ".txt");
            EXPECT_EQ(walk(t), expect);
            EXPECT_EQ(walkBack(t), expect);
            EXPECT_EQ(int(expect.size()), o.keys);
        }
    }
}

}  // namespace
