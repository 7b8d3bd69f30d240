/*
 * Resets or repairs a buffer's busy count, atomically because consumers change it in shared memory
 * at the same time.
 */
#include "platform/cmio/linux/BufferHolds.h"

#include <pipewire/stream.h>
#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>

#include <atomic>
#include <cstdint>

namespace cmio {

namespace {

spa_meta_busy* countOf(const pw_buffer& buffer) {
    return buffer.buffer != nullptr ? static_cast<spa_meta_busy*>(spa_buffer_find_meta_data(
                                          buffer.buffer, SPA_META_Busy, sizeof(spa_meta_busy)))
                                    : nullptr;
}

}  // namespace

bool BufferHolds::clear(const pw_buffer& buffer) {
    auto* busy = countOf(buffer);
    if (busy == nullptr) {
        return false;
    }
    std::atomic_ref<uint32_t>(busy->count).store(0);
    return true;
}

void BufferHolds::settle(const pw_buffer& buffer) {
    auto* busy = countOf(buffer);
    if (busy == nullptr) {
        return;
    }
    std::atomic_ref<uint32_t> count(busy->count);
    uint32_t seen = count.load();
    // A late decrement after clear() turns 0 into 4294967295, which is above INT32_MAX and becomes
    // 1. A failed exchange reloads seen, so a count that has meanwhile become valid is left alone.
    while ((seen == 0 || seen > INT32_MAX) && !count.compare_exchange_weak(seen, 1)) {
    }
}

}  // namespace cmio
