#include "core/call_log.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace tvx {
namespace {

// The call log: a preallocated ring of the latest kMaxLoggedCalls records. A
// call claims the next sequence number and fills that record in place, under
// the record's own spin lock. A record is one cache line: the name literal,
// the GIL flag and two scalar or handle arguments inline, so a trivial call
// writes one line and allocates nothing; texts, arrays and further
// arguments go to the record's spill, allocated once and reused. calls()
// converts records to CallRecord.
constexpr std::size_t kMaxLoggedCalls = 100000;
constexpr std::size_t kInlineArgs = 2;

enum InlineKind : std::uint8_t { kNone, kBool, kInt, kUint, kDouble, kHandle };

union InlineValue {
    bool b;
    std::int64_t i;
    std::uint64_t u;
    double d;
    HandleWords h;
};

struct Spill {
    // The arguments from the first one that did not go inline on, in call order.
    std::vector<std::pair<const char*, Value>> args;
};

struct alignas(64) LogRecord {
    std::atomic_flag busy = ATOMIC_FLAG_INIT;
    std::int8_t gil_held = -1;
    bool injected = false;
    std::uint8_t inline_count = 0;  // the first inline_count arguments are inline
    InlineKind kinds[kInlineArgs] = {};
    std::uint64_t sequence = 0;  // 1 + the call's number; 0 while never written
    const char* name = nullptr;
    Spill* spill = nullptr;  // never freed: records live as long as the process
    const char* keys[kInlineArgs] = {};
    InlineValue values[kInlineArgs] = {};

    void lock() {
        while (busy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    void unlock() { busy.clear(std::memory_order_release); }
};
static_assert(sizeof(LogRecord) == 64, "a log record is one cache line");

bool to_inline(const Value& value, InlineKind* kind, InlineValue* out) {
    switch (value.index()) {
        case 0: *kind = kNone; return true;
        case 1: *kind = kBool; out->b = std::get<bool>(value); return true;
        case 2: *kind = kInt; out->i = std::get<std::int64_t>(value); return true;
        case 3: *kind = kUint; out->u = std::get<std::uint64_t>(value); return true;
        case 4: *kind = kDouble; out->d = std::get<double>(value); return true;
        default: break;
    }
    if (auto* h = std::get_if<HandleWords>(&value)) {
        *kind = kHandle;
        out->h = *h;
        return true;
    }
    return false;
}

Value from_inline(InlineKind kind, const InlineValue& value) {
    switch (kind) {
        case kBool: return value.b;
        case kInt: return value.i;
        case kUint: return value.u;
        case kDouble: return value.d;
        case kHandle: return value.h;
        default: return std::monostate{};
    }
}

struct Registry {
    std::mutex mutex;  // guards injections and reset_hooks
    std::map<std::string, Injection, std::less<>> injections;
    std::atomic<std::size_t> injection_count{0};  // injections.size(), read without the lock
    std::vector<std::function<void()>> reset_hooks;

    std::unique_ptr<LogRecord[]> log{new LogRecord[kMaxLoggedCalls]};
    std::atomic<std::uint64_t> next_call{0};
    std::atomic<std::uint64_t> first_shown{0};  // calls before it were cleared
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: used from atexit paths
    return *r;
}

void log_call(Registry& r, const char* name, ArgList args, int gil, bool injected) {
    const std::uint64_t number = r.next_call.fetch_add(1, std::memory_order_relaxed);
    LogRecord& record = r.log[number % kMaxLoggedCalls];
    record.lock();
    record.sequence = number + 1;
    record.name = name;
    record.gil_held = static_cast<std::int8_t>(gil);
    record.injected = injected;
    record.inline_count = 0;
    if (record.spill) record.spill->args.clear();
    bool spilling = false;  // once one argument spills, the rest follow it
    for (const Arg& arg : args) {
        const std::uint8_t k = record.inline_count;
        if (!spilling && k < kInlineArgs && to_inline(arg.value, &record.kinds[k], &record.values[k])) {
            record.keys[k] = arg.key;
            record.inline_count = k + 1;
            continue;
        }
        spilling = true;
        if (!record.spill) record.spill = new Spill;
        record.spill->args.emplace_back(arg.key, arg.value);
    }
    record.unlock();
    // The ring is larger than the caches: fetch the next call's line for
    // writing now, so that the next call does not wait for memory.
    __builtin_prefetch(&r.log[(number + 1) % kMaxLoggedCalls], 1, 3);
}

// Whether the calling thread holds the Python GIL, found without linking
// Python: the interpreter exports PyGILState_Check when it is loaded.
int gil_held() {
    using Check = int (*)();
    static Check check = reinterpret_cast<Check>(dlsym(RTLD_DEFAULT, "PyGILState_Check"));
    if (!check) return -1;
    return check() ? 1 : 0;
}

}  // namespace

Value text_value(const char* text) {
    if (!text) return std::monostate{};
    return Bytes{std::string(text)};
}

void inject(const std::string& name, Injection injection) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Zero calls to answer: the count would never reach zero again.
    if (injection.times == 0) r.injections.erase(name);
    else r.injections[name] = std::move(injection);
    r.injection_count.store(r.injections.size());
}

std::vector<CallRecord> calls() {
    Registry& r = registry();
    const std::uint64_t end = r.next_call.load();
    std::uint64_t begin = r.first_shown.load();
    if (end - std::min(begin, end) > kMaxLoggedCalls) begin = end - kMaxLoggedCalls;
    std::vector<CallRecord> out;
    out.reserve(static_cast<std::size_t>(end - std::min(begin, end)));
    for (std::uint64_t number = begin; number < end; ++number) {
        LogRecord& record = r.log[number % kMaxLoggedCalls];
        for (;;) {
            record.lock();
            if (record.sequence >= number + 1) break;
            record.unlock();  // the call has its number but is still writing
            std::this_thread::yield();
        }
        if (record.sequence == number + 1) {
            CallRecord call{record.name, {}, record.gil_held, record.injected};
            for (std::uint8_t k = 0; k < record.inline_count; ++k)
                call.args.emplace_back(record.keys[k], from_inline(record.kinds[k], record.values[k]));
            if (record.spill)
                for (const auto& [key, value] : record.spill->args) call.args.emplace_back(key, value);
            out.push_back(std::move(call));
        }
        record.unlock();  // overwritten by a later call meanwhile: that one shows instead
    }
    return out;
}

void clear_calls() { registry().first_shown.store(registry().next_call.load()); }

void add_reset_hook(std::function<void()> hook) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.reset_hooks.push_back(std::move(hook));
}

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
    r.injection_count.store(0);
    clear_calls();
    clear_error();
}

Call::Call(const char* name, ArgList args) : name_(name) {
    Registry& r = registry();
    if (r.injection_count.load(std::memory_order_acquire) != 0) {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.injections.find(std::string_view(name));
        if (it != r.injections.end()) {
            injection_ = it->second;
            if (it->second.times > 0 && --it->second.times == 0) {
                r.injections.erase(it);
                r.injection_count.store(r.injections.size());
            }
        }
    }
    log_call(r, name, args, gil_held(), injection_.has_value());
    if (injection_ && injection_->error)
        set_error(injection_->error->first, injection_->error->second);
}

const Value* Call::out_value(const char* name) const {
    if (!injection_ || !injection_->write_outputs) return nullptr;
    auto it = injection_->out.find(name);
    return it == injection_->out.end() ? nullptr : &it->second;
}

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

}  // namespace tvx
