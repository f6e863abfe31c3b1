// Signal<Args...>: how state objects publish changes to the views that
// observe them. Connections end when their handle goes away.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tomelet {

// Holds one disconnect action and runs it at most once: on disconnect(), on destruction, or when
// another connection is moved in over it.
class Connection {
public:
    Connection() = default;
    explicit Connection(std::function<void()> disconnect) : disconnect_(std::move(disconnect)) {}
    ~Connection() { disconnect(); }
    // A moved-from std::function may still hold its target, so the source is cleared by hand;
    // otherwise both handles could disconnect.
    Connection(Connection&& o) noexcept : disconnect_(std::move(o.disconnect_)) { o.disconnect_ = nullptr; }
    Connection& operator=(Connection&& o) noexcept {
        if (this != &o) {
            disconnect();
            disconnect_ = std::move(o.disconnect_);
            o.disconnect_ = nullptr;
        }
        return *this;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    void disconnect() {
        if (disconnect_) {
            auto d = std::move(disconnect_);
            // Cleared before the call, so a nested disconnect() finds nothing left to run.
            disconnect_ = nullptr;
            d();
        }
    }

private:
    std::function<void()> disconnect_;
};

// The slots live in a shared state that connections hold weakly, so a Connection may outlive its
// signal and then does nothing.
template <class... Args>
class Signal {
public:
    using Slot = std::function<void(const Args&...)>;

    Signal() : state_(std::make_shared<State>()) {}
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    [[nodiscard]] Connection connect(Slot slot) {
        std::lock_guard lock(state_->mutex);
        // Ids count up from 1 and aren't reused, so an old handle can't remove a newer slot.
        auto id = ++state_->nextId;
        state_->slots.push_back({id, std::make_shared<Slot>(std::move(slot))});
        std::weak_ptr<State> weak = state_;
        return Connection([weak, id] {
            if (auto s = weak.lock()) {
                std::lock_guard lock(s->mutex);
                std::erase_if(s->slots, [id](const Entry& e) { return e.id == id; });
            }
        });
    }

    // Calls every connected slot; slots may connect or disconnect meanwhile.
    void emit(const Args&... args) const {
        // Works from a copy taken under the lock. A slot disconnected during the emission may
        // still be called this once; one connected meanwhile waits for the next.
        std::vector<std::shared_ptr<Slot>> slots;
        {
            std::lock_guard lock(state_->mutex);
            for (auto& e : state_->slots) slots.push_back(e.slot);
        }
        for (auto& s : slots) (*s)(args...);
    }

    std::size_t connectionCount() const {
        std::lock_guard lock(state_->mutex);
        return state_->slots.size();
    }

private:
    struct Entry {
        std::size_t id;
        std::shared_ptr<Slot> slot;
    };
    struct State {
        std::mutex mutex;
        std::vector<Entry> slots;
        std::size_t nextId = 0;
    };
    std::shared_ptr<State> state_;
};

} // namespace tomelet
