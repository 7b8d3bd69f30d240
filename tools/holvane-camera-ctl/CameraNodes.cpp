/*
 * Follows the PipeWire registry to tell when a camera node has been replaced by a newer one.
 * connect() starts a loop thread, subscribes to the registry and waits until the first listing is
 * complete. From then on callbacks on that thread keep two maps, of matching nodes and of ports,
 * and signal the loop on a change. The caller's methods take the loop's lock, read the maps and,
 * where they wait, check again after each signal.
 */
#include "tools/holvane-camera-ctl/CameraNodes.h"

#include <pipewire/pipewire.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <map>

namespace {

// How long the first listing may take before PipeWire counts as unreachable; a loaded machine
// can take a second or more to answer.
constexpr int64_t firstListingNanoseconds = 5'000'000'000;

}  // namespace

// Everything below is touched under the thread loop's lock, by the loop's own thread in the
// callbacks and by the caller between lock and unlock.
struct CameraNodes::Registry {
    std::string nodeName;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    // Stays at -1 until connect() has sent its sync.
    int syncSequence = -1;
    bool listed = false;
    bool broken = false;
    std::map<uint32_t, uint64_t> serials;    // by global id, of the nodes of that name
    std::map<uint32_t, uint32_t> portNodes;  // by global id of each port, the node it is on

    // Stopping the loop first ends its thread, so no callback runs while the rest is taken down,
    // innermost object first. The null checks let connect() give up at any stage and leave the
    // cleanup to this destructor. The lock must not be held here, as stopping waits for the
    // thread.
    ~Registry() {
        if (loop != nullptr) {
            pw_thread_loop_stop(loop);
        }
        if (registry != nullptr) {
            spa_hook_remove(&registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        }
        if (core != nullptr) {
            spa_hook_remove(&coreListener);
            pw_core_disconnect(core);
        }
        if (context != nullptr) {
            pw_context_destroy(context);
        }
        if (loop != nullptr) {
            pw_thread_loop_destroy(loop);
        }
    }

    uint64_t newest() const {
        uint64_t newest = 0;
        for (const auto& [id, serial] : serials) {
            newest = std::max(newest, serial);
        }
        return newest;
    }

    // A node is only worth a client's while once its port is there: a session manager that
    // finds it without one has nothing to link, and may not try again.
    bool allNewerThan(uint64_t old) const {
        // With an old serial of 40 and nodes 40 and 52 listed, this is false until 40 is gone, and
        // then true once a port names the node of 52. An empty list is refused first, because
        // all_of would accept it.
        return !serials.empty() && std::ranges::all_of(serials, [&](const auto& entry) {
            return entry.second > old && std::ranges::any_of(portNodes, [&](const auto& port) {
                       return port.second == entry.first;
                   });
        });
    }

    // Called for the objects that exist when the listener is added and for later ones. Only
    // changes to the maps signal the loop.
    static void global(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                       const spa_dict* props) {
        auto& self = *static_cast<Registry*>(data);
        if (props == nullptr) {
            return;
        }
        if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
            const char* nodeText = spa_dict_lookup(props, PW_KEY_NODE_ID);
            uint32_t node = 0;
            if (nodeText != nullptr) {
                const auto end = nodeText + std::strlen(nodeText);
                if (std::from_chars(nodeText, end, node).ptr == end) {
                    // Ports of other nodes are kept too: this callback does not compare them with
                    // the camera's nodes, so a port may arrive before its node is known.
                    self.portNodes[id] = node;
                    pw_thread_loop_signal(self.loop, false);
                }
            }
            return;
        }
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) {
            return;
        }
        const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
        const char* serialText = spa_dict_lookup(props, PW_KEY_OBJECT_SERIAL);
        // A node without a serial cannot be told from its predecessor, so it is left out.
        if (name == nullptr || self.nodeName != name || serialText == nullptr) {
            return;
        }
        uint64_t serial = 0;
        const auto end = serialText + std::strlen(serialText);
        if (std::from_chars(serialText, end, serial).ptr != end) {
            return;
        }
        self.serials[id] = serial;
        pw_thread_loop_signal(self.loop, false);
    }

    static void globalRemove(void* data, uint32_t id) {
        auto& self = *static_cast<Registry*>(data);
        // The sum makes both erases run; a short-circuiting "or" could skip the second. Ids are
        // reused, so an entry left behind could be taken for a later object.
        if (self.serials.erase(id) + self.portNodes.erase(id) > 0) {
            pw_thread_loop_signal(self.loop, false);
        }
    }

    static void done(void* data, uint32_t id, int sequence) {
        auto& self = *static_cast<Registry*>(data);
        // The core answers syncs in order, so the answer to ours means the objects listed before
        // it have been delivered.
        if (id == PW_ID_CORE && sequence == self.syncSequence) {
            self.listed = true;
            pw_thread_loop_signal(self.loop, false);
        }
    }

    static void error(void* data, uint32_t id, int, int, const char*) {
        auto& self = *static_cast<Registry*>(data);
        // Errors on other objects do not end the connection; one on the core does, for good.
        if (id == PW_ID_CORE) {
            self.broken = true;
            pw_thread_loop_signal(self.loop, false);
        }
    }

    static constexpr pw_registry_events registryEvents = {
        .version = PW_VERSION_REGISTRY_EVENTS,
        .global = &global,
        .global_remove = &globalRemove,
    };

    static constexpr pw_core_events coreEvents = {
        .version = PW_VERSION_CORE_EVENTS,
        .info = nullptr,
        .done = &done,
        .ping = nullptr,
        .error = &error,
        .remove_id = nullptr,
        .bound_id = nullptr,
        .add_mem = nullptr,
        .remove_mem = nullptr,
    };
};

CameraNodes::CameraNodes(std::unique_ptr<Registry> registry) : registry_(std::move(registry)) {}

CameraNodes::~CameraNodes() = default;

std::unique_ptr<CameraNodes> CameraNodes::connect(const std::string& nodeName) {
    pw_init(nullptr, nullptr);
    auto registry = std::make_unique<Registry>();
    // The callbacks get this address. It stays valid when the unique_ptr is moved into the
    // CameraNodes below, because the Registry itself does not move.
    auto& r = *registry;
    r.nodeName = nodeName;
    r.loop = pw_thread_loop_new("holvane-camera-ctl", nullptr);
    if (r.loop == nullptr) {
        return nullptr;
    }
    r.context = pw_context_new(pw_thread_loop_get_loop(r.loop), nullptr, 0);
    if (r.context == nullptr || pw_thread_loop_start(r.loop) < 0) {
        return nullptr;
    }
    // The loop thread is already running, so the lock is needed from here on. It is released
    // before each return, since the destructor stops the loop.
    pw_thread_loop_lock(r.loop);
    r.core = pw_context_connect(r.context, nullptr, 0);
    if (r.core == nullptr) {
        pw_thread_loop_unlock(r.loop);
        return nullptr;
    }
    pw_core_add_listener(r.core, &r.coreListener, &Registry::coreEvents, &r);
    r.registry = pw_core_get_registry(r.core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(r.registry, &r.registryListener, &Registry::registryEvents, &r);
    // Sent after the registry was requested, so that its answer follows the first listing. The
    // lock keeps the callback from running before the sequence is stored.
    r.syncSequence = pw_core_sync(r.core, PW_ID_CORE, 0);
    timespec deadline{};
    // An absolute time, so that repeated waits share one limit and do not each start a new one.
    pw_thread_loop_get_time(r.loop, &deadline, firstListingNanoseconds);
    while (!r.listed && !r.broken) {
        // Waiting releases the lock so the callbacks can run. New objects signal as well, which is
        // why the conditions are checked again; a result other than 0 means the time is up.
        if (pw_thread_loop_timed_wait_full(r.loop, &deadline) != 0) {
            break;
        }
    }
    const bool usable = r.listed && !r.broken;
    pw_thread_loop_unlock(r.loop);
    if (!usable) {
        return nullptr;
    }
    return std::unique_ptr<CameraNodes>(new CameraNodes(std::move(registry)));
}

// The value to pass to waitForReplacement, so it has to be read before the change that replaces
// the node. After a 0, a first node with a higher serial and a port is enough.
uint64_t CameraNodes::newestSerial() {
    pw_thread_loop_lock(registry_->loop);
    const auto newest = registry_->newest();
    pw_thread_loop_unlock(registry_->loop);
    return newest;
}

bool CameraNodes::waitForReplacement(uint64_t serial,
                                     std::chrono::steady_clock::time_point deadline) {
    // The loop measures time by a clock of its own, so the deadline is carried over as time left,
    // and one already past becomes 0.
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
        deadline - std::chrono::steady_clock::now());
    pw_thread_loop_lock(registry_->loop);
    timespec until{};
    pw_thread_loop_get_time(registry_->loop, &until, std::max<int64_t>(left.count(), 0));
    while (!registry_->allNewerThan(serial) && !registry_->broken) {
        if (pw_thread_loop_timed_wait_full(registry_->loop, &until) != 0) {
            break;
        }
    }
    // Checked once more under the same lock, so a replacement that came in just as the time ran
    // out still counts.
    const bool found = registry_->allNewerThan(serial);
    pw_thread_loop_unlock(registry_->loop);
    return found;
}
