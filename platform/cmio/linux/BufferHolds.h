#pragma once

struct pw_buffer;

namespace cmio {

// The busy count PipeWire keeps in each buffer of the node's pool (spa_meta_busy, in the
// buffer's shared metadata): each consumer adds one as a buffer comes and takes it off as it
// gives the buffer back, and the node's dequeue skips a buffer while the count is above zero.
// A consumer that dies while reading never takes its one off, so that buffer is skipped for
// good (PipeWire 0.3.65).
struct BufferHolds {
    // Clears the count of a buffer no living consumer still reads, which frees it without
    // negotiating the pool anew (that costs every consumer frames and, shortly after consumers
    // linked, can stop PipeWire delivering at all); false when the buffer carries no count.
    static bool clear(const pw_buffer& buffer);
    // Just taken from the pool, the node holds the buffer alone: one. Less, or wrapped below
    // zero, means a consumer judged gone was only slow and took its one off after clear; left
    // so, the count would stay short and let the node write a buffer still being read.
    static void settle(const pw_buffer& buffer);
};

}  // namespace cmio
