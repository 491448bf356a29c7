/*
 * Logs the calls made to the SDK and lets tests script their answers. An SDK function builds a
 * Call, which looks up an injection under the function's name, uses up one of its times and
 * appends a record to the log; the function then asks the Call for an injected result before using
 * its own. Log, injections and reset hooks are shared by the process behind one mutex, while the
 * last error and the returned texts belong to each thread.
 */
#include "core.h"

#include <dlfcn.h>

#include <cstring>
#include <deque>

namespace tvx {
namespace {

struct ThreadError {
    int code = kOk;
    std::string message = "no error";
};
thread_local ThreadError t_error;

// Texts handed out by the SDK stay valid until the thread's next few calls;
// a small ring keeps GetVersion's text alive while another call runs.
thread_local std::deque<std::string> t_texts;

// A long-running script on the virtual device must not grow the log forever.
constexpr std::size_t kMaxLoggedCalls = 100000;

// The mutex guards the three containers below it and is not recursive, so no code holding it may
// make an SDK call.
struct Registry {
    std::mutex mutex;
    std::deque<CallRecord> log;
    std::map<std::string, Injection> injections;
    std::vector<std::function<void()>> reset_hooks;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: used from atexit paths
    return *r;
}

// Whether the calling thread holds the Python GIL, found without linking
// Python: the interpreter exports PyGILState_Check when it is loaded.
int gil_held() {
    using Check = int (*)();
    // Looked up once, at the first call, and kept. Without the symbol the result is -1, unknown,
    // as distinct from 0, not held.
    static Check check = reinterpret_cast<Check>(dlsym(RTLD_DEFAULT, "PyGILState_Check"));
    if (!check) return -1;
    return check() ? 1 : 0;
}

}  // namespace

namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0 when it is not one
// (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t utf8_sequence(std::string_view text, std::size_t i) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80) return 1;
    std::size_t n;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) n = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        // These narrower ranges shut out E0 80 80, an overlong form, and below ED A0 80, the
        // surrogate U+D800.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Must come before the following bytes are read: a sequence cut off by the end of the text
    // would be read past it.
    if (i + n > text.size()) return 0;
    if (at(i + 1) < low || at(i + 1) > high) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    return n;
}

}  // namespace

// Copies well-formed UTF-8 and writes any other byte as \xNN. Only one byte is skipped after a
// failure, so decoding picks up again at once: the bytes C3 28 become \xc3 followed by "(".
// Backslashes already in the text stay single, so the result cannot be reversed exactly.
std::string shown(std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (std::size_t n = utf8_sequence(text, i)) {
            out.append(text.data() + i, n);
            i += n;
        } else {
            const auto byte = static_cast<unsigned char>(text[i++]);
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    }
    return out;
}

void set_error(int code, std::string message) {
    t_error.code = code;
    t_error.message = shown(message);  // a message quoting raw caller bytes still decodes
}

void clear_error() {
    t_error.code = kOk;
    t_error.message = "no error";
}

// Keeps a null pointer (monostate) distinct from an empty text (empty Bytes).
Value text_value(const char* text) {
    if (!text) return std::monostate{};
    return Bytes{std::string(text)};
}

// The pointer holds until the eighth later keep_text on the same thread drops its string. A deque
// leaves its other elements in place when one is pushed at the back or popped at the front; a
// vector could move them and break the pointers.
const char* keep_text(std::string text) {
    t_texts.push_back(std::move(text));
    if (t_texts.size() > 8) t_texts.pop_front();
    return t_texts.back().c_str();
}

// Replaces an earlier injection for the same name. A negative times is never counted down, so it
// answers until it is replaced or reset.
void inject(const std::string& name, Injection injection) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Zero calls to answer: the count would never reach zero again.
    if (injection.times == 0) r.injections.erase(name);
    else r.injections[name] = std::move(injection);
}

std::vector<CallRecord> calls() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return std::vector<CallRecord>(r.log.begin(), r.log.end());
}

void clear_calls() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.log.clear();
}

void add_reset_hook(std::function<void()> hook) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.reset_hooks.push_back(std::move(hook));
}

// Hooks run on a copy, without the lock, because one that makes an SDK call would otherwise
// deadlock. They run before the clearing so that calls they log disappear too. The hooks stay
// registered, and only the calling thread's error is cleared.
void reset() {
    Registry& r = registry();
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        hooks = r.reset_hooks;
    }
    for (auto& hook : hooks) hook();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.injections.clear();
    r.log.clear();
    clear_error();
}

Call::Call(const char* name, Args args) : name_(name) {
    Registry& r = registry();
    int gil = gil_held();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.injections.find(name);
        if (it != r.injections.end()) {
            // Copied before the count drops, since the erase below invalidates the iterator. With
            // times = 2, the first call leaves 1, the second erases the entry and the third finds
            // none.
            injection_ = it->second;
            if (it->second.times > 0 && --it->second.times == 0) r.injections.erase(it);
        }
        r.log.push_back(CallRecord{name, std::move(args), gil, injection_.has_value()});
        if (r.log.size() > kMaxLoggedCalls) r.log.pop_front();
    }
    if (injection_ && injection_->error)
        set_error(injection_->error->first, injection_->error->second);
}

// Null means that the caller keeps its own output. Otherwise the pointer leads into this Call's
// injection and must not outlive it.
const Value* Call::out_value(const char* name) const {
    if (!injection_ || !injection_->write_outputs) return nullptr;
    auto it = injection_->out.find(name);
    return it == injection_->out.end() ? nullptr : &it->second;
}

// An injected value that is not text yields null, not the fallback. Injected text goes through
// keep_text because the pointer outlives the Call.
const char* Call::text_result(const char* fallback) const {
    if (!injection_ || !injection_->result) return fallback;
    const Value& v = *injection_->result;
    if (auto* s = std::get_if<std::string>(&v)) return keep_text(*s);
    if (auto* b = std::get_if<Bytes>(&v)) return keep_text(b->data);
    return nullptr;
}

void Call::out_text(const char* name, char* buffer, std::size_t capacity) const {
    const Value* v = out_value(name);
    if (!v || !buffer || capacity == 0) return;
    std::string bytes;
    if (auto* s = std::get_if<std::string>(v)) bytes = *s;
    else if (auto* b = std::get_if<Bytes>(v)) bytes = b->data;
    else return;
    std::size_t n = std::min(bytes.size(), capacity);
    std::memcpy(buffer, bytes.data(), n);
    if (n < capacity) buffer[n] = '\0';
}

// Fills all three forms, or returns false and leaves them alone when the value is no number. A
// double of -2.5 gives -2 as signed and 0 as unsigned; one out of range gives 0.
bool numeric(const Value& v, double* as_double, std::int64_t* as_int, std::uint64_t* as_uint) {
    if (auto* b = std::get_if<bool>(&v)) {
        *as_double = *b;
        *as_int = *b;
        *as_uint = *b;
    } else if (auto* i = std::get_if<std::int64_t>(&v)) {
        *as_double = static_cast<double>(*i);
        *as_int = *i;
        *as_uint = static_cast<std::uint64_t>(*i);
    } else if (auto* u = std::get_if<std::uint64_t>(&v)) {
        *as_double = static_cast<double>(*u);
        *as_int = static_cast<std::int64_t>(*u);
        *as_uint = *u;
    } else if (auto* d = std::get_if<double>(&v)) {
        // Converting a NaN or out-of-range double to an integer is undefined.
        *as_double = *d;
        *as_int = (*d > -9.2e18 && *d < 9.2e18) ? static_cast<std::int64_t>(*d) : 0;
        *as_uint = (*d >= 0 && *d < 1.8e19) ? static_cast<std::uint64_t>(*d) : 0;
    } else {
        return false;
    }
    return true;
}

void not_available(const char* name) {
    set_error(kErrNotAvailable, std::string(name) + " is not available in this version");
}

}  // namespace tvx

// ---------------------------------------------------------------------------
// Version and errors.

namespace Tavix {

const char* GetVersion() {
    tvx::Call call("GetVersion");
    return call.text_result("Tavix virtual device 1.0.0");
}

int GetLastError() {
    tvx::Call call("GetLastError");
    // The Call is built first, so an error injected for this very name is already in t_error when
    // it is read.
    return call.result(tvx::t_error.code);
}

const char* GetLastErrorMessage() {
    tvx::Call call("GetLastErrorMessage");
    if (call.injected() && call.injection().result) {
        const char* text = call.text_result(nullptr);
        return text ? text : "";  // never null
    }
    // Returns a copy from the ring, so a later set_error does not change the text the caller
    // holds.
    return tvx::keep_text(tvx::t_error.message);
}

ROI::ROI() : x(0), y(0), width(0), height(0) {
    // The object is unused afterwards: building it logs the constructor and uses up an injection.
    tvx::Call call("ROI::ROI");
}

CodedCircleMarker::CodedCircleMarker() : x(0.0), y(0.0), code(0) {
    tvx::Call call("CodedCircleMarker::CodedCircleMarker");
}

}  // namespace Tavix
