// Derivation of reject rows from measured match features. A row bounds six
// features (ransacScore <= c0, diffRegionSize >= c1, recallShare <= c2,
// overlapPercent <= c3, rationPercent <= c4, finalScore <= c5); a derived row
// grows around one impostor match as far as it can without taking in any
// genuine match of the measuring set.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace zvrules {

using Row = std::array<int32_t, 6>;
using Features = std::array<int32_t, 6>;  // in row column order

struct Range {
    int32_t lo, hi;
};
using Ranges = std::array<Range, 6>;

inline bool Holds(const Row& r, const Features& f) {
    return f[0] <= r[0] && f[1] >= r[1] && f[2] <= r[2] && f[3] <= r[3] && f[4] <= r[4] && f[5] <= r[5];
}

inline bool AnyHolds(const std::vector<Row>& rows, const Features& f) {
    for (const Row& r : rows)
        if (Holds(r, f)) return true;
    return false;
}

// Row around impostor v that takes in no genuine match: v brought into the
// table's ranges (a feature beyond a bound on the refusing side is held by
// the bound), then each column in order moved outwards by `growth` (0..1)
// of the way to the nearest genuine match it would take in, or to the
// range. Growth 1 gives the widest row; smaller values keep a margin to
// the genuine matches, so that unseen genuine matches nearby stay out.
// False when no row in range holds v, or a genuine match already sits at
// (or beyond) v.
inline bool GrowRow(const Features& v, const std::vector<Features>& genuine, const Ranges& range, double growth,
                    Row* out) {
    Row r = v;
    for (int k = 0; k < 6; ++k) {
        if (k == 1) {  // diffRegionSize >= c1
            if (v[k] < range[k].lo) return false;
            r[k] = std::min(v[k], range[k].hi);
        } else {
            if (v[k] > range[k].hi) return false;
            r[k] = std::max(v[k], range[k].lo);
        }
    }
    for (const Features& g : genuine)
        if (Holds(r, g)) return false;
    for (int k = 0; k < 6; ++k) {
        // Genuine matches inside every other bound limit how far column k may move.
        int32_t limit = k == 1 ? range[k].lo : range[k].hi;
        for (const Features& g : genuine) {
            Row probe = r;
            probe[k] = k == 1 ? range[k].lo : range[k].hi;
            if (!Holds(probe, g)) continue;
            if (k == 1)
                limit = std::max(limit, g[k] + 1);
            else
                limit = std::min(limit, g[k] - 1);
        }
        r[k] += static_cast<int32_t>(static_cast<double>(limit - r[k]) * growth);
    }
    *out = r;
    return true;
}

struct Derived {
    std::vector<Row> rows;      // the known rows, then the derived ones, ordered by c0
    int32_t impostors = 0, genuines = 0;
    int32_t impostorsRefusedKnown = 0, impostorsRefusedAll = 0;
    int32_t genuinesLostKnown = 0, genuinesLostAll = 0;
};

// Adds up to maxRows - known rows, greedily, each covering the impostors
// that no earlier row refuses; rows are then ordered by c0 (stable: the
// known rows keep their places among equal c0).
inline Derived DeriveRows(const std::vector<Row>& known, const std::vector<Features>& impostor,
                          const std::vector<Features>& genuine, const Ranges& range, size_t maxRows,
                          double growth = 1.0) {
    Derived d;
    d.impostors = static_cast<int32_t>(impostor.size());
    d.genuines = static_cast<int32_t>(genuine.size());
    std::vector<Row> added;
    std::vector<Features> open;
    for (const Features& v : impostor)
        if (AnyHolds(known, v))
            ++d.impostorsRefusedKnown;
        else
            open.push_back(v);
    for (const Features& g : genuine) d.genuinesLostKnown += AnyHolds(known, g) ? 1 : 0;
    // Weakest impostors first: they are the ones a tight row can still hold.
    std::stable_sort(open.begin(), open.end(), [](const Features& a, const Features& b) { return a[0] < b[0]; });
    for (const Features& v : open) {
        if (known.size() + added.size() >= maxRows) break;
        if (AnyHolds(added, v)) continue;
        Row r;
        if (GrowRow(v, genuine, range, growth, &r)) added.push_back(r);
    }
    d.rows = known;
    d.rows.insert(d.rows.end(), added.begin(), added.end());
    std::stable_sort(d.rows.begin(), d.rows.end(), [](const Row& a, const Row& b) { return a[0] < b[0]; });
    for (const Features& v : impostor) d.impostorsRefusedAll += AnyHolds(d.rows, v) ? 1 : 0;
    for (const Features& g : genuine) d.genuinesLostAll += AnyHolds(d.rows, g) ? 1 : 0;
    return d;
}

}  // namespace zvrules
