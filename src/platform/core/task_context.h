// Task-bound values (the current pipeline run log, the current request
// trace): bound around a piece of work and seen by everything it starts
// through the project's spawn helpers, on whatever thread that runs.
#pragma once

#include <map>
#include <memory>
#include <utility>

namespace tomelet {

// An immutable set of bound values. Binding makes a new context, so a
// captured context never changes under the work that captured it.
class TaskContext {
public:
    using Values = std::map<const void*, std::shared_ptr<void>>;

    // The context of the calling thread (empty when nothing is bound).
    static std::shared_ptr<const TaskContext> current();

    // Makes `context` the calling thread's context until the scope ends.
    class Scope {
    public:
        explicit Scope(std::shared_ptr<const TaskContext> context);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<const TaskContext> previous_;
    };

    std::shared_ptr<void> find(const void* key) const;
    std::shared_ptr<const TaskContext> with(const void* key, std::shared_ptr<void> value) const;

private:
    Values values_;
};

// A value of type T bound to the current task, declared once as a static:
//   static TaskLocal<PipelineRunLog> current;
//   auto scope = current.bind(log);   // or current.withValue(log, [&]{ ... });
//   if (auto log = current.get()) log->record(...);
template <class T>
class TaskLocal {
public:
    std::shared_ptr<T> get() const {
        auto ctx = TaskContext::current();
        if (!ctx) return nullptr;
        return std::static_pointer_cast<T>(ctx->find(this));
    }

    [[nodiscard]] TaskContext::Scope bind(std::shared_ptr<T> value) const {
        auto ctx = TaskContext::current();
        if (!ctx) ctx = std::make_shared<const TaskContext>();
        return TaskContext::Scope(ctx->with(this, std::static_pointer_cast<void>(std::move(value))));
    }

    template <class F>
    decltype(auto) withValue(std::shared_ptr<T> value, F&& f) const {
        auto scope = bind(std::move(value));
        return std::forward<F>(f)();
    }
};

// Wraps `f` so it runs inside the context captured now (at submission).
template <class F>
auto bindToCurrentContext(F f) {
    return [ctx = TaskContext::current(), f = std::move(f)](auto&&... args) mutable -> decltype(auto) {
        TaskContext::Scope scope(ctx);
        return f(std::forward<decltype(args)>(args)...);
    };
}

} // namespace tomelet
