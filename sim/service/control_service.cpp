// The service's part of the C control API: scenarios, the demo, folder-backed devices, plug
// events, the stream delay and the inspection of device objects. No exception crosses these
// functions; every refusal leaves its reason in QelMtpSim_LastError.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "../core/text.h"
#include "../core/world.h"
#include "QelMtpSim.h"
#include "scenario.h"
#include "tree_store.h"

using namespace sim;
using namespace sim::service;

namespace {

// The service's control functions run under the world's lock, inside the control API's guard.
template <typename Fn>
int32_t Guarded(Fn&& fn) {
    // The lock is taken inside RefuseOnThrow, so an exception first unwinds the lock_guard and is
    // then turned into a refusal with the mutex already free. The mutex is recursive, so fn may
    // call code that locks the world again.
    return RefuseOnThrow([&] {
        std::lock_guard<std::recursive_mutex> lock(WorldLock());
        return fn();
    });
}

// Parses into a local Scenario first, so a text that does not parse never reaches InstallScenario.
// baseDir is empty when the text did not come from a file.
int32_t Load(const std::string& text, const std::string& baseDir) {
    Scenario scenario;
    std::string reason;
    if (!ParseScenario(text, baseDir, &scenario, &reason)) return Refuse(reason);
    if (!InstallScenario(std::move(scenario), &reason)) return Refuse(reason);
    return 0;
}

// Only fills `reason` and leaves reporting to the caller, which passes it to Refuse or
// SetLastError. Accepting WTF-8 lets IDs with unpaired UTF-16 surrogates through, which strict
// UTF-8 cannot express.
bool Text16(const char* text, const char* what, std::u16string* out, std::string* reason) {
    if (!text) {
        *reason = std::string(what) + " is required";
        return false;
    }
    if (!Utf16FromWtf8(text, out)) {
        *reason = std::string(what) + " is not UTF-8 (or WTF-8)";
        return false;
    }
    return true;
}

// The store of a device and an object ID in it; null with the reason set otherwise.
Store* Lookup(const char* pnpId, const char* objectId, std::u16string* id) {
    std::u16string pnp;
    std::string reason;
    if (!Text16(pnpId, "pnpId", &pnp, &reason) || !Text16(objectId, "objectId", id, &reason)) {
        // The reason is recorded here, so callers answer a null store with a bare -1; another
        // Refuse would replace this message with a vaguer one.
        SetLastError(reason);
        return nullptr;
    }
    auto device = FindDevice(pnp);
    if (!device) {
        SetLastError("no device \"" + std::string(pnpId) + "\"");
        return nullptr;
    }
    // A raw pointer that the device owns. Use it only within the same Guarded call, while the lock
    // keeps the device list from changing.
    return device->store.get();
}

// The call log's buffer rule: the bytes needed with the terminator; at most `capacity` copied,
// always terminated when there is room.
size_t CopyOut(const std::string& text, char* buffer, size_t capacity) {
    // One byte is kept back for the terminator. With "hello" and a capacity of 4, "hel" and the
    // terminator are written and 6 is returned, so a result above the capacity tells the caller
    // that the text was cut. A null buffer just asks for the size.
    if (buffer && capacity > 0) {
        size_t n = std::min(text.size(), capacity - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = 0;
    }
    return text.size() + 1;
}

void AppendOptional(std::string& json, const char* key, const std::optional<std::u16string>& text) {
    // An absent property leaves its key out instead of writing null. The leading comma relies on
    // "id" having been written first, and `key` is not escaped, so it must be a plain literal.
    if (!text) return;
    json += ",\"";
    json += key;
    json += "\":";
    AppendJsonString(json, *text);
}

// Depth first in child order, without recursion: a tree may be as deep as a scenario makes it.
void DescribeTree(Store& store, std::string& json) {
    // The device object is the starting point but gets no entry of its own; its children are the
    // first objects listed.
    std::vector<std::u16string> pending{kDeviceObjectId};
    bool first = true;
    while (!pending.empty()) {
        std::u16string parent = std::move(pending.back());
        pending.pop_back();
        std::vector<std::u16string> children;
        // An object whose children cannot be read is left out together with what lies below it,
        // and the walk goes on with the rest.
        if (FAILED(store.children(parent, &children))) continue;
        // Pushed in reverse because the stack pops from the back. With children A and B, B goes in
        // first and A is popped next; A's own children then land above B, giving A, A's subtree,
        // B.
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
        if (parent == kDeviceObjectId) continue;
        ObjectProps props;
        if (FAILED(store.properties(parent, &props))) continue;
        // The separator goes before an entry, since whether another one follows is not known yet.
        json += first ? "\n" : ",\n";
        first = false;
        json += "{\"id\":";
        AppendJsonString(json, parent);
        AppendOptional(json, "parent", props.parentId);
        AppendOptional(json, "name", props.name);
        AppendOptional(json, "originalFileName", props.originalFileName);
        AppendOptional(json, "persistentUniqueId", props.persistentUniqueId);
        if (props.contentType) json += ",\"contentType\":\"" + GuidText(*props.contentType) + "\"";
        if (props.format) json += ",\"format\":\"" + GuidText(*props.format) + "\"";
        if (props.size) json += ",\"size\":" + std::to_string(*props.size);
        // "size" is the stored property and is left out when unset, while "dataSize" is asked of
        // the store for every listed object, so the two can be compared.
        json += ",\"dataSize\":" + std::to_string(store.dataSize(parent)) + "}";
    }
    // With no entry written the line break is left out too, so an empty device reads "[]".
    if (!first) json += "\n";
}

}  // namespace

extern "C" {

QELMTPSIM_API int32_t QelMtpSim_LoadScenario(const char* json) {
    return Guarded([&] {
        if (!json) return Refuse("a scenario text is required");
        return Load(json, std::string());
    });
}

QELMTPSIM_API int32_t QelMtpSim_LoadScenarioFile(const char* path) {
    return Guarded([&] {
        if (!path) return Refuse("a scenario path is required");
        std::string text;
        if (!ReadWholeHostFile(path, &text)) return Refuse(std::string("cannot read the scenario file \"") + path + "\"");
        std::string dir = path;
        size_t slash = dir.rfind('/');
        // The directory of the file becomes the base directory: "/a/b.json" gives "/a", "/b.json"
        // gives "/", and "b.json" gives an empty one.
        dir = slash == std::string::npos ? std::string() : slash == 0 ? std::string("/") : dir.substr(0, slash);
        // A relative directory is anchored to the working directory of this moment, so "x/b.json"
        // gives the working directory followed by "/x". An empty one stays empty, as for a
        // scenario passed as text.
        if (!dir.empty() && dir[0] != '/') {
            std::string cwd = HostWorkingDirectory();
            if (!cwd.empty()) dir = cwd + "/" + dir;
        }
        return Load(text, dir);
    });
}

QELMTPSIM_API int32_t QelMtpSim_LoadDemo(void) {
    return Guarded([] { return Load(DemoScenarioText(), std::string()); });
}

QELMTPSIM_API int32_t QelMtpSim_AttachFolder(const char* pnpId, const char* friendlyName, const char* directory) {
    return Guarded([&] {
        std::string reason;
        // The device is filled in privately and joins Devices() as the last step, so a refusal on
        // the way leaves the list as it was.
        auto device = std::make_shared<Device>();
        if (!Text16(pnpId, "pnpId", &device->pnpId, &reason)) return Refuse(reason);
        if (friendlyName) {
            std::u16string name;
            if (!Text16(friendlyName, "friendlyName", &name, &reason)) return Refuse(reason);
            device->friendlyName = std::move(name);
        }
        if (!directory) return Refuse("a directory is required");
        // PnP IDs are the look-up key of the functions here, so a second device with the same ID
        // is refused.
        if (FindDevice(device->pnpId)) return Refuse(std::string("the PnP ID \"") + pnpId + "\" is taken");
        device->manufacturer = u"QelMtpSim";
        device->description = u"Folder-backed device";
        device->transferSize = 262144;
        device->store = NewFolderStore(directory, &reason);
        if (!device->store) return Refuse(reason);
        Devices().push_back(std::move(device));
        return 0;
    });
}

QELMTPSIM_API int32_t QelMtpSim_Unplug(const char* pnpId, uint32_t afterCalls) {
    return Guarded([&] {
        std::u16string pnp;
        std::string reason;
        if (!Text16(pnpId, "pnpId", &pnp, &reason)) return Refuse(reason);
        auto device = FindDevice(pnp);
        if (!device) return Refuse(std::string("no device \"") + pnpId + "\"");
        // Unplugging a device that is already unplugged succeeds and starts no countdown.
        if (!device->plugged) return 0;
        // Zero unplugs now; any other value is stored as a countdown. A stored 0 can therefore
        // stand for no countdown, which is what Replug writes.
        if (afterCalls == 0)
            Unplug(*device);
        else
            device->unplugAfter = afterCalls;
        return 0;
    });
}

QELMTPSIM_API int32_t QelMtpSim_Replug(const char* pnpId) {
    return Guarded([&] {
        std::u16string pnp;
        std::string reason;
        if (!Text16(pnpId, "pnpId", &pnp, &reason)) return Refuse(reason);
        auto device = FindDevice(pnp);
        if (!device) return Refuse(std::string("no device \"") + pnpId + "\"");
        device->plugged = true;
        // Also drops a countdown still pending from QelMtpSim_Unplug; otherwise the replugged
        // device would remain due to go away.
        device->unplugAfter = 0;
        return 0;
    });
}

QELMTPSIM_API int32_t QelMtpSim_SetStreamDelay(uint32_t microseconds) {
    // Runs without the world lock. The streams read the value at the start of a Read or Write, so
    // a pause already under way keeps its old length.
    SetStreamDelayMicroseconds(microseconds);
    return 0;
}

QELMTPSIM_API int64_t QelMtpSim_GetObjectSize(const char* pnpId, const char* objectId) {
    // The result travels through this variable, because Guarded's own return value is a status. It
    // stays -1 if the look-up refuses or something throws.
    int64_t size = -1;
    Guarded([&] {
        std::u16string id;
        Store* store = Lookup(pnpId, objectId, &id);
        if (!store) return -1;
        size = store->dataSize(id);
        return size < 0 ? Refuse("no object \"" + std::string(objectId) + "\"") : 0;
    });
    return size;
}

QELMTPSIM_API size_t QelMtpSim_GetObjectName(const char* pnpId, const char* objectId, char* buffer,
                                             size_t capacity) {
    size_t needed = 0;
    // Emptied before the look-up, so a refused call leaves an empty string and not old text. The
    // return value tells the cases apart: 0 is a refusal, 1 an object with an empty name.
    if (buffer && capacity > 0) buffer[0] = 0;
    Guarded([&] {
        std::u16string id;
        Store* store = Lookup(pnpId, objectId, &id);
        ObjectProps props;
        if (!store) return -1;
        if (FAILED(store->properties(id, &props))) return Refuse("no object \"" + std::string(objectId) + "\"");
        needed = CopyOut(Wtf8FromUtf16(EffectiveName(props).value_or(u"")), buffer, capacity);
        return 0;
    });
    return needed;
}

QELMTPSIM_API int64_t QelMtpSim_ReadObjectData(const char* pnpId, const char* objectId, uint64_t offset,
                                               void* buffer, size_t capacity) {
    int64_t copied = -1;
    Guarded([&] {
        std::u16string id;
        Store* store = Lookup(pnpId, objectId, &id);
        if (!store) return -1;
        // A null buffer is accepted with a capacity of 0, which merely tests that the object can
        // be opened and returns 0.
        if (!buffer && capacity > 0) return Refuse("a buffer is required");
        std::unique_ptr<ReadSource> source;
        HRESULT hr = store->openRead(id, &source);
        if (FAILED(hr)) {
            char text[16];
            std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
            return Refuse("the object \"" + std::string(objectId) + "\" cannot be read (" + text + ")");
        }
        size_t done = 0;
        while (done < capacity) {
            // Pieces of at most 1048576 bytes keep the length within 32 bits. A capacity of
            // 2500000 is asked for as 1048576, 1048576 and 402848 bytes if the source fills each
            // request.
            uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(capacity - done, 1u << 20));
            uint32_t got = 0;
            if (FAILED(source->read(offset + done, static_cast<char*>(buffer) + done, chunk, &got)))
                return Refuse("reading the object failed");
            // A short piece does not end the loop; a piece of 0 bytes does, as the end of the
            // data.
            if (got == 0) break;
            done += got;
        }
        // Set once the loop has finished, so an error halfway returns -1 even though the buffer
        // may already hold some bytes.
        copied = static_cast<int64_t>(done);
        return 0;
    });
    return copied;
}

QELMTPSIM_API size_t QelMtpSim_GetDeviceObjects(const char* pnpId, char* buffer, size_t capacity) {
    size_t needed = 0;
    if (buffer && capacity > 0) buffer[0] = 0;
    Guarded([&] {
        std::u16string pnp;
        std::string reason;
        if (!Text16(pnpId, "pnpId", &pnp, &reason)) return Refuse(reason);
        auto device = FindDevice(pnp);
        if (!device) return Refuse(std::string("no device \"") + pnpId + "\"");
        std::string json = "[";
        DescribeTree(*device->store, json);
        json += "]";
        // The whole JSON is built before copying, so the size returned covers the full text even
        // when the buffer holds only its start.
        needed = CopyOut(json, buffer, capacity);
        return 0;
    });
    return needed;
}

}  // extern "C"
