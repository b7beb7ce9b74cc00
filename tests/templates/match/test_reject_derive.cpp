#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tools/rejectrules/reject_derive.h"

namespace {

using zvrules::Features;

// Derived rows refuse no genuine match of the measuring set, refuse the
// impostors they grew from, stay in range and keep the known rows first
// among equal c0.
TEST(RejectDerive, RowsNeverTakeInAGenuineMatch) {
    const zvrules::Ranges range = {{{6, 14}, {0, 1932}, {9, 75}, {6, 97}, {51, 92}, {0, 32}}};
    std::mt19937 rng(3);
    std::vector<Features> genuine, impostor;
    for (int i = 0; i < 300; ++i) {
        // Genuine: more pairs, better agreement; impostors: the weak corner.
        genuine.push_back({6 + static_cast<int32_t>(rng() % 9), static_cast<int32_t>(rng() % 800),
                           30 + static_cast<int32_t>(rng() % 60), 20 + static_cast<int32_t>(rng() % 70),
                           75 + static_cast<int32_t>(rng() % 20), 6 + static_cast<int32_t>(rng() % 30)});
        impostor.push_back({6 + static_cast<int32_t>(rng() % 5), 200 + static_cast<int32_t>(rng() % 1500),
                            9 + static_cast<int32_t>(rng() % 40), 6 + static_cast<int32_t>(rng() % 50),
                            51 + static_cast<int32_t>(rng() % 35), static_cast<int32_t>(rng() % 12)});
    }
    const std::vector<zvrules::Row> known = {{6, 0, 26, 24, 88, 13}, {14, 1047, 19, 72, 61, 8}};
    const zvrules::Derived d = zvrules::DeriveRows(known, impostor, genuine, range, 40);
    EXPECT_LE(d.rows.size(), 40u);
    EXPECT_GT(d.impostorsRefusedAll, d.impostorsRefusedKnown);
    EXPECT_EQ(d.genuinesLostAll, d.genuinesLostKnown);
    for (const auto& r : d.rows) {
        bool isKnown = r == known[0] || r == known[1];
        if (isKnown) continue;
        for (const Features& g : genuine) EXPECT_FALSE(zvrules::Holds(r, g));
        for (int k = 0; k < 6; ++k) {
            EXPECT_GE(r[k], range[k].lo);
            EXPECT_LE(r[k], range[k].hi);
        }
    }
    EXPECT_EQ(d.rows.front(), known[0]);
    for (size_t i = 1; i < d.rows.size(); ++i) EXPECT_LE(d.rows[i - 1][0], d.rows[i][0]);
}

// A feature beyond a bound on the refusing side is held by the bound; one
// beyond it on the other side cannot be held. Growth 0 keeps the row at the
// impostor, growth 1 reaches the nearest genuine match, a half stays between.
TEST(RejectDerive, RowsStartInRangeAndGrowByTheGivenShare) {
    const zvrules::Ranges range = {{{6, 14}, {0, 1932}, {9, 75}, {6, 97}, {51, 92}, {0, 32}}};
    const Features impostor = {5, 44, 22, 16, 83, 5};
    const std::vector<Features> genuine = {{6, 44, 22, 16, 93, 30}, {7, 44, 30, 16, 83, 5}};
    struct Case {
        double growth;
        zvrules::Row want;
    } cases[] = {
        {0.0, {6, 44, 22, 16, 83, 5}},
        // Columns in order: c0 to 14 (no genuine is held yet: each breaks
        // another bound), c1 to 0, then c2 stops below the second genuine.
        {1.0, {14, 0, 29, 97, 92, 32}},
        {0.5, {10, 22, 25, 56, 87, 18}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.growth);
        zvrules::Row r{};
        ASSERT_TRUE(zvrules::GrowRow(impostor, genuine, range, c.growth, &r));
        EXPECT_EQ(r, c.want);
        EXPECT_TRUE(zvrules::Holds(r, impostor));
        for (const Features& g : genuine) EXPECT_FALSE(zvrules::Holds(r, g));
    }
    zvrules::Row r{};
    EXPECT_FALSE(zvrules::GrowRow({15, 44, 22, 16, 83, 5}, genuine, range, 1.0, &r));  // c0 above 14
    EXPECT_FALSE(zvrules::GrowRow({6, 44, 80, 16, 83, 5}, genuine, range, 1.0, &r));   // c2 above 75
    EXPECT_FALSE(zvrules::GrowRow({6, 44, 22, 16, 83, 5}, {{6, 50, 20, 10, 80, 4}}, range, 0.0, &r));
}

}  // namespace
