// The shipped (trained) weight tables against the training tool's own output.
//
// tests/fixtures/nn holds small held-out captures (synthetic prints of master
// seeds never trained on, crops of the part of each CC0 photograph that
// training never read, generated patterns) and expected.txt, written by
// tools/train/train.py together with the tables: for each network and capture
// the true class and the two scores PyTorch computed from the same float32
// table on the same prepared input.
//
// Parity: the C++ forward passes reproduce those scores within 1e-4, which
// catches a table exported in the wrong order or a layer computed differently.
// Classification: every finger capture is kept on the finger / live side and
// every non-finger capture is rejected, as the measured figures promise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "nn/zv_nn_input.h"
#include "nn/zv_nn_nets.h"
#include "support/pgm.h"

namespace {

const std::string kDir = std::string(ZV_TEST_FIXTURES) + "/nn/";

struct Gray {
    int rows = 0, cols = 0;
    std::vector<uint8_t> px;
};

bool ReadPgm(const std::string& path, Gray* g) { return ZvTestReadPgm(path, &g->rows, &g->cols, &g->px); }

// The library's own input preparation (the tool mirrors it bit for bit).
std::vector<float> Prepare(const Gray& g, int rows, int cols) {
    std::vector<float> out(static_cast<size_t>(rows) * cols, -1.0f);
    EXPECT_EQ(ZvPrepareNetInput(g.px.data(), g.rows, g.cols, 0, rows, cols, out.data()), 0);
    return out;
}

struct SingleNet {
    int32_t (*init)();
    int32_t (*run)(const float*);
    int32_t (*release)();
    ST_NnSingleNet* net;
    int rows, cols;
};

int32_t InitAV0() { return ZvInitNonFingerNet120x40A(0); }
int32_t InitAV1() { return ZvInitNonFingerNet120x40A(1); }

const std::map<std::string, SingleNet>& Nets() {
    static const std::map<std::string, SingleNet> nets = {
        {"nonfinger_120x40a_v0",
         {InitAV0, ZvRunNonFingerNet120x40A, ZvFreeNonFingerNet120x40A, &gZvNonFingerNet120x40A, 120, 40}},
        {"nonfinger_120x40a_v1",
         {InitAV1, ZvRunNonFingerNet120x40A, ZvFreeNonFingerNet120x40A, &gZvNonFingerNet120x40A, 120, 40}},
        {"nonfinger_120x40b",
         {ZvInitNonFingerNet120x40B, ZvRunNonFingerNet120x40B, ZvFreeNonFingerNet120x40B, &gZvNonFingerNet120x40B, 120,
          40}},
        {"nonfinger_40x40",
         {ZvInitNonFingerNet40x40, ZvRunNonFingerNet40x40, ZvFreeNonFingerNet40x40, &gZvNonFingerNet40x40, 40, 40}},
        {"fakefinger_160x40",
         {ZvInitFakeFingerNet160x40, ZvRunFakeFingerNet160x40, ZvFreeFakeFingerNet160x40, &gZvFakeFingerNet160x40, 160,
          40}},
        {"fakefinger_80x64",
         {ZvInitFakeFingerNet80x64, ZvRunFakeFingerNet80x64, ZvFreeFakeFingerNet80x64, &gZvFakeFingerNet80x64, 80,
          64}},
    };
    return nets;
}

struct Line {
    std::string table, first, second;
    int label = -1;  // -1 on pair lines
    double score[2] = {0, 0};
};

std::vector<Line> ReadExpected() {
    std::vector<Line> lines;
    std::ifstream f(kDir + "expected.txt");
    std::string text;
    while (std::getline(f, text)) {
        if (text.empty() || text[0] == '#') continue;
        std::istringstream in(text);
        Line l;
        std::string cls;
        in >> l.table >> l.first;
        if (l.table == "fakefinger_pair_160x40") {
            in >> l.second >> cls;
        } else {
            in >> cls;
            l.label = std::stoi(cls);
        }
        in >> l.score[0] >> l.score[1];
        if (in) lines.push_back(l);
    }
    return lines;
}

// The library's choice between the two scores: the strictly larger wins, ties go to 0.
int Decide(const float* s) { return s[1] > s[0] ? 1 : 0; }

TEST(NnTrained, FixturesCoverEveryNetwork) {
    const auto lines = ReadExpected();
    std::map<std::string, int> per;
    for (const auto& l : lines) ++per[l.table];
    for (const auto& [name, net] : Nets()) EXPECT_GE(per[name], 4) << name;
    EXPECT_GE(per["fakefinger_pair_160x40"], 2);
}

TEST(NnTrained, SingleNetworksMatchTrainingScoresAndClassifyFixtures) {
    const auto lines = ReadExpected();
    for (const auto& [name, net] : Nets()) {
        ASSERT_EQ(net.init(), 0) << name;
        int fingers = 0, others = 0;
        for (const auto& l : lines) {
            if (l.table != name) continue;
            Gray g;
            ASSERT_TRUE(ReadPgm(kDir + l.first, &g)) << l.first;
            const std::vector<float> in = Prepare(g, net.rows, net.cols);
            ASSERT_EQ(net.run(in.data()), 0) << name << " " << l.first;
            ASSERT_EQ(net.net->body.head.fc3.outTotal, 2);
            const float* s = net.net->body.head.fc3.out;
            EXPECT_NEAR(s[0], l.score[0], 1e-4) << name << " " << l.first;
            EXPECT_NEAR(s[1], l.score[1], 1e-4) << name << " " << l.first;
            EXPECT_EQ(Decide(s), l.label) << name << " " << l.first << " scores " << s[0] << " " << s[1];
            (l.label == 0 ? fingers : others)++;
        }
        EXPECT_GT(fingers, 0) << name;
        net.release();
    }
}

TEST(NnTrained, PairNetworkMatchesTrainingScores) {
    const auto lines = ReadExpected();
    ASSERT_EQ(ZvInitFakeFingerPairNet160x40(), 0);
    int seen = 0;
    for (const auto& l : lines) {
        if (l.table != "fakefinger_pair_160x40") continue;
        Gray a, b;
        ASSERT_TRUE(ReadPgm(kDir + l.first, &a)) << l.first;
        ASSERT_TRUE(ReadPgm(kDir + l.second, &b)) << l.second;
        const std::vector<float> first = Prepare(a, 160, 40);
        const std::vector<float> second = Prepare(b, 160, 40);
        ASSERT_EQ(ZvRunFakeFingerPairNet160x40(first.data(), second.data()), 0);
        ASSERT_EQ(gZvFakeFingerPairNet160x40.head.fc3.outTotal, 2);
        const float* s = gZvFakeFingerPairNet160x40.head.fc3.out;
        EXPECT_NEAR(s[0], l.score[0], 1e-4) << l.first << " " << l.second;
        EXPECT_NEAR(s[1], l.score[1], 1e-4) << l.first << " " << l.second;
        ++seen;
    }
    EXPECT_GT(seen, 0);
    ZvFreeFakeFingerPairNet160x40();
}

}  // namespace
