// The touch flows against the engine adapter's road on the demo's captures
// (samples/): the adapter's answers come from the built zvhost demo, the
// flows' from enrolling and identifying the same captures in process with
// the library configured as the adapter configures it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "algo/src/algo_zorva.h"
#include "api/zorva_api.h"
#include "flows_fixture.h"
#include "platform/zv_os.h"

namespace {

#ifdef ZV_HOST_PATH  // built only beside the command-line host

namespace fs = std::filesystem;

// Captures of one finger folder in impression order.
std::vector<std::string> Impressions(const fs::path& dir) {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".bmp") files.push_back(e.path().string());
    std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
        return std::stol(fs::path(a).stem().string()) < std::stol(fs::path(b).stem().string());
    });
    return files;
}

// path -> "name_finger" or "refused", from the adapter's demo run.
std::map<std::string, std::string> AdapterAnswers(const std::string& dir) {
    const fs::path db = fs::temp_directory_path() / ("flows-demo-" + std::to_string(::getpid()) + ".db");
    const std::string cmd = std::string(ZV_HOST_PATH) + " --db '" + db.string() + "' demo '" + dir + "' 2>&1";
    std::map<std::string, std::string> out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char line[4096];
    while (std::fgets(line, sizeof(line), p) != nullptr) {
        const std::string s(line);
        if (s.rfind("identify ", 0) != 0) continue;
        const size_t colon = s.find(": ", 9);
        if (colon == std::string::npos) continue;
        const std::string path = s.substr(9, colon - 9);
        const std::string rest = s.substr(colon + 2);
        if (rest.rfind("refused", 0) == 0) {
            out[path] = "refused";
        } else {
            const size_t f = rest.find(" finger ");
            out[path] = rest.substr(0, f) + "_" + rest.substr(f + 8, rest.find(' ', f + 8) - f - 8);
        }
    }
    ::pclose(p);
    fs::remove(db);
    return out;
}

// path -> answer of the touch flows, configured as the adapter configures
// the library for this sensor size.
std::map<std::string, std::string> FlowAnswers(const std::string& dir, int* width) {
    std::map<std::string, std::vector<std::string>> fingers;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_directory()) fingers[e.path().filename().string()] = Impressions(e.path());
    int w = 0, h = 0;
    zvtest::LoadBmp(fingers.begin()->second.front(), &w, &h);
    *width = w;
    ZvPlatRegClear();
    ZvPlatRegSetDword("SYSTEM\\CurrentControlSet\\Control\\ZorvaFP", "EnrollMaxTemplates", 6);
    algo_zorva* algo = create_algo(1, nullptr);
    engine_info info{};
    const uint8_t size[2] = {static_cast<uint8_t>(w), static_cast<uint8_t>(h)};
    std::map<std::string, std::string> out;
    if (algo == nullptr || algo->algo_init(algo, &info, size) != 0) return out;
    std::vector<std::string> slots;
    for (const auto& [key, files] : fingers) {
        if (key.rfind("stranger", 0) == 0) continue;
        const uint16_t f = static_cast<uint16_t>(slots.size());
        slots.push_back(key);
        // All but the last two are offered until six are enrolled; a capture
        // refused for its placement is forced, as the adapter forces it.
        for (size_t i = 0; i + 2 < files.size() && zorva_GetSubTplsNum(static_cast<uint8_t>(f)) < 6; ++i) {
            const auto img = zvtest::LoadBmp(files[i]);
            zorva_SetImageBuff(img.data(), static_cast<uint16_t>(img.size()));
            uint8_t flag = 0;
            const uint8_t index = static_cast<uint8_t>(zorva_GetSubTplsNum(static_cast<uint8_t>(f)));
            const int32_t r = zorva_NoneSlideEnroll(f, index, &flag, nullptr);
            if (r == -6 || r == -7 || r == -3) zorva_ForceEnroll(f, index, &flag);
        }
        zorva_SetTplValidFlag(f);
    }
    for (const auto& [key, files] : fingers) {
        const bool stranger = key.rfind("stranger", 0) == 0;
        for (size_t i = stranger ? 0 : files.size() - 2; i < files.size(); ++i) {
            zvtest::CaptureQueue q;
            q.Add(zvtest::LoadBmp(files[i])).Lift();
            q.Start();
            uint8_t id = 255, upd = 0;
            const int32_t r = zorva_Identify(&id, &upd);
            out[files[i]] = r == 0 && id < slots.size() ? slots[id] : "refused";
        }
    }
    algo->algo_deinit(algo);
    algo->delete_algo_zorva(algo);
    ZvPlatRegClear();
    return out;
}

class FlowSamples : public ::testing::TestWithParam<const char*> {};

TEST_P(FlowSamples, SameAnswersAsTheAdapter) {
    const std::string dir = std::string(ZV_SAMPLES_DIR) + "/" + GetParam();
    const auto adapter = AdapterAnswers(dir);
    ASSERT_FALSE(adapter.empty());
    int width = 0;
    const auto flows = FlowAnswers(dir, &width);
    ASSERT_EQ(flows.size(), adapter.size());
    int agree = 0, right = 0;
    for (const auto& [path, answer] : adapter) {
        const std::string expected = path.find("stranger") != std::string::npos
                                         ? "refused"
                                         : fs::path(path).parent_path().filename().string();
        EXPECT_EQ(flows.at(path), answer) << path;
        agree += flows.at(path) == answer;
        right += flows.at(path) == expected;
    }
    std::printf("%s: flows agree with the adapter on %d of %zu captures, %d as expected\n", GetParam(), agree,
                adapter.size(), right);
}

INSTANTIATE_TEST_SUITE_P(Demo, FlowSamples, ::testing::Values("96x96", "40x196"));
#endif  // ZV_HOST_PATH: built only beside the command-line host

}  // namespace
