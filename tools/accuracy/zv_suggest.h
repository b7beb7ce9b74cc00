// The nearest name to a word a user mistyped, for the tools' "did you mean".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The name of `names` nearest to a word a user mistyped, at most maxEdits
// edits (insert, delete, change) from it, the first of equals: its index,
// or none. Names whose lengths alone are further apart are not compared, so
// a word costs its length, however long.
std::optional<size_t> ZvClosestName(const std::string& word, const std::vector<std::string>& names, size_t maxEdits);

// " (did you mean NAME?)" for a mistyped command or option two edits or
// fewer from one of names; empty otherwise.
std::string ZvSuggestion(const std::string& word, const std::vector<std::string>& names);
