// The Call scope, the registry of call names, fault injection and the call log.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "calls.h"
#include "core_internal.h"
#include "objects.h"
#include "text.h"
#include "world.h"

namespace sim {

// ---------------------------------------------------------------------------------------------
// Registry of call names. A name may be declared at more than one site (a method shared by
// several object kinds); its fits are the union of them all.
namespace {

// Wraps simulated interface methods in a scope that serialises them, can slow them, can replace
// their results and can record them. CallSpec objects register names and accepted result kinds,
// against which AddFault checks a request. A Call pauses if needed, takes the recursive world lock
// and raises its thread's depth; inject() then consults the faults, the arg and result methods
// build a JSON entry, and the destructor appends it to the log. Only a call made at depth zero is
// delayed, failed or logged; nested ones pass straight through. The registry, faults and log text
// are guarded by the world lock, while the delay and log switch are atomics.
struct Registered {
    // Points at the spec itself, not at a copy, so the spec that registers a name first must
    // outlive every later lookup of that name.
    const CallSpec* first;
    uint32_t fits;
};

std::map<std::string, Registered>& Registry() {
    // Never destroyed, so that a CallSpec registering late or a fault added during another
    // library's static destruction still finds it.
    static auto* registry = new std::map<std::string, Registered>;
    return *registry;
}

}  // namespace

namespace {

// The cost table (docs/simulated-devices.md gives the reason of each row): the methods that go
// to the device once per call, and the stream calls that also move bytes. Every other call (the
// manager, IUnknown, the services' accessors, value sets and collections, the bulk interface's
// own methods, file streams, the runtime) stays on the computer.
struct CostRow {
    const char* name;
    CostClass cost;
};
constexpr CostRow kCostTable[] = {
    {"IPortableDevice::Open", CostClass::RoundTrip},
    {"IPortableDevice::Close", CostClass::RoundTrip},
    {"IPortableDevice::SendCommand", CostClass::RoundTrip},
    {"IPortableDeviceContent::CreateObjectWithPropertiesOnly", CostClass::RoundTrip},
    {"IPortableDeviceContent::CreateObjectWithPropertiesAndData", CostClass::RoundTrip},
    {"IPortableDeviceContent::Delete", CostClass::RoundTrip},
    {"IPortableDeviceContent::GetObjectIDsFromPersistentUniqueIDs", CostClass::RoundTrip},
    {"IPortableDeviceContent::Move", CostClass::RoundTrip},
    {"IPortableDeviceContent::Copy", CostClass::RoundTrip},
    {"IEnumPortableDeviceObjectIDs::Next", CostClass::RoundTrip},
    {"IPortableDeviceProperties::GetSupportedProperties", CostClass::RoundTrip},
    {"IPortableDeviceProperties::GetPropertyAttributes", CostClass::RoundTrip},
    {"IPortableDeviceProperties::GetValues", CostClass::RoundTrip},
    {"IPortableDeviceProperties::SetValues", CostClass::RoundTrip},
    {"IPortableDeviceProperties::Delete", CostClass::RoundTrip},
    {"IPortableDeviceResources::GetSupportedResources", CostClass::RoundTrip},
    {"IPortableDeviceResources::GetResourceAttributes", CostClass::RoundTrip},
    {"IPortableDeviceResources::GetStream", CostClass::RoundTrip},
    {"IPortableDeviceResources::Delete", CostClass::RoundTrip},
    {"IPortableDeviceResources::CreateResource", CostClass::RoundTrip},
    {"IPortableDeviceDataStream::Commit", CostClass::RoundTrip},
    {"IPortableDeviceDataStream::Read", CostClass::Data},
    {"IPortableDeviceDataStream::Write", CostClass::Data},
};

}  // namespace

CostClass CostClassOf(const char* name) {
    for (const CostRow& row : kCostTable)
        if (std::strcmp(row.name, name) == 0) return row.cost;
    return CostClass::Local;
}

CallSpec::CallSpec(const char* name_, uint32_t fits_) : name(name_), fits(fits_), cost(CostClassOf(name_)) {
    std::lock_guard<std::recursive_mutex> guard(WorldLock());
    auto [it, inserted] = Registry().try_emplace(name_, Registered{this, fits_});
    if (!inserted) it->second.fits |= fits_;
}

const CallSpec* FindCallSpec(const std::string& name) {
    std::lock_guard<std::recursive_mutex> guard(WorldLock());
    auto it = Registry().find(name);
    return it == Registry().end() ? nullptr : it->second.first;
}

// Zero stands for a name that is not registered, which AddFault relies on to refuse unknown calls.
uint32_t RegisteredFits(const std::string& name) {
    std::lock_guard<std::recursive_mutex> guard(WorldLock());
    auto it = Registry().find(name);
    return it == Registry().end() ? 0 : it->second.fits;
}

namespace {

// Spells the kinds in the order of the add calls below, so FitNull together with FitFail gives
// "fail, null". FitNever overrides whatever other bits are set.
std::string FitsText(uint32_t fits) {
    if (fits & FitNever) return "never failed";
    std::string out;
    auto add = [&](uint32_t bit, const char* text) {
        if (!(fits & bit)) return;
        if (!out.empty()) out += ", ";
        out += text;
    };
    add(FitHresult, "0x8XXXXXXX");
    add(FitFail, "fail");
    add(FitNull, "null");
    add(FitSFalse, "S_FALSE");
    add(FitCount, "count:N");
    add(FitErrno, "errno:ENOSPC");
    return out.empty() ? "no result kind" : out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Faults.
namespace {

struct ParsedResult {
    Injection injection;
    // The one Fit bit that belongs to the parsed kind; a call's fits must contain it before the
    // injection is used.
    uint32_t fit = 0;
};

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The results named by a word, and what each injects.
struct NamedResult {
    const char* text;
    InjectKind kind;
    HRESULT hr;
    int error;
    uint32_t fit;
};
const NamedResult kNamedResults[] = {
    {"fail", InjectKind::Fail, E_FAIL, 0, FitFail},
    {"null", InjectKind::Null, S_OK, 0, FitNull},
    {"S_FALSE", InjectKind::SFalse, S_FALSE, 0, FitSFalse},
    {"errno:ENOSPC", InjectKind::Errno, E_FAIL, ENOSPC, FitErrno},  // the C runtime's on a full disk
};

bool ParseNamed(const std::string& text, ParsedResult* out) {
    for (const NamedResult& named : kNamedResults) {
        if (text != named.text) continue;
        out->injection.kind = named.kind;
        out->injection.hr = named.hr;
        out->injection.error = named.error;
        out->fit = named.fit;
        return true;
    }
    return false;
}

// "0x" and eight hex digits.
bool IsHresultText(const std::string& text) {
    if (text.size() != 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
    for (size_t i = 2; i < 10; ++i)
        if (!IsHex(text[i])) return false;
    return true;
}

// An HRESULT text: only a failure is a result to inject.
bool ParseHresult(const std::string& text, ParsedResult* out, std::string* reason) {
    uint32_t value = static_cast<uint32_t>(std::stoul(text.substr(2), nullptr, 16));
    if (!(value & 0x80000000u)) {
        *reason = "result \"" + text + "\" is not a failure HRESULT (the top bit must be set)";
        return false;
    }
    out->injection.kind = InjectKind::Hresult;
    out->injection.hr = static_cast<HRESULT>(value);
    out->fit = FitHresult;
    return true;
}

// "count:N", N a decimal 32-bit number.
bool ParseCount(const std::string& text, ParsedResult* out) {
    if (text.rfind("count:", 0) != 0 || text.size() <= 6 || text.size() > 16) return false;
    uint64_t value = 0;
    for (size_t i = 6; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (value > 0xFFFFFFFFu) return false;
    out->injection.kind = InjectKind::Count;
    out->injection.count = static_cast<uint32_t>(value);
    out->fit = FitCount;
    return true;
}

bool ParseResult(const std::string& text, ParsedResult* out, std::string* reason) {
    if (ParseNamed(text, out) || ParseCount(text, out)) return true;
    if (IsHresultText(text)) return ParseHresult(text, out, reason);
    *reason = "result \"" + text +
              "\" is not a result kind (expected 0x8XXXXXXX with 8 hex digits, fail, null, S_FALSE, "
              "count:N with N a decimal 32-bit number, or errno:ENOSPC)";
    return false;
}

struct NamedFault {
    std::string call;
    uint32_t occurrence;  // 0 = every call
    ParsedResult result;
    // Calls of this name since the fault was added, so an occurrence counts from that moment and
    // not from the start of the run.
    uint32_t seen = 0;
    // Set once a numbered occurrence has been reached. The entry stays in the list, skipped, until
    // ClearFaults.
    bool spent = false;
};

// A single countdown across all call names, independent of the named faults.
struct NthFault {
    bool armed = false;
    uint32_t n = 0;
    ParsedResult result;
    uint32_t seen = 0;
};

std::vector<NamedFault>& NamedFaults() {
    static auto* faults = new std::vector<NamedFault>;
    return *faults;
}
NthFault g_nth;

}  // namespace

// The kind is checked against the union of all sites of the name, so an accepted fault can still
// meet a site that does not take it; ConsultFaults tests again per site. RegisteredFits locks the
// world lock a second time, which works because the mutex is recursive.
bool AddFault(const std::string& call, uint32_t occurrence, const std::string& result, std::string* reason) {
    std::string local;
    if (!reason) reason = &local;
    std::lock_guard<std::recursive_mutex> guard(WorldLock());
    uint32_t fits = RegisteredFits(call);
    if (fits == 0) {
        *reason = "unknown call name \"" + call + "\"";
        return false;
    }
    ParsedResult parsed;
    if (!ParseResult(result, &parsed, reason)) return false;
    if ((fits & FitNever) || !(fits & parsed.fit)) {
        *reason = "result \"" + result + "\" does not fit " + call + " (it takes: " + FitsText(fits) + ")";
        return false;
    }
    NamedFaults().push_back(NamedFault{call, occurrence, parsed});
    return true;
}

// There is no name to check the kind against, so calls that cannot take it are passed over when
// counting. Arming again replaces the previous countdown and restarts it from zero.
bool ArmNthCall(uint32_t n, const std::string& result, std::string* reason) {
    std::string local;
    if (!reason) reason = &local;
    std::lock_guard<std::recursive_mutex> guard(WorldLock());
    if (n == 0) {
        *reason = "n counts from 1";
        return false;
    }
    ParsedResult parsed;
    if (!ParseResult(result, &parsed, reason)) return false;
    g_nth = NthFault{true, n, parsed, 0};
    return true;
}

void ClearFaults() {
    std::lock_guard<std::recursive_mutex> guard(WorldLock());
    NamedFaults().clear();
    g_nth = NthFault{};
}

// Takes no lock itself and changes the counters, so the caller must hold the world lock, as a Call
// does. Ask once per call: a second query would count the same call twice.
Injection ConsultFaults(const CallSpec& spec) {
    Injection fired;
    if (spec.fits & FitNever) return fired;
    // The loop goes on after a fault has fired so that later ones keep counting. With occurrences
    // 1 and 2 added for one name, the first call fires the first fault and moves the second to
    // seen = 1; the next call brings it to 2 and fires it.
    for (NamedFault& fault : NamedFaults()) {
        if (fault.spent || fault.call != spec.name) continue;
        ++fault.seen;
        bool hit = fault.occurrence == 0 || fault.seen == fault.occurrence;
        if (!hit) continue;
        if (fault.occurrence != 0) fault.spent = true;
        // The earliest added fault answers; a kind that another site of the same name does not
        // take is not forced on this one.
        if (fired.kind == InjectKind::None && (spec.fits & fault.result.fit)) fired = fault.result.injection;
    }
    // With n = 3 and "null", calls without FitNull are not counted and the third one that has it
    // is hit. The countdown is used up then even if a named fault already supplied the answer.
    if (g_nth.armed && (spec.fits & g_nth.result.fit)) {
        if (++g_nth.seen == g_nth.n) {
            g_nth.armed = false;
            if (fired.kind == InjectKind::None) fired = g_nth.result.injection;
        }
    }
    return fired;
}

// ---------------------------------------------------------------------------------------------
// The call log.
namespace {

// Off until a caller asks: a host that never reads the log must not pay for it.
std::atomic<bool> g_logOn{false};

std::string& LogBody() {
    static auto* body = new std::string;
    return *body;
}

}  // namespace

// Entries are stored already joined by commas, so LogText has only to add the brackets.
void LogAppend(const std::string& entry) {
    std::lock_guard<std::recursive_mutex> guard(WorldLock());
    std::string& body = LogBody();
    if (!body.empty()) body += ",\n";
    body += entry;
}

void LogClear() {
    std::lock_guard<std::recursive_mutex> guard(WorldLock());
    LogBody().clear();
}

// Calls read the switch when they start, so one already under way finishes as it began. Switching
// off keeps the entries collected so far.
void LogSetEnabled(bool on) { g_logOn.store(on, std::memory_order_relaxed); }
bool LogEnabled() { return g_logOn.load(std::memory_order_relaxed); }

std::string LogText() {
    std::lock_guard<std::recursive_mutex> guard(WorldLock());
    const std::string& body = LogBody();
    if (body.empty()) return "[]";
    return "[\n" + body + "\n]";
}

// ---------------------------------------------------------------------------------------------
// The Call scope. Logging never throws out of a method: when memory runs out, the entry is
// dropped rather than the call.
namespace {
thread_local int t_depth = 0;

// Writes a part of a logged call's entry. The entry's strings can run out of memory (and an
// argument object's describe() is another's code): the entry is then dropped, never the call.
template <typename Fn>
void LogPart(bool& logging, Fn&& write) noexcept {
    if (!logging) return;
    try {
        write();
    } catch (...) {
        logging = false;
    }
}

}  // namespace

Call::Call(const CallSpec& spec, const SimObject* object)
    : spec_(spec), outer_(false), logging_(false), object_(object), lock_(WorldLock(), std::defer_lock) {
    lock_.lock();
    outer_ = t_depth == 0;
    ++t_depth;
    logging_ = outer_ && LogEnabled();
    LogPart(logging_, [&] {
        entry_.reserve(128);
        entry_ = "{\"call\":";
        AppendJsonUtf8(entry_, spec.name);
        if (object) {
            entry_ += ",\"object\":";
            entry_ += std::to_string(object->serial());
        }
        entry_ += ",\"args\":{";
    });
}

Call::~Call() {
    --t_depth;
    LogPart(logging_, [&] {
        entry_ += '}';
        if (!result_.empty()) {
            entry_ += ",\"result\":";
            entry_ += result_;
        }
        entry_ += '}';
        LogAppend(entry_);
    });
    if (!outer_ || spec_.cost == CostClass::Local) return;
    // The device's cost, read while the object surely lives; charged after the lock, so that
    // other threads' calls go on meanwhile.
    DeviceCost cost;
    cost.copyFrom(object_ ? object_->cost() : WorldCost());
    lock_.unlock();
    ChargeDevice(cost, 1, spec_.cost == CostClass::Data ? bytes_ : 0);
}

// Raises the depth without logging or consulting faults, so Calls made on this thread while the
// scope lives count as nested.
ControlScope::ControlScope() : lock_(WorldLock()) { ++t_depth; }
ControlScope::~ControlScope() { --t_depth; }

// The first query is cached, so a method may ask repeatedly and still advance the fault counters
// once. Nested calls get an empty injection and advance none.
Injection Call::inject() {
    if (!outer_) return Injection{};
    if (!injected_) {
        injected_ = true;
        injection_ = ConsultFaults(spec_);
    }
    return injection_;
}

bool Call::stops(HRESULT check, HRESULT* answer) {
    *answer = S_OK;
    if (FAILED(check)) *answer = result(check);
    else if (Injection inj = inject(); inj.skips()) *answer = result(inj.hr);
    else return false;
    return true;
}

namespace {

template <typename Fn>
void AppendArg(bool& logging, bool& hasArgs, std::string& entry, const char* name, Fn&& value) {
    LogPart(logging, [&] {
        if (hasArgs) entry += ',';
        hasArgs = true;
        AppendJsonUtf8(entry, name);
        entry += ':';
        value(entry);
    });
}

std::string HresultJson(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\"0x%08X\"", static_cast<unsigned>(hr));
    return buf;
}

}  // namespace

Call& Call::arg(const char* name, const WCHAR* text) {
    AppendArg(logging_, hasArgs_, entry_, name, [&](std::string& e) { AppendJsonString(e, text); });
    return *this;
}

Call& Call::arg(const char* name, const char* utf8) {
    AppendArg(logging_, hasArgs_, entry_, name, [&](std::string& e) { AppendJsonUtf8(e, utf8); });
    return *this;
}

Call& Call::arg(const char* name, uint64_t number) {
    AppendArg(logging_, hasArgs_, entry_, name, [&](std::string& e) { e += std::to_string(number); });
    return *this;
}

Call& Call::argSigned(const char* name, int64_t number) {
    AppendArg(logging_, hasArgs_, entry_, name, [&](std::string& e) { e += std::to_string(number); });
    return *this;
}

Call& Call::argPointer(const char* name, const void* pointer) {
    AppendArg(logging_, hasArgs_, entry_, name, [&](std::string& e) { e += pointer ? "\"ok\"" : "\"null\""; });
    return *this;
}

Call& Call::argGuid(const char* name, REFGUID guid) {
    AppendArg(logging_, hasArgs_, entry_, name, [&](std::string& e) {
        e += '"';
        e += GuidText(guid);
        e += '"';
    });
    return *this;
}

Call& Call::argKey(const char* name, REFPROPERTYKEY key) {
    AppendArg(logging_, hasArgs_, entry_, name, [&](std::string& e) { AppendJsonUtf8(e, KeyText(key).c_str()); });
    return *this;
}

Call& Call::argObject(const char* name, IUnknown* object) {
    AppendArg(logging_, hasArgs_, entry_, name, [&](std::string& e) {
        if (!object) {
            e += "null";
            return;
        }
        // A caller's own implementation of the interface has nothing to describe.
        if (const auto* sim = dynamic_cast<const SimObject*>(object)) {
            std::string value;
            sim->describe(value);
            e += value.empty() ? std::string("\"ok\"") : value;
        } else {
            e += "\"ok\"";
        }
    });
    return *this;
}

Call& Call::argHresult(const char* name, HRESULT hr) {
    AppendArg(logging_, hasArgs_, entry_, name, [&](std::string& e) { e += HresultJson(hr); });
    return *this;
}

Call& Call::argRaw(const char* name, const std::string& json) {
    AppendArg(logging_, hasArgs_, entry_, name, [&](std::string& e) { e += json; });
    return *this;
}

HRESULT Call::result(HRESULT hr) {
    LogPart(logging_, [&] { result_ = HresultJson(hr); });
    return hr;
}

void Call::resultPointer(const void* p) {
    LogPart(logging_, [&] { result_ = p ? "\"ok\"" : "\"null\""; });
}

void Call::resultNumber(int64_t n) {
    LogPart(logging_, [&] { result_ = std::to_string(n); });
}

}  // namespace sim
