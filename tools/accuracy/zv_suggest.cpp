// The nearest name to a mistyped word.
#include "tools/accuracy/zv_suggest.h"

#include <algorithm>

namespace {

// Edits (insert, delete, change) from a to b.
size_t Distance(const std::string& a, const std::string& b) {
    // One row of the edit table is enough: after pass i, row[j] is the distance from the first i
    // letters of a to the first j of b.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Kept before the overwrite, since the next column needs it as its diagonal.
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

}  // namespace

std::optional<size_t> ZvClosestName(const std::string& word, const std::vector<std::string>& names, size_t maxEdits) {
    std::optional<size_t> closest;
    // One above the limit, so the strict test below admits exactly maxEdits and keeps the first of
    // equals.
    size_t closestDistance = maxEdits + 1;
    for (size_t k = 0; k < names.size(); ++k) {
        const size_t apart = std::max(names[k].size(), word.size()) - std::min(names[k].size(), word.size());
        if (apart >= closestDistance) continue;
        const size_t d = Distance(names[k], word);
        if (d < closestDistance) {
            closestDistance = d;
            closest = k;
        }
    }
    return closest;
}

std::string ZvSuggestion(const std::string& word, const std::vector<std::string>& names) {
    // Swapped neighbours cost two edits, so "mathc" still finds "match".
    const std::optional<size_t> closest = ZvClosestName(word, names, 2);
    return closest ? " (did you mean " + names[*closest] + "?)" : "";
}
