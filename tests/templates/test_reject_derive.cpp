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

}  // namespace
