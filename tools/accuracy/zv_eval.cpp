// Figures and capture folders shared by the accuracy tool and the host.
#include "tools/accuracy/zv_eval.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tools/accuracy/zv_grey_bmp.h"
#include "tools/accuracy/zv_printable.h"

namespace {

// Digits alone (no sign, space or other text around them), within [low, high].
bool Digits(const std::string& text, long low, long high, long* out) {
    // The characters are checked first because strtol, behind ZvEvalParseNumber, skips leading
    // space and takes a sign: "+4" would otherwise pass as 4.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           ZvEvalParseNumber(text, low, high, out);
}

// <finger>_<impression>.bmp and nothing else, as the FVC sets name their
// captures: a copy kept as 1_4.bmpx, 1_4.bmp~ or 1_4.bmp.orig is not
// impression 4 of finger 1.
bool CaptureName(const std::string& name, int* finger, int* impression) {
    const std::string ext = ".bmp";
    // With <= a bare ".bmp" is refused, as it has no stem. The comparison is case-sensitive, so
    // 1_4.BMP is passed over.
    if (name.size() <= ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0) return false;
    const std::string stem = name.substr(0, name.size() - ext.size());
    // The first underscore splits the name; in 1_2_3 the second part is "2_3", which is not all
    // digits, so the name is refused. Leading zeros are accepted: 01_4 and 1_4 both give finger 1,
    // impression 4.
    const size_t cut = stem.find('_');
    long f = 0, i = 0;
    if (cut == std::string::npos || !Digits(stem.substr(0, cut), 0, INT_MAX, &f) ||
        !Digits(stem.substr(cut + 1), 0, INT_MAX, &i))
        return false;
    *finger = int(f);
    *impression = int(i);
    return true;
}

// Closes a file written; false, with the cause, when anything written to it
// was lost (a full disk shows only at the close). A regular file left part
// written is removed: a plot of it would pass for the whole run.
bool Finished(std::FILE* f, const std::string& path, std::string* why) {
    // The error flag and errno are taken before fclose, which ends the stream's life and may set
    // errno itself.
    bool failed = std::ferror(f) != 0;
    int err = errno;
    if (std::fclose(f) != 0) {
        failed = true;
        err = errno;
    }
    if (!failed) return true;
    if (why) *why = ZvSystemCause(err);
    std::error_code ec;
    // symlink_status looks at the path itself, not at what it links to, so a link, a device or a
    // pipe given as the output is left in place.
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) std::filesystem::remove(path, ec);
    return false;
}

}  // namespace

std::vector<ZvEvalCapture> ZvEvalLoadSet(const std::string& dir, std::vector<std::string>* skipped,
                                         std::string* unread) {
    std::vector<ZvEvalCapture> out;
    std::error_code ec;
    // Errors as codes throughout: a range-for's step would throw them.
    std::filesystem::directory_iterator it(dir, ec);
    // A failed open or step leaves the iterator at its end with ec set, so the loop stops and the
    // check after it tells an error from a folder read through.
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::filesystem::directory_entry& e = *it;
        const std::string name = e.path().filename().string();
        int f = 0, i = 0;
        if (!CaptureName(name, &f, &i)) continue;
        // A capture's link that loops is the folder's fault, not a damaged
        // file: it stops the run, as it stops the demo.
        std::error_code linkEc;
        // Only a status that could not be determined counts here. A link to a missing file has the
        // type not_found, goes on to ZvReadGreyBmp and ends up in skipped with its reason.
        if (e.status(linkEc).type() == std::filesystem::file_type::none) {
            if (unread) *unread = e.path().string() + ": cannot be read: " + linkEc.message();
            if (skipped) skipped->clear();
            return {};
        }
        ZvGreyImage img;
        std::string why;
        // The limit of 65535 a side lets in captures larger than a sensor, since windows are cut
        // from them later.
        if (!ZvReadGreyBmp(e.path().string(), 65535, &img, &why)) {
            if (skipped) skipped->push_back(e.path().string() + ": " + why);
            continue;
        }
        ZvEvalCapture c;
        c.finger = f;
        c.impression = i;
        c.w = img.width;
        c.h = img.height;
        c.path = e.path().string();
        c.pixels = std::move(img.pixels);
        c.palette = std::move(img.palette);
        out.push_back(std::move(c));
    }
    // The captures read so far are dropped: figures from part of a folder would look like figures
    // for all of it.
    if (ec) {
        if (unread) *unread = dir + ": cannot read the folder: " + ec.message();
        return {};
    }
    // Directory order is unspecified. Sorting makes a seed give the same windows on each run, and
    // puts a finger's captures side by side as ZvRunHarness needs.
    std::sort(out.begin(), out.end(), [](const ZvEvalCapture& a, const ZvEvalCapture& b) {
        return a.finger != b.finger ? a.finger < b.finger : a.impression < b.impression;
    });
    return out;
}

std::string ZvEvalFolderProblem(const std::string& path) {
    std::error_code ec;
    // status follows links, so a link to a folder counts as a folder.
    const std::filesystem::file_status st = std::filesystem::status(path, ec);
    if (std::filesystem::is_directory(st)) return "";
    if (st.type() == std::filesystem::file_type::not_found) return "no such folder";
    if (st.type() == std::filesystem::file_type::none) return ec.message();
    return "not a folder";
}

// A window near the centre of the capture (offsets spread over the middle
// half, where the finger is).
std::vector<uint8_t> ZvEvalCut(const ZvEvalCapture& c, int w, int h, std::mt19937& rng) {
    // Filling with 255 first is what makes the parts outside the capture white; the copy below
    // stops at the capture's edges.
    std::vector<uint8_t> win(static_cast<size_t>(w) * h, 255);
    const int sx = std::max(0, c.w - w), sy = std::max(0, c.h - h);
    // A capture 300 wide and a window 96 wide leave sx = 204, so the offset is drawn from 51 to
    // 153. A capture smaller than the window gives sx = 0 and lies against the window's left or
    // top edge.
    std::uniform_int_distribution<int> dx(sx / 4, sx - sx / 4), dy(sy / 4, sy - sy / 4);
    const int x0 = dx(rng), y0 = dy(rng);
    for (int y = 0; y < h && y0 + y < c.h; ++y) {
        for (int x = 0; x < w && x0 + x < c.w; ++x) win[y * w + x] = c.pixels[(y0 + y) * c.w + x0 + x];
    }
    return win;
}

// FRR at the smallest threshold whose FAR is at most `far`.
double ZvEvalFrrAtFar(const ZvEvalScores& s, double far, int* thrOut) {
    // The count of impostors at or above t can only fall as t rises, so the first t that passes is
    // the smallest. With 1000 impostor scores and far 0.01, at most 10 may reach it. With no
    // impostor scores t = 0 passes at once. Only impostors scoring above 256 or exactly 256 can
    // leave the loop without a result.
    for (int t = 0; t <= 256; ++t) {
        const long fa = std::count_if(s.impostor.begin(), s.impostor.end(), [&](int v) { return v >= t; });
        if (static_cast<double>(fa) <= far * static_cast<double>(s.impostor.size())) {
            const long fr = std::count_if(s.genuine.begin(), s.genuine.end(), [&](int v) { return v < t; });
            *thrOut = t;
            // A percentage, although far is a fraction.
            return s.genuine.empty() ? 0 : 100.0 * fr / s.genuine.size();
        }
    }
    *thrOut = 257;
    return 100.0;
}

double ZvEvalEer(const ZvEvalScores& s) {
    double best = 100, gap = 1e9;
    // Runs to 257, one above the highest score of 256, so that the sweep includes a threshold no
    // attempt reaches.
    for (int t = 0; t <= 257; ++t) {
        const double far = s.impostor.empty() ? 0 : 100.0 * std::count_if(s.impostor.begin(), s.impostor.end(), [&](int v) { return v >= t; }) / s.impostor.size();
        const double frr = s.genuine.empty() ? 0 : 100.0 * std::count_if(s.genuine.begin(), s.genuine.end(), [&](int v) { return v < t; }) / s.genuine.size();
        // The rates move in whole attempts and may never be equal, so the closest pair is
        // averaged: FAR 4 % and FRR 2 % give 3 %. The strict comparison keeps the lowest threshold
        // among equal gaps.
        if (std::fabs(far - frr) < gap) {
            gap = std::fabs(far - frr);
            best = (far + frr) / 2;
        }
    }
    return best;
}

bool ZvEvalWriteSvg(const std::string& path, const ZvEvalScores& s, const std::string& title, std::string* why) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        if (why) *why = ZvSystemCause(errno);
        return false;
    }
    std::fprintf(f, "<svg xmlns='http://www.w3.org/2000/svg' width='900' height='400' font-family='sans-serif' font-size='11'>\n");
    std::fprintf(f, "<text x='10' y='15'>%s</text>\n", title.c_str());
    // Score distributions (left).
    int maxScore = 1;
    for (int v : s.genuine) maxScore = std::max(maxScore, v);
    for (int v : s.impostor) maxScore = std::max(maxScore, v);
    // One bin for each score from 0 to the highest, indexed by the score itself, so scores must
    // not be negative.
    std::vector<double> hg(maxScore + 1), hi(maxScore + 1);
    // Each attempt adds its share of its own kind, not 1, so the two shapes compare although
    // impostor attempts usually far outnumber genuine ones.
    for (int v : s.genuine) hg[v] += 1.0 / std::max<size_t>(1, s.genuine.size());
    for (int v : s.impostor) hi[v] += 1.0 / std::max<size_t>(1, s.impostor.size());
    // Starts just above zero so that the divisions by top hold when there are no scores.
    double top = 1e-9;
    for (int i = 0; i <= maxScore; ++i) top = std::max({top, hg[i], hi[i]});
    const double bw = 400.0 / (maxScore + 1);
    for (int i = 0; i <= maxScore; ++i) {
        // SVG's y grows downwards, so a bar starts at 370 less its height. The tallest bin spans
        // 40 to 370; one half as high starts at 205 and is 165 tall.
        std::fprintf(f, "<rect x='%.1f' y='%.1f' width='%.1f' height='%.1f' fill='red' opacity='0.5'/>\n", 20 + i * bw,
                     370 - 330 * hi[i] / top, bw, 330 * hi[i] / top);
        std::fprintf(f, "<rect x='%.1f' y='%.1f' width='%.1f' height='%.1f' fill='green' opacity='0.5'/>\n", 20 + i * bw,
                     370 - 330 * hg[i] / top, bw, 330 * hg[i] / top);
    }
    std::fprintf(f, "<text x='20' y='390'>scores 0..%d (green genuine, red impostor)</text>\n", maxScore);
    // DET curve (right): FRR against FAR, log axes 0.01 %% .. 100 %%.
    auto lx = [](double p) { return 480 + 400 * (std::log10(std::max(p, 0.01)) + 2) / 4; };
    // Rates under 0.01 % are drawn at 0.01 %, as the logarithm of 0 has no place on the axis. The
    // four decades share 330 units: 0.01 % lies at y 370, 1 % at 205 and 100 % at 40.
    auto ly = [](double p) { return 370 - 330 * (std::log10(std::max(p, 0.01)) + 2) / 4; };
    std::fprintf(f, "<rect x='480' y='40' width='400' height='330' fill='none' stroke='black'/>\n<polyline fill='none' stroke='blue' points='");
    // The extra step past maxScore accepts nothing, so with scores of both kinds the curve ends at
    // FAR 0 and FRR 100 %.
    for (int t = 0; t <= maxScore + 1; ++t) {
        const double far = 100.0 * std::count_if(s.impostor.begin(), s.impostor.end(), [&](int v) { return v >= t; }) / std::max<size_t>(1, s.impostor.size());
        const double frr = 100.0 * std::count_if(s.genuine.begin(), s.genuine.end(), [&](int v) { return v < t; }) / std::max<size_t>(1, s.genuine.size());
        std::fprintf(f, "%.1f,%.1f ", lx(far), ly(frr));
    }
    std::fprintf(f, "'/>\n<text x='480' y='390'>DET: FAR (x) against FRR (y), log, 0.01 %% .. 100 %%</text>\n</svg>\n");
    return Finished(f, path, why);
}

void ZvEvalPrintScoreFigures(FILE* out, const ZvEvalScores& s) {
    // The limits are fractions, 0.01 being 1 %. For FAR 0 the threshold is one above the best
    // impostor score: 38 when that is 37.
    int t1 = 0, t01 = 0, t0 = 0;
    const double frr1 = ZvEvalFrrAtFar(s, 0.01, &t1), frr01 = ZvEvalFrrAtFar(s, 0.001, &t01),
                 frr0 = ZvEvalFrrAtFar(s, 0.0, &t0);
    std::fprintf(out, "FRR at FAR 1%%: %.2f%% (score >= %d)\nFRR at FAR 0.1%%: %.2f%% (score >= %d)\n"
                      "FRR at FAR 0: %.2f%% (score >= %d)\n", frr1, t1, frr01, t01, frr0, t0);
    std::fprintf(out, "EER %.2f%%\n", ZvEvalEer(s));
}

void ZvEvalToSensorRange(std::vector<uint8_t>* pixels) {
    // The product is formed as int, so it does not overflow a byte: 255 becomes 240 and 128
    // becomes 120. The change is made in place; a second call would scale the levels again.
    for (uint8_t& v : *pixels) v = static_cast<uint8_t>(v * 240 / 255);
}

bool ZvEvalWriteCsv(const std::string& path, const ZvEvalScores& s, const std::string& set, const std::string& window,
                    std::string* why) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        if (why) *why = ZvSystemCause(errno);
        return false;
    }
    std::fprintf(f, "set,window,kind,score,accepted\n");
    // A score without a recorded decision is written as not accepted, so scores filled in without
    // Add still give full rows.
    for (size_t i = 0; i < s.genuine.size(); ++i)
        std::fprintf(f, "%s,%s,genuine,%d,%d\n", set.c_str(), window.c_str(), s.genuine[i],
                     i < s.genuineDecision.size() ? s.genuineDecision[i] : 0);
    for (size_t i = 0; i < s.impostor.size(); ++i)
        std::fprintf(f, "%s,%s,impostor,%d,%d\n", set.c_str(), window.c_str(), s.impostor[i],
                     i < s.impostorDecision.size() ? s.impostorDecision[i] : 0);
    return Finished(f, path, why);
}

namespace {
// Read from the steady clock, so setting the system time does not disturb the elapsed figure.
double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

// The pointer what is kept, not its text, so the string must outlive the object. last_ begins at
// the start time, which holds the first line back for a second unless the work ends sooner.
ZvEvalProgress::ZvEvalProgress(const char* what, long total)
    : what_(what), total_(total), show_(::isatty(2) != 0), start_(Seconds()), last_(start_) {}

ZvEvalProgress::~ZvEvalProgress() {
    // Step leaves the cursor on its line; the newline keeps later output from being written over
    // it.
    if (show_ && done_ > 0) std::fprintf(stderr, "\n");
}

void ZvEvalProgress::Step() {
    ++done_;
    const double now = Seconds();
    // The last step is printed however soon it comes, so the line ends on the full count.
    if (!show_ || (now - last_ < 1.0 && done_ != total_)) return;
    last_ = now;
    std::fprintf(stderr, "\r%s %ld of %ld, %.0f s", what_, done_, total_, now - start_);
    std::fflush(stderr);
}

bool ZvEvalParseNumber(const std::string& text, long low, long high, long* out) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // Overflow needs its own test: strtol then returns the largest or smallest long, which could
    // lie within the limits. Leading space and a sign pass here; callers that want digits alone go
    // through Digits.
    if (text.empty() || end == text.c_str() || *end != '\0' || errno == ERANGE || v < low || v > high) return false;
    *out = v;
    return true;
}

bool ZvEvalParseWindow(const std::string& text, int* w, int* h) {
    const size_t x = text.find('x');
    long width = 0, height = 0;
    // Both sides are read into locals first, so a bad height leaves w and h as they were. In
    // 96x96x1 the second part is "96x1" and is refused.
    if (x == std::string::npos || !Digits(text.substr(0, x), 8, 255, &width) ||
        !Digits(text.substr(x + 1), 8, 255, &height))
        return false;
    *w = int(width);
    *h = int(height);
    return true;
}

std::string ZvEvalFullWindowProblem(int w, int h) {
    const std::string size = "captures of " + std::to_string(w) + " x " + std::to_string(h);
    // One side out of range is enough, and the upper limit is tested first: 300 x 4 is reported as
    // too large.
    if (w > 255 || h > 255) return size + " are larger than a sensor (255 a side)";
    if (w < 8 || h < 8) return size + " are smaller than the smallest window (8 a side)";
    return "";
}
