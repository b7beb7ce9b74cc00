// Shared pieces of the accuracy measurements: FVC-named capture folders,
// sensor-sized windows cut from them with a seeded generator, and the
// figures computed from genuine and impostor scores. Used by the accuracy
// tool (scores from the library) and by the host's evaluate command
// (decisions of the engine adapter).
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

struct ZvEvalCapture {
    int finger = 0;
    int impression = 0;
    int w = 0;
    int h = 0;
    std::string path;
    std::vector<uint8_t> pixels;
    std::string palette;  // empty for the identity grey; else what the pixels were read through
};

// Every <finger>_<impression>.bmp of dir (whole numbers, that name exactly)
// that reads as an 8-bit BMP (bottom-up or top-down), sorted by finger, then
// impression. Other files are passed over; a file so named that cannot be
// read is skipped and, with skipped given, listed there as "path: reason".
// A folder that cannot be read, or a file so named that is a link that
// loops, gives none and, with unread given, says there why ("dir: cause",
// "path: cannot be read: cause").
std::vector<ZvEvalCapture> ZvEvalLoadSet(const std::string& dir, std::vector<std::string>* skipped = nullptr,
                                         std::string* unread = nullptr);

// What keeps path from being used as a folder ("no such folder", "not a
// folder", or the system's cause, such as a link that loops); empty when it
// is one.
std::string ZvEvalFolderProblem(const std::string& path);

// Whole numbers within [low, high]; false, with out untouched, for anything
// else (empty, trailing text, out of range). Shared by the tools' options.
bool ZvEvalParseNumber(const std::string& text, long low, long high, long* out);

// A window's size: two whole numbers of 8 to 255 joined by an x, nothing
// before, between or after them; false, with w and h untouched, for
// anything else. Shared by the host's evaluate and the accuracy tool.
bool ZvEvalParseWindow(const std::string& text, int* w, int* h);

// What keeps captures of w x h from being windows of their own size (a
// window is 8 to 255 a side), in a user's words; empty when nothing does.
std::string ZvEvalFullWindowProblem(int w, int h);

// A w x h window of the capture, its offset drawn over the middle half of
// the capture (where the finger is); parts outside the capture are white.
std::vector<uint8_t> ZvEvalCut(const ZvEvalCapture& c, int w, int h, std::mt19937& rng);

// The levels of an optical capture mapped linearly onto 0..240. Optical
// scanners saturate the valleys at white; the capacitive sensors this engine
// serves never do, and their quality gate reads saturated pixels as no
// contact, so unconditioned optical windows measure the gate, not the
// matcher.
void ZvEvalToSensorRange(std::vector<uint8_t>* pixels);

struct ZvEvalScores {
    std::vector<int> genuine, impostor;  // 0..256, higher is more alike
    std::vector<uint8_t> genuineDecision, impostorDecision;  // per attempt: 1 accepted
    long genuineAccepted = 0, impostorAccepted = 0;
    // One attempt: its score and the matcher's own decision.
    void Add(bool isGenuine, int score, bool accepted) {
        (isGenuine ? genuine : impostor).push_back(score);
        (isGenuine ? genuineDecision : impostorDecision).push_back(accepted ? 1 : 0);
        (isGenuine ? genuineAccepted : impostorAccepted) += accepted;
    }
};

// Every attempt as a CSV row "set,window,kind,score,accepted" (kind genuine
// or impostor, accepted 1 or 0) after a header line; what
// tools/accuracy/plot_accuracy.py draws. False, with the cause in why when
// given, when the file cannot be written; a part written is not left.
bool ZvEvalWriteCsv(const std::string& path, const ZvEvalScores& s, const std::string& set, const std::string& window,
                    std::string* why = nullptr);

// A progress line on stderr (only when it is a terminal), at most once a
// second: done of total attempts and the time so far.
class ZvEvalProgress {
public:
    ZvEvalProgress(const char* what, long total);
    ~ZvEvalProgress();
    void Step();

private:
    const char* what_;
    long total_, done_ = 0;
    bool show_;
    double start_, last_;
};

// FRR (%) at the smallest score threshold whose FAR is at most `far`
// (a fraction); the threshold goes to *thr.
double ZvEvalFrrAtFar(const ZvEvalScores& s, double far, int* thr);
// Equal error rate (%).
double ZvEvalEer(const ZvEvalScores& s);
// Score distributions and a DET curve as one SVG picture; false, as for
// the CSV, when it cannot be written.
bool ZvEvalWriteSvg(const std::string& path, const ZvEvalScores& s, const std::string& title,
                    std::string* why = nullptr);
// FRR at FAR 1 %, 0.1 % and 0, and the EER, one figure a line.
void ZvEvalPrintScoreFigures(FILE* out, const ZvEvalScores& s);
