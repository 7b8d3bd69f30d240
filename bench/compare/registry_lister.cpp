// registry_lister: a PipeWire client that lists the whole registry again and again, as a
// desktop's device menus and patchbays do, so that the daemon's main loop and every client's
// registry listener stay busy while a camera streams. Each round binds a fresh registry, which
// makes the daemon send every global it has, waits for the core's sync that follows them, and
// drops it. It prints the rounds done and the globals seen when it ends (on SIGINT or SIGTERM).
//
//     registry_lister [--per-second N]

#include <pipewire/pipewire.h>
#include <signal.h>
#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>

namespace {

struct Lister {
    pw_main_loop* loop = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    spa_hook coreListener{};
    int pendingSync = -1;
    uint64_t rounds = 0;
    uint64_t globals = 0;
    // Rounds the timer found still waiting for the last one's sync.
    uint64_t late = 0;
};

void onGlobal(void* data, uint32_t, uint32_t, const char*, uint32_t, const spa_dict*) {
    ++static_cast<Lister*>(data)->globals;
}

const pw_registry_events registryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = onGlobal;
    return events;
}();

void dropRegistry(Lister& lister) {
    if (lister.registry != nullptr) {
        spa_hook_remove(&lister.registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(lister.registry));
        lister.registry = nullptr;
    }
}

void onDone(void* data, uint32_t id, int seq) {
    auto& lister = *static_cast<Lister*>(data);
    if (id == PW_ID_CORE && seq == lister.pendingSync) {
        lister.pendingSync = -1;
        ++lister.rounds;
        dropRegistry(lister);
    }
}

void onError(void* data, uint32_t id, int, int res, const char* message) {
    auto& lister = *static_cast<Lister*>(data);
    if (id == PW_ID_CORE && res == -EPIPE) {
        std::fprintf(stderr, "registry_lister: the daemon went away (%s)\n", message);
        pw_main_loop_quit(lister.loop);
    }
}

const pw_core_events coreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = onDone;
    events.error = onError;
    return events;
}();

void onTick(void* data, uint64_t) {
    auto& lister = *static_cast<Lister*>(data);
    if (lister.pendingSync >= 0) {
        ++lister.late;
        return;
    }
    lister.registry = pw_core_get_registry(lister.core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(lister.registry, &lister.registryListener, &registryEvents, &lister);
    lister.pendingSync = pw_core_sync(lister.core, PW_ID_CORE, 0);
}

void onSignal(void* data, int) {
    pw_main_loop_quit(static_cast<Lister*>(data)->loop);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Lists the PipeWire registry again and again.", "registry_lister"};
    double perSecond = 50;
    app.add_option("--per-second", perSecond, "rounds a second")->check(CLI::Range(0.1, 1000.0));
    CLI11_PARSE(app, argc, argv);

    pw_init(&argc, &argv);
    Lister lister;
    lister.loop = pw_main_loop_new(nullptr);
    auto* loop = pw_main_loop_get_loop(lister.loop);
    // Before the context starts its data thread, which would otherwise take the signals and die.
    pw_loop_add_signal(loop, SIGINT, onSignal, &lister);
    pw_loop_add_signal(loop, SIGTERM, onSignal, &lister);
    auto* context = pw_context_new(loop, nullptr, 0);
    lister.core = context != nullptr ? pw_context_connect(context, nullptr, 0) : nullptr;
    if (lister.core == nullptr) {
        std::fprintf(stderr, "registry_lister: PipeWire cannot be reached\n");
        return 1;
    }
    pw_core_add_listener(lister.core, &lister.coreListener, &coreEvents, &lister);
    auto* timer = pw_loop_add_timer(loop, onTick, &lister);
    const auto periodNs = static_cast<long>(1e9 / perSecond);
    timespec period{periodNs / 1'000'000'000, periodNs % 1'000'000'000};
    pw_loop_update_timer(loop, timer, &period, &period, false);
    pw_main_loop_run(lister.loop);

    std::printf("rounds=%llu globals=%llu late=%llu\n",
                static_cast<unsigned long long>(lister.rounds),
                static_cast<unsigned long long>(lister.globals),
                static_cast<unsigned long long>(lister.late));
    dropRegistry(lister);
    pw_core_disconnect(lister.core);
    pw_context_destroy(context);
    pw_main_loop_destroy(lister.loop);
    pw_deinit();
    return 0;
}
