// Reject-rule tables, one per chip family, rows (c0..c5) ordered by c0.
// Each table holds the library's known rows; tools/rejectrules derives
// further rows from genuine and impostor matches measured on fingerprint
// sets and regenerates this file with them.
#include "templates/zv_reject_rules.h"

#include <cstddef>

namespace {

const int32_t kRowsA[][ZV_REJECT_COLUMNS] = {
    {6, 0, 26, 24, 88, 13},
    {6, 0, 30, 19, 92, 10},
    {7, 20, 61, 12, 86, 10},
    {14, 1047, 19, 72, 61, 8},
};

const int32_t kRowsB[][ZV_REJECT_COLUMNS] = {
    {6, 0, 30, 33, 88, 14},
    {6, 0, 35, 26, 89, 14},
    {7, 17, 56, 18, 87, 10},
    {14, 1047, 19, 72, 61, 8},
};

const int32_t kRowsC[][ZV_REJECT_COLUMNS] = {
    {5, 0, 31, 62, 89, 19},
    {5, 0, 34, 54, 87, 24},
    {6, 93, 47, 86, 85, 42},
    {13, 149, 41, 51, 66, 8},
};

const int32_t kRowsD[][ZV_REJECT_COLUMNS] = {
    {6, 0, 13, 34, 90, 12},
    {6, 0, 36, 25, 89, 10},
    {7, 122, 20, 78, 84, 32},
    {14, 575, 18, 80, 71, 11},
};

const int32_t kRowsE[][ZV_REJECT_COLUMNS] = {
    {6, 9, 26, 37, 87, 12},
    {6, 9, 28, 19, 86, 10},
    {6, 293, 35, 78, 79, 30},
    {20, 0, 0, 72, 83, 20},
};

template <size_t N>
constexpr ST_RejectTable Table(const int32_t (&rows)[N][ZV_REJECT_COLUMNS]) {
    return ST_RejectTable{rows, static_cast<int32_t>(N)};
}

}  // namespace

extern "C" {

const ST_RejectTable gRejectTableA = Table(kRowsA);
const ST_RejectTable gRejectTableB = Table(kRowsB);
const ST_RejectTable gRejectTableC = Table(kRowsC);
const ST_RejectTable gRejectTableD = Table(kRowsD);
const ST_RejectTable gRejectTableE = Table(kRowsE);

}  // extern "C"
