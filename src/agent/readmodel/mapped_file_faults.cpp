#include "agent/readmodel/mapped_file_faults.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tomelet::MappedFileFaults {

namespace {

// Enough for every document, index and kept file a reader and its
// searches hold at once; past it, files are read rather than mapped.
constexpr std::size_t kSlots = 256;

struct Slot {
    std::atomic<bool> taken{false};
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> cut{false};
};

std::array<Slot, kSlots>& slots() {
    static std::array<Slot, kSlots> all;
    return all;
}

struct sigaction previousAction {};

// Runs on the faulting thread, so it only reads atomics and asks the
// kernel for a page.
void onBusError(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (auto& slot : slots()) {
        const auto begin = slot.begin.load(std::memory_order_acquire);
        if (begin == 0 || address < begin || address >= slot.end.load(std::memory_order_acquire)) continue;
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        void* at = reinterpret_cast<void*>(address - address % page);
        if (::mmap(at, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            slot.cut.store(true, std::memory_order_release);
            return;
        }
        break;
    }
    // Not one of ours: as if this handler weren't there.
    if (previousAction.sa_flags & SA_SIGINFO) {
        if (previousAction.sa_sigaction) return previousAction.sa_sigaction(signal, info, context);
    } else if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN &&
               previousAction.sa_handler) {
        return previousAction.sa_handler(signal);
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void installOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &previousAction);
    });
}

} // namespace

int watch(const void* begin, std::size_t size) noexcept {
    if (!begin || size == 0) return -1;
    installOnce();
    auto& all = slots();
    for (std::size_t i = 0; i < all.size(); ++i) {
        bool free = false;
        if (!all[i].taken.compare_exchange_strong(free, true, std::memory_order_acq_rel)) continue;
        // The end is set before the begin: the handler never sees a begin
        // without its end.
        all[i].cut.store(false, std::memory_order_relaxed);
        all[i].end.store(reinterpret_cast<std::uintptr_t>(begin) + size, std::memory_order_release);
        all[i].begin.store(reinterpret_cast<std::uintptr_t>(begin), std::memory_order_release);
        return static_cast<int>(i);
    }
    return -1;
}

void forget(int slot) noexcept {
    if (slot < 0 || static_cast<std::size_t>(slot) >= kSlots) return;
    auto& freed = slots()[static_cast<std::size_t>(slot)];
    freed.begin.store(0, std::memory_order_release);
    freed.taken.store(false, std::memory_order_release);
}

bool wasCut(int slot) noexcept {
    if (slot < 0 || static_cast<std::size_t>(slot) >= kSlots) return false;
    return slots()[static_cast<std::size_t>(slot)].cut.load(std::memory_order_acquire);
}

} // namespace tomelet::MappedFileFaults
