// IPortableDevicePropertiesBulk: the properties of many objects in one request. A caller queues
// an operation (QueueGetValuesByObjectList hands out its context), starts it, and may cancel it;
// the results come through the caller's IPortableDevicePropertiesBulkCallback: OnStart, then
// OnProgress once per report, then OnEnd with the operation's result, on a thread of the service
// (inside Start, on the caller's thread, for a device with "bulkSync"). The other two queue
// methods answer E_NOTIMPL.
//
// Each report is one round trip to the device. The service releases each results collection
// when OnProgress returns, and the callback when OnEnd returns. A report that a reset, a new
// scenario, an unplug or Close finds the device gone ends the operation with
// E_WPD_DEVICE_NOT_OPEN; Cancel ends it with HRESULT_FROM_WIN32(ERROR_CANCELLED); a failure from
// OnStart or OnProgress abandons it with that failure.
//
// The service's calls of the callback are logged under "IPortableDevicePropertiesBulkCallback::"
// when they are made (before the calls the callback makes, which are logged as any caller's).
// A fault on OnStart or OnProgress stands for the device failing at that point: the call is not
// made, and the operation ends with the fault's result; OnEnd always comes.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "../core/calls.h"
#include "../core/objects.h"
#include "../core/world.h"
#include "service_object.h"
#include "registered.h"

namespace sim::service {
namespace {

const CallSpec kQueueByList{"IPortableDevicePropertiesBulk::QueueGetValuesByObjectList", FitHresult | FitFail};
const CallSpec kQueueByFormat{"IPortableDevicePropertiesBulk::QueueGetValuesByObjectFormat", FitHresult | FitFail};
const CallSpec kQueueSet{"IPortableDevicePropertiesBulk::QueueSetValuesByObjectList", FitHresult | FitFail};
const CallSpec kStart{"IPortableDevicePropertiesBulk::Start", FitHresult | FitFail};
const CallSpec kCancel{"IPortableDevicePropertiesBulk::Cancel", FitHresult | FitFail};
const CallSpec kOnStart{"IPortableDevicePropertiesBulkCallback::OnStart", FitHresult | FitFail};
const CallSpec kOnProgress{"IPortableDevicePropertiesBulkCallback::OnProgress", FitHresult | FitFail};
const CallSpec kOnEnd{"IPortableDevicePropertiesBulkCallback::OnEnd", FitNever};

// One queued operation: what it reads, for whom, and how far it got. Shared by the bulk object
// (which finds it by its context) and the thread that runs it.
struct Operation {
    GUID context{};
    std::shared_ptr<Session> session;
    uint64_t generation = 0;
    std::vector<std::u16string> ids;
    std::vector<PROPERTYKEY> keys;
    bool allKeys = false;  // no key collection: every property each object has
    BulkBehaviour behaviour;
    qel::ComPtr<IPortableDevicePropertiesBulkCallback> callback;
    bool started = false;  // under the world lock
    bool ended = false;    // under the world lock
    std::atomic<bool> cancelled{false};
};

// The threads of the operations: how many run, and how many have reached OnEnd and not yet let
// go of what they hold.
struct Workers {
    std::mutex lock;
    std::condition_variable changed;
    int running = 0;
    int ending = 0;
    std::atomic<bool> shutdown{false};
};
Workers& TheWorkers() {
    static auto* workers = new Workers;  // never destroyed: a thread may end after our statics
    return *workers;
}
thread_local bool t_onWorker = false;

// At unload, the operations still running end (as cancelled) before the library goes.
struct Shutdown {
    ~Shutdown() {
        Workers& w = TheWorkers();
        std::unique_lock<std::mutex> hold(w.lock);
        w.shutdown = true;
        w.changed.wait_for(hold, std::chrono::seconds(5), [&] { return w.running == 0; });
    }
} g_shutdown;

GUID NewContext() {
    static std::atomic<uint32_t> next{1};
    // A fixed tail: contexts tell operations apart, nothing more.
    return GUID{next.fetch_add(1, std::memory_order_relaxed), 0x5157, 0x4D42,
                {0x8C, 0x53, 0x49, 0x4D, 0x42, 0x55, 0x4C, 0x4B}};
}

// One set of a report: an object, and which of its keys (all, or the first or second half).
struct Piece {
    size_t object;
    int part;  // 0 all, 1 first half, 2 second half
};
using Report = std::vector<Piece>;

// The reports of an operation, in the order they come, as the device's behaviour shapes them.
std::vector<Report> PlanReports(const Operation& op) {
    std::vector<size_t> order(op.ids.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (op.behaviour.order == BulkBehaviour::Order::Reversed) std::reverse(order.begin(), order.end());
    if (op.behaviour.order == BulkBehaviour::Order::Shuffled) {
        std::mt19937 random(static_cast<uint32_t>(0x5EED ^ order.size()));  // the same order every run
        std::shuffle(order.begin(), order.end(), random);
    }
    std::vector<Report> reports;
    const size_t batch = op.behaviour.batch;
    // The halves of the objects' keys never share a report: all first halves, then all second.
    for (int part : op.behaviour.split ? std::vector<int>{1, 2} : std::vector<int>{0}) {
        for (size_t at = 0; at < order.size(); at += batch) {
            Report report;
            for (size_t i = at; i < std::min(order.size(), at + batch); ++i) report.push_back(Piece{order[i], part});
            reports.push_back(std::move(report));
        }
    }
    if (op.behaviour.repeats) {
        const size_t once = reports.size();
        for (size_t i = 0; i < once; ++i) reports.push_back(reports[i]);
    }
    return reports;
}

// The results of one report, made under the world lock. The report is one request to the
// device: it counts toward a pending unplug, and a device that is gone ends the operation.
HRESULT MakeReport(Operation& op, const Report& report, IPortableDeviceValuesCollection** out) {
    ControlScope scope;  // the service's own steps: neither logged nor failed
    Session& session = *op.session;
    if (op.generation != WorldGeneration() || !session.alive()) return E_WPD_DEVICE_NOT_OPEN;
    Device& device = *session.device;
    if (device.unplugAfter > 0 && --device.unplugAfter == 0) Unplug(device);
    if (!session.alive()) return E_WPD_DEVICE_NOT_OPEN;
    qel::ComPtr<IPortableDeviceValuesCollection> results;
    HRESULT hr = NewValuesCollection(results.put());
    for (size_t i = 0; SUCCEEDED(hr) && i < report.size(); ++i) {
        const std::u16string& id = op.ids[report[i].object];
        ObjectProps props;
        // An object the device cannot read is left out of the results.
        if (FAILED(device.store->properties(id, &props))) continue;
        std::vector<PROPERTYKEY> keys = op.allKeys ? PresentKeys(props) : op.keys;
        const size_t half = (keys.size() + 1) / 2;
        if (report[i].part == 1) keys.resize(half);
        if (report[i].part == 2) keys.erase(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(half));
        qel::ComPtr<IPortableDeviceValues> set;
        if (FAILED(hr = NewValues(set.put()))) break;
        Variant objectId;
        if (FAILED(hr = objectId.setString(id)) || FAILED(hr = ValuesSet(set.get(), WPD_OBJECT_ID, std::move(objectId))))
            break;
        for (const PROPERTYKEY& key : keys) {
            Variant value;
            hr = PropertyValue(id, props, key, &value);
            if (FAILED(hr)) break;
            if (hr == S_FALSE) {
                hr = S_OK;
                if (op.behaviour.omitsMissing) continue;
                value.setError(kNotFound);
            }
            if (FAILED(hr = ValuesSet(set.get(), key, std::move(value)))) break;
        }
        if (SUCCEEDED(hr)) hr = ValuesCollectionAdd(results.get(), set.get());
    }
    if (FAILED(hr)) return hr;
    *out = results.detach();
    return S_OK;
}

// The log entry of a call of the callback, and the fault that stands for the device failing
// there (a kind that skips the call).
Injection CallbackEntry(const CallSpec& spec, const Operation& op, IPortableDeviceValuesCollection* results,
                        const HRESULT* status) {
    Call call(spec);
    call.argGuid("context", op.context);
    if (results) call.argObject("results", results);
    if (status) call.argHresult("status", *status);
    return call.inject();
}

// The operation from OnStart to OnEnd, on the thread that runs it; never under the world lock,
// so that the callback's own calls are a caller's calls.
void RunOperation(const std::shared_ptr<Operation>& op) noexcept {
    HRESULT status = S_OK;
    NoThrow([&] {
        if (Injection inj = CallbackEntry(kOnStart, *op, nullptr, nullptr); inj.skips()) return status = inj.hr;
        if (FAILED(status = op->callback->OnStart(op->context))) return status;
        status = S_OK;
        for (const Report& report : PlanReports(*op)) {
            if (op->cancelled.load() || TheWorkers().shutdown.load()) return status = kCancelled;
            qel::ComPtr<IPortableDeviceValuesCollection> results;
            if (FAILED(status = MakeReport(*op, report, results.put()))) return status;
            ChargeDevice(op->session->device->cost, 1, 0);
            if (Injection inj = CallbackEntry(kOnProgress, *op, results.get(), nullptr); inj.skips())
                status = inj.hr;
            else
                status = op->callback->OnProgress(op->context, results.get());
            {
                ControlScope scope;  // the service's own release
                results.reset();
            }
            if (FAILED(status)) return status;
            status = S_OK;
        }
        return status;
    });
    if (SUCCEEDED(status)) status = S_OK;
    {
        ControlScope scope;
        op->ended = true;
    }
    if (t_onWorker) {
        std::lock_guard<std::mutex> hold(TheWorkers().lock);
        ++TheWorkers().ending;
    }
    NoThrow([&] {
        CallbackEntry(kOnEnd, *op, nullptr, &status);
        return op->callback->OnEnd(op->context, status);
    });
    op->callback.reset();  // the caller's Release, as the caller's call
    ControlScope scope;
    op->session.reset();
    op->ids.clear();
}

void Worker(std::shared_ptr<Operation> op) noexcept {
    t_onWorker = true;
    RunOperation(op);
    {
        ControlScope scope;
        op.reset();
    }
    Workers& w = TheWorkers();
    std::lock_guard<std::mutex> hold(w.lock);
    --w.ending;
    --w.running;
    w.changed.notify_all();
}

class PropertiesBulk final : public ComObject<PropertiesBulk, DeviceObject, IPortableDevicePropertiesBulk, IID_IPortableDevicePropertiesBulk> {
public:
    explicit PropertiesBulk(std::shared_ptr<Session> session)
        : ComObject("IPortableDevicePropertiesBulk", std::move(session)) {}

    HRESULT STDMETHODCALLTYPE QueueGetValuesByObjectList(IPortableDevicePropVariantCollection* objectIds,
                                                         IPortableDeviceKeyCollection* keys,
                                                         IPortableDevicePropertiesBulkCallback* callback,
                                                         GUID* context) override {
        return Run(kQueueByList, this, [&](Call& call) {
            call.argObject("objectIds", objectIds).argObject("keys", keys).argPointer("callback", callback);
            if (context) *context = GUID{};
            if (!objectIds || !callback || !context) return call.result(E_POINTER);
            HRESULT hr;
            if (call.stops(useDevice(), &hr)) return hr;
            auto op = std::make_shared<Operation>();
            std::vector<Variant> values;
            if (FAILED(hr = PropVariantCollectionValues(objectIds, &values))) return call.result(hr);
            op->ids.reserve(values.size());
            for (const Variant& value : values) {
                std::u16string id;
                if (value.vt() != VT_LPWSTR || FAILED(VariantString(value.get(), &id))) return call.result(E_INVALIDARG);
                op->ids.push_back(std::move(id));
            }
            op->allKeys = keys == nullptr;
            if (keys && FAILED(hr = KeyCollectionKeys(keys, &op->keys))) return call.result(hr);
            op->context = NewContext();
            op->session = session_;
            op->generation = WorldGeneration();
            op->behaviour = device().bulk;
            operations_.erase(std::remove_if(operations_.begin(), operations_.end(),
                                             [](const std::shared_ptr<Operation>& o) { return o->ended; }),
                              operations_.end());
            operations_.push_back(op);
            callback->AddRef();
            op->callback.attach(callback);
            *context = op->context;
            call.argGuid("context", *context);
            return call.result(S_OK);
        });
    }

    HRESULT STDMETHODCALLTYPE QueueGetValuesByObjectFormat(REFGUID, LPCWSTR, DWORD, IPortableDeviceKeyCollection*,
                                                           IPortableDevicePropertiesBulkCallback*,
                                                           GUID* context) override {
        if (context) *context = GUID{};
        return notImplemented(kQueueByFormat);
    }

    HRESULT STDMETHODCALLTYPE QueueSetValuesByObjectList(IPortableDeviceValuesCollection*,
                                                         IPortableDevicePropertiesBulkCallback*,
                                                         GUID* context) override {
        if (context) *context = GUID{};
        return notImplemented(kQueueSet);
    }

    HRESULT STDMETHODCALLTYPE Start(REFGUID context) override {
        std::shared_ptr<Operation> inline_;
        HRESULT result = Run(kStart, this, [&](Call& call) {
            std::shared_ptr<Operation> op;
            if (HRESULT hr = queuedOperation(call, context, &op); hr != S_OK || !op) return hr;
            if (op->started) return call.result(kInvalidOperation);
            if (op->behaviour.sync) {
                op->started = true;
                inline_ = op;
                return call.result(S_OK);
            }
            Workers& w = TheWorkers();
            {
                std::lock_guard<std::mutex> hold(w.lock);
                ++w.running;
            }
            try {
                std::thread(Worker, op).detach();
            } catch (...) {  // no thread to be had (std::system_error), or no memory for it
                std::lock_guard<std::mutex> hold(w.lock);
                --w.running;
                return call.result(E_OUTOFMEMORY);
            }
            op->started = true;
            return call.result(S_OK);
        });
        // On the caller's thread, once Start's own call is over.
        if (inline_) RunOperation(inline_);
        return result;
    }

    HRESULT STDMETHODCALLTYPE Cancel(REFGUID context) override {
        std::shared_ptr<Operation> dropped;
        HRESULT result = Run(kCancel, this, [&](Call& call) {
            std::shared_ptr<Operation> op;
            if (HRESULT hr = queuedOperation(call, context, &op); hr != S_OK || !op) return hr;
            op->cancelled = true;
            // One that never started is dropped; one that runs ends at its next report.
            if (!op->started) {
                operations_.erase(std::find(operations_.begin(), operations_.end(), op));
                dropped = std::move(op);
            }
            return call.result(S_OK);
        });
        if (dropped) dropped->callback.reset();  // the caller's Release, outside our call
        return result;
    }

private:
    // The head of Start and Cancel: the open still works, no fault stands in, and the context
    // names an operation of this object. S_OK with *op, else the call's logged answer.
    HRESULT queuedOperation(Call& call, REFGUID context, std::shared_ptr<Operation>* op) {
        call.argGuid("context", context);
        HRESULT hr;
        if (call.stops(useDevice(), &hr)) return hr;
        for (const auto& queued : operations_)
            if (queued->context == context) *op = queued;
        return *op ? S_OK : call.result(E_INVALIDARG);
    }

    std::vector<std::shared_ptr<Operation>> operations_;
};

}  // namespace

HRESULT NewPropertiesBulk(std::shared_ptr<Session> session, IPortableDevicePropertiesBulk** out) {
    *out = new PropertiesBulk(std::move(session));
    return S_OK;
}

}  // namespace sim::service

namespace sim {

void WaitForEndedBulkOperations() {
    if (service::t_onWorker) return;
    service::Workers& w = service::TheWorkers();
    std::unique_lock<std::mutex> hold(w.lock);
    // Bounded: a callback that blocks in OnEnd must not hang the caller for ever.
    w.changed.wait_for(hold, std::chrono::seconds(10), [&] { return w.ending == 0; });
}

}  // namespace sim
