// A fixed-capacity single-producer / single-consumer queue: the program thread
// pushes, the audio thread pops. Neither side ever allocates, locks or waits;
// a push into a full queue fails at once and the caller decides what to do.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace taprix {

template <typename Item, std::size_t Capacity>
class SpscQueue {
    static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

public:
    // Producer side.
    bool push(const Item& item) noexcept {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == Capacity) return false;
        items_[tail & (Capacity - 1)] = item;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Consumer side: the oldest item without taking it, or nullptr.
    const Item* front() const noexcept {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return nullptr;
        return &items_[head & (Capacity - 1)];
    }

    void pop() noexcept { head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

    bool empty() const noexcept {
        return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire);
    }

    // Producer side (or a signal handler on its thread): how many items were
    // pushed so far, the end of what has been handed over.
    std::size_t pushed() const noexcept { return tail_.load(std::memory_order_relaxed); }

    // Consumer side: the items not yet popped among the first `end` pushed,
    // oldest first, which it may change in place.
    template <typename Visit>
    void for_each_before(std::size_t end, Visit visit) noexcept {
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        for (std::size_t at = head_.load(std::memory_order_relaxed); at < end && at < tail; ++at)
            visit(items_[at & (Capacity - 1)]);
    }

private:
    std::array<Item, Capacity> items_{};
    // Counters run freely; their difference is the fill level.
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
};

}  // namespace taprix
