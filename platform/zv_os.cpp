/*
 * Stands in for operating-system services with tables held in the process: registry values, device
 * handles, device instances, a heap that can be told to fail, a debug sink and replaceable clocks.
 * A host fills the tables and the engine side reads them back. One mutex guards the tables; the
 * sink and the device routines are copied out under it and called after it is released, so they
 * may call back into these functions. Registry paths, value names and setup classes are
 * lower-cased both when stored and when looked up.
 */
#include "platform/zv_os.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace {

// The framework may call from several threads; these stand-ins keep their
// own tables consistent (the adapter's own state is not their concern).
std::mutex gOsMutex;

// Allocations still allowed: -1 for no limit, 0 to refuse.
int64_t gHeapFailAfter = -1;

ZvPlatDebugSink gDebugSink = nullptr;
void* gDebugSinkUser = nullptr;

ZvPlatTickSource gTickSource = nullptr;
ZvPlatTimeSource gTimeSource = nullptr;

// Kept per thread, so a failure on one thread does not overwrite the code another is about to
// read.
thread_local uint32_t tLastError = 0;

struct Device {
    ZvPlatIoctlFn control;
    void* state;
};
// A handle is the address of its Device, and it is dereferenced only after being found here, so a
// foreign value merely fails the lookup.
std::set<Device*> gDevices;

// A null string reads as empty. The cast matters because tolower is undefined for negative char
// values.
std::string Lower(const char* s) {
    std::string out(s ? s : "");
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

using RegValues = std::map<std::string, std::vector<uint8_t>>;
std::map<std::string, RegValues> gRegistry;

std::vector<std::pair<std::string, std::string>> gDeviceInstances;  // class (lower case), id

// Holds the lower-cased path, not a pointer into the registry, so a key whose entries are cleared
// while it is open simply reads as not found.
struct RegKeyHandle {
    std::string path;
};

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Limits of 8 hexadecimal or 10 decimal digits keep the sum well inside 64 bits, so the final
// range test decides: 4294967295 passes and 4294967296 does not. A bare 0x counts as decimal and
// fails at the x. *value is written only on success.
bool ParseDword(const std::string& text, uint32_t* value) {
    if (text.empty()) return false;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.size() > (hex ? 8u : 10u)) return false;
    uint64_t v = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = v * (hex ? 16 : 10) + uint64_t(d);
    }
    if (v > 0xFFFFFFFFull) return false;
    *value = uint32_t(v);
    return true;
}

// The one place the stand-in heap takes blocks from the C runtime; a block
// is refused once the failure countdown of the tests has run out.
void* TakeHeapBlock(size_t size, bool zeroed) {
    {
        std::lock_guard<std::mutex> lock(gOsMutex);
        // After ZvPlatHeapFailAfter(2) two calls take the count from 2 to 0 and the third is
        // refused.
        if (gHeapFailAfter == 0) return nullptr;
        if (gHeapFailAfter > 0) --gHeapFailAfter;
    }
    // A request for 0 bytes still takes one, so null means failure alone.
    const size_t n = size ? size : 1;
    return zeroed ? std::calloc(1, n) : std::malloc(n);
}

}  // namespace

extern "C" {

void* ZvPlatHeapAlloc(size_t size) { return TakeHeapBlock(size, true); }

void* ZvPlatHeapAllocUnfilled(size_t size) { return TakeHeapBlock(size, false); }

void ZvPlatHeapFree(void* block) { std::free(block); }

void ZvPlatHeapFailAfter(int64_t n) {
    std::lock_guard<std::mutex> lock(gOsMutex);
    gHeapFailAfter = n < 0 ? -1 : n;
}

void ZvPlatOutputDebugString(const char* text) {
    if (text == nullptr) return;
    ZvPlatDebugSink sink;
    void* user;
    {
        std::lock_guard<std::mutex> lock(gOsMutex);
        sink = gDebugSink;
        user = gDebugSinkUser;
    }
    // The sink is the host's and may run short of memory: the line is lost,
    // and the engine or library that wrote it goes on undisturbed.
    if (sink == nullptr) return;
    try {
        sink(text, user);
    } catch (...) {
    }
}

// A call already under way on another thread may still use the previous sink, so its user data has
// to outlive that call.
void ZvPlatSetDebugSink(ZvPlatDebugSink sink, void* user) {
    std::lock_guard<std::mutex> lock(gOsMutex);
    gDebugSink = sink;
    gDebugSinkUser = user;
}

// The count wraps after about 49.7 days; the unsigned difference of two readings stays right
// across one wrap.
uint32_t ZvPlatGetTickCount(void) {
    if (gTickSource) return gTickSource();
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int64_t ZvPlatTime(void) {
    if (gTimeSource) return gTimeSource();
    return int64_t(std::time(nullptr));
}

void ZvPlatSetTickSource(ZvPlatTickSource source) { gTickSource = source; }
void ZvPlatSetTimeSource(ZvPlatTimeSource source) { gTimeSource = source; }

uint32_t ZvPlatGetLastError(void) { return tLastError; }
void ZvPlatSetLastError(uint32_t code) { tLastError = code; }

HANDLE ZvPlatCreateDevice(ZvPlatIoctlFn control, void* device) {
    if (control == nullptr) return INVALID_HANDLE_VALUE;
    auto* d = new (std::nothrow) Device{control, device};
    if (d == nullptr) return INVALID_HANDLE_VALUE;
    std::lock_guard<std::mutex> lock(gOsMutex);
    gDevices.insert(d);
    return d;
}

// Frees only the record made by ZvPlatCreateDevice; the device state stays with whoever supplied
// it. Handles not in the set are ignored.
void ZvPlatCloseDevice(HANDLE handle) {
    std::lock_guard<std::mutex> lock(gOsMutex);
    auto it = gDevices.find(static_cast<Device*>(handle));
    if (it == gDevices.end()) return;
    delete *it;
    gDevices.erase(it);
}

bool ZvPlatDeviceIoControl(HANDLE handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                           uint32_t outSize, uint32_t* returned) {
    Device device{};
    {
        std::lock_guard<std::mutex> lock(gOsMutex);
        auto it = gDevices.find(static_cast<Device*>(handle));
        if (it == gDevices.end()) {
            tLastError = ZV_ERROR_INVALID_HANDLE;
            return false;
        }
        // The routine runs on a copy, so closing the handle meanwhile does not take the record
        // away. The state it points to has to last until the routine returns.
        device = **it;
    }
    if ((in == nullptr && inSize != 0) || (out == nullptr && outSize != 0)) {
        tLastError = ZV_ERROR_INVALID_PARAMETER;
        return false;
    }
    uint32_t written = 0;
    bool ok = false;
    try {
        ok = device.control(device.state, code, in, inSize, out, outSize, &written);
    } catch (const std::bad_alloc&) {
        tLastError = ZV_ERROR_NOT_ENOUGH_MEMORY;
    } catch (...) {
        tLastError = ZV_ERROR_GEN_FAILURE;
    }
    // A failed control reports 0 bytes whatever the routine counted; the two early returns above
    // leave *returned untouched.
    if (returned) *returned = ok ? written : 0;
    return ok;
}

// The engine reads the registry as C: a name that finds no memory to be
// compared in is the system's not enough memory, not an exception.
uint32_t ZvPlatRegOpenKey(const char* subKey, ZvPlatRegKey* key) try {
    if (subKey == nullptr || key == nullptr) return ZV_ERROR_INVALID_PARAMETER;
    *key = nullptr;
    std::string path = Lower(subKey);
    {
        std::lock_guard<std::mutex> lock(gOsMutex);
        if (gRegistry.find(path) == gRegistry.end()) return ZV_ERROR_FILE_NOT_FOUND;
    }
    auto* h = new (std::nothrow) RegKeyHandle{std::move(path)};
    if (h == nullptr) return ZV_ERROR_NOT_ENOUGH_MEMORY;
    *key = reinterpret_cast<ZvPlatRegKey>(h);
    return ZV_ERROR_SUCCESS;
} catch (const std::bad_alloc&) {
    return ZV_ERROR_NOT_ENOUGH_MEMORY;
}

// A null data pointer asks for the size alone and succeeds. For a 4-byte value and a 2-byte
// buffer, *size becomes 4 and nothing is copied. The value is looked up anew on each call, so
// changes made after opening the key are seen.
uint32_t ZvPlatRegQueryValue(ZvPlatRegKey key, const char* name, void* data, uint32_t* size) try {
    if (key == nullptr || name == nullptr || size == nullptr) return ZV_ERROR_INVALID_PARAMETER;
    const auto* h = reinterpret_cast<const RegKeyHandle*>(key);
    const std::string lowerName = Lower(name);
    std::lock_guard<std::mutex> lock(gOsMutex);
    auto k = gRegistry.find(h->path);
    if (k == gRegistry.end()) return ZV_ERROR_FILE_NOT_FOUND;
    auto v = k->second.find(lowerName);
    if (v == k->second.end()) return ZV_ERROR_FILE_NOT_FOUND;
    const uint32_t need = uint32_t(v->second.size());
    if (data == nullptr || *size < need) {
        *size = need;
        return data == nullptr ? ZV_ERROR_SUCCESS : ZV_ERROR_MORE_DATA;
    }
    std::memcpy(data, v->second.data(), need);
    *size = need;
    return ZV_ERROR_SUCCESS;
} catch (const std::bad_alloc&) {
    return ZV_ERROR_NOT_ENOUGH_MEMORY;
}

void ZvPlatRegCloseKey(ZvPlatRegKey key) { delete reinterpret_cast<RegKeyHandle*>(key); }

void ZvPlatRegSetBinary(const char* subKey, const char* name, const void* data, uint32_t size) {
    if (subKey == nullptr || name == nullptr || (data == nullptr && size != 0)) return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::lock_guard<std::mutex> lock(gOsMutex);
    gRegistry[Lower(subKey)][Lower(name)] = std::vector<uint8_t>(bytes, bytes + size);
}

void ZvPlatRegSetDword(const char* subKey, const char* name, uint32_t value) {
    // Bytes are stored low first on any host: 0x01020304 becomes 04 03 02 01.
    uint8_t le[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    ZvPlatRegSetBinary(subKey, name, le, 4);
}

void ZvPlatRegDeleteValue(const char* subKey, const char* name) {
    if (subKey == nullptr || name == nullptr) return;
    std::lock_guard<std::mutex> lock(gOsMutex);
    auto k = gRegistry.find(Lower(subKey));
    // The key stays even when its last value goes, so it can still be opened.
    if (k != gRegistry.end()) k->second.erase(Lower(name));
}

void ZvPlatRegClear(void) {
    std::lock_guard<std::mutex> lock(gOsMutex);
    gRegistry.clear();
}

int32_t ZvPlatRegLoadFile(const char* path) {
    if (path == nullptr) return -1;
    std::ifstream in(path);
    if (!in) return -1;
    struct Entry {
        std::string key, name;
        uint32_t value;
    };
    // Values are collected first and stored only once the whole file has parsed, so a bad line
    // leaves the registry as it was.
    std::vector<Entry> entries;
    std::string key, line;
    int32_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        // A # cuts the line wherever it stands, so names cannot contain one.
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        line = Trim(line);
        if (line.empty()) continue;
        if (line.front() == '[') {
            if (line.back() != ']' || line.size() < 3) return number;
            key = Trim(line.substr(1, line.size() - 2));
            if (key.empty()) return number;
            continue;
        }
        const size_t eq = line.find('=');
        if (key.empty() || eq == std::string::npos) return number;
        Entry e{key, Trim(line.substr(0, eq)), 0};
        if (e.name.empty() || e.name.size() > 255 || !ParseDword(Trim(line.substr(eq + 1)), &e.value)) return number;
        entries.push_back(std::move(e));
    }
    // Stored in file order, so the last of several equal names wins. A section without values
    // creates no key.
    for (const Entry& e : entries) ZvPlatRegSetDword(e.key.c_str(), e.name.c_str(), e.value);
    return 0;
}

void ZvPlatAddDeviceInstance(const char* setupClass, const char* instanceId) {
    if (setupClass == nullptr || instanceId == nullptr) return;
    std::lock_guard<std::mutex> lock(gOsMutex);
    gDeviceInstances.emplace_back(Lower(setupClass), instanceId);
}

void ZvPlatClearDeviceInstances(void) {
    std::lock_guard<std::mutex> lock(gOsMutex);
    gDeviceInstances.clear();
}

uint32_t ZvPlatGetDeviceInstanceId(const char* setupClass, uint32_t index, char* out, uint32_t capacity) try {
    if (setupClass == nullptr || out == nullptr) return ZV_ERROR_INVALID_PARAMETER;
    const std::string cls = Lower(setupClass);
    std::lock_guard<std::mutex> lock(gOsMutex);
    uint32_t seen = 0;
    for (const auto& d : gDeviceInstances) {
        if (d.first != cls) continue;
        // The index counts devices of this class only: with classes a, b, a, index 1 of a is the
        // third entry.
        if (seen++ != index) continue;
        // The terminator needs room too, so an 8-character id takes a capacity of 9.
        if (d.second.size() + 1 > capacity) return ZV_ERROR_INSUFFICIENT_BUFFER;
        std::memcpy(out, d.second.c_str(), d.second.size() + 1);
        return ZV_ERROR_SUCCESS;
    }
    return ZV_ERROR_NO_MORE_ITEMS;
} catch (const std::bad_alloc&) {
    return ZV_ERROR_NOT_ENOUGH_MEMORY;
}

}  // extern "C"
