#pragma once

#include <cstdint>

namespace bench {

// Counts heap allocations made through global operator new, for benchmarks that must show an
// operation allocates nothing. Linking this library into a benchmark program replaces the global
// allocation functions of that program only; never link it into the product or its tests.
class AllocationCounter {
  public:
    AllocationCounter() : start_(total()) {}

    // Allocations since this counter was made.
    uint64_t count() const { return total() - start_; }

    // Allocations since the program started, on any thread.
    static uint64_t total();
    // Allocations the calling thread has made since it started.
    static uint64_t onThisThread();

  private:
    uint64_t start_;
};

}  // namespace bench
