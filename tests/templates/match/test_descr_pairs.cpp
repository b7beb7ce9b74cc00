/*
 * Checks the search for each sample descriptor's best and second-best template descriptor against
 * a plain bit-counting loop. The feature sets come from a fixed seed, and the template set is
 * partly derived from the sample set so that close matches and ties occur. The loop's answer is
 * computed once per pair of sizes; zvm::BestPartners must then reproduce it exactly at wide levels
 * 0 to 3.
 */
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <vector>

#include "core/zv_simd.h"
#include "templates/match/zv_descr_pairs.h"

namespace {

// The one-feature loop the vector walks must reproduce.
void Reference(const ST_Feature* s, int32_t ns, const ST_Feature* t, int32_t nt, zvm::Partners* out) {
    for (int32_t i = 0; i < ns; ++i) {
        int32_t q = -1, r = -1, best = 0;
        for (int32_t k = 0; k < nt; ++k) {
            int32_t d = 0;
            for (int32_t j = 0; j < 8; ++j) d += std::popcount(s[i].descr[j] ^ t[k].descr[j]);
            const int32_t a = 256 - d;
            // Strict comparisons keep the earliest index on a tie, while the later equal score
            // still becomes the runner-up: agreements 200, 200 give q = 200, r = 200, best = 0.
            if (a > q) {
                r = q;
                q = a;
                best = k;
            } else if (a > r) {
                r = a;
            }
        }
        out->q[i] = q;
        // With one template feature r would stay -1; it is set to q instead, so a lone candidate
        // never stands out from its runner-up.
        out->r[i] = nt == 1 ? q : r;
        out->best[i] = best;
    }
}

// Template descriptors near the samples' (few flipped bits), exact copies
// (ties for the best and for the runner-up), and the extremes 0 and 256.
std::vector<ST_Feature> Features(std::mt19937* rng, int32_t n, const std::vector<ST_Feature>* near) {
    std::vector<ST_Feature> f(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        ST_Feature& x = f[static_cast<size_t>(i)];
        const uint32_t kind = (*rng)() % 6;
        if (near != nullptr && !near->empty() && kind < 3) {
            x = (*near)[(*rng)() % near->size()];
            // Kind 0 stays an exact copy; kinds 1 and 2 get 0 to 39 flips, which may hit the same
            // bit twice and cancel.
            for (uint32_t b = kind == 0 ? 0 : (*rng)() % 40; b > 0; --b) x.descr[(*rng)() % 8] ^= 1u << ((*rng)() % 32);
        } else if (kind == 3 && i > 0) {
            x = f[(*rng)() % static_cast<uint32_t>(i)];
        } else {
            for (uint32_t& w : x.descr) w = kind == 4 ? ((*rng)() % 2 ? 0u : ~0u) : static_cast<uint32_t>((*rng)());
        }
    }
    return f;
}

TEST(BestPartners, EveryTierMatchesTheOneFeatureLoop) {
    const int32_t levelBefore = zvsimd::SetWideLevel(0);
    std::mt19937 rng(41);
    // Sizes on and beside multiples of 8 exercise both whole blocks and leftovers.
    const int32_t sizes[] = {1, 2, 3, 7, 8, 15, 16, 17, 31, 33, 80, 254, 255};
    for (int32_t ns : sizes)
        for (int32_t nt : sizes) {
            const std::vector<ST_Feature> s = Features(&rng, ns, nullptr);
            const std::vector<ST_Feature> t = Features(&rng, nt, &s);
            zvm::Partners want;
            Reference(s.data(), ns, t.data(), nt, &want);
            for (int32_t level = 0; level <= 3; ++level) {
                zvsimd::SetWideLevel(level);
                zvm::Partners got;
                zvm::BestPartners(s.data(), ns, t.data(), nt, &got);
                for (int32_t i = 0; i < ns; ++i) {
                    ASSERT_EQ(want.q[i], got.q[i]) << ns << " x " << nt << " tier " << level << " feature " << i;
                    ASSERT_EQ(want.r[i], got.r[i]) << ns << " x " << nt << " tier " << level << " feature " << i;
                    ASSERT_EQ(want.best[i], got.best[i]) << ns << " x " << nt << " tier " << level << " feature " << i;
                }
            }
        }
    zvsimd::SetWideLevel(levelBefore);
}

}  // namespace
