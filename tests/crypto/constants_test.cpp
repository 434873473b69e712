// Constant tables recomputed from their definitions, so that a wrong digit fails here and
// not only in some vector that happens to touch it.
#include <gtest/gtest.h>

#include <set>

#include "crypto_test_util.h"

namespace {

// Fixed-point number: limb 0 is the integer part, limb i the i-th 32 bits of the fraction.
using Fixed = std::vector<uint32_t>;

void DivSmall(Fixed& x, uint32_t d) {
    uint64_t rem = 0;
    for (auto& limb : x) {
        uint64_t cur = rem << 32 | limb;
        limb = uint32_t(cur / d);
        rem = cur % d;
    }
}

void AddTo(Fixed& acc, const Fixed& x, bool subtract) {
    int64_t carry = 0;
    for (size_t i = acc.size(); i-- > 0;) {
        int64_t v = int64_t(acc[i]) + (subtract ? -int64_t(x[i]) : int64_t(x[i])) + carry;
        acc[i] = uint32_t(v);
        carry = v >> 32;  // arithmetic shift: -1 on borrow
    }
}

bool IsZero(const Fixed& x) {
    for (uint32_t v : x)
        if (v) return false;
    return true;
}

// arctan(1/x) = sum over k of (-1)^k / ((2k+1) x^(2k+1))
Fixed ArctanInv(uint32_t x, size_t limbs) {
    Fixed sum(limbs, 0), power(limbs, 0);
    power[0] = 1;
    DivSmall(power, x);
    for (uint32_t k = 0; !IsZero(power); ++k) {
        Fixed term = power;
        DivSmall(term, 2 * k + 1);
        AddTo(sum, term, k % 2 == 1);
        DivSmall(power, x * x);
    }
    return sum;
}

Fixed Times(Fixed x, uint32_t m) {
    uint64_t carry = 0;
    for (size_t i = x.size(); i-- > 0;) {
        uint64_t v = uint64_t(x[i]) * m + carry;
        x[i] = uint32_t(v);
        carry = v >> 32;
    }
    return x;
}

}  // namespace

// Blowfish's P-array and S-boxes are the fractional hexadecimal digits of pi, in order.
TEST(CipherConstants, BlowfishTablesArePi) {
    const size_t words = 18 + 4 * 256;
    const size_t limbs = 1 + words + 4;  // a few guard limbs absorb the rounding
    Fixed pi = Times(ArctanInv(5, limbs), 16);
    AddTo(pi, Times(ArctanInv(239, limbs), 4), true);  // Machin: 16 atan(1/5) - 4 atan(1/239)
    ASSERT_EQ(pi[0], 3u);
    for (size_t i = 0; i < 18; ++i) ASSERT_EQ(crypto::BlowfishInitP[i], pi[1 + i]) << "P " << i;
    for (size_t s = 0; s < 4; ++s)
        for (size_t i = 0; i < 256; ++i)
            ASSERT_EQ(crypto::BlowfishInitS[s][i], pi[1 + 18 + 256 * s + i]) << "S" << s << " " << i;
}

// The permutations of the other tables really are permutations of the right range.
TEST(CipherConstants, TablesArePermutations) {
    auto isPermutation = [](auto begin, auto end, size_t n) {
        std::set<unsigned> seen(begin, end);
        return seen.size() == n && *seen.begin() == 0 && *seen.rbegin() == n - 1 &&
               size_t(end - begin) == n;
    };
    EXPECT_TRUE(isPermutation(crypto::RC2PiTable, crypto::RC2PiTable + 256, 256));
    EXPECT_TRUE(isPermutation(crypto::Misty1S7, crypto::Misty1S7 + 128, 128));
    EXPECT_TRUE(isPermutation(crypto::Misty1S9, crypto::Misty1S9 + 512, 512));
    EXPECT_TRUE(isPermutation(crypto::TwofishQ0, crypto::TwofishQ0 + 256, 256));
    EXPECT_TRUE(isPermutation(crypto::TwofishQ1, crypto::TwofishQ1 + 256, 256));
    for (const auto& box : crypto::GostSBoxes) EXPECT_TRUE(isPermutation(box, box + 16, 16));
    // first entries as printed in the standards
    EXPECT_EQ(crypto::TwofishQ0[0], 0xA9);
    EXPECT_EQ(crypto::TwofishQ0[1], 0x67);
    EXPECT_EQ(crypto::TwofishQ1[0], 0x75);
    EXPECT_EQ(crypto::TwofishQ1[1], 0xF3);
    EXPECT_EQ(crypto::RC2PiTable[0], 0xD9);
    EXPECT_EQ(crypto::RC2PiTable[255], 0xAD);
    EXPECT_EQ(crypto::Cast128S[0][0], 0x30FB40D4u);
    EXPECT_EQ(crypto::Cast128S[7][0], 0xE216300Du);
}
