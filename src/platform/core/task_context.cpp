/*
 * Gives each thread its own current context pointer, which a Scope replaces and puts back when it
 * ends, so nested scopes must end in reverse order, on the thread that opened them.
 */
#include "platform/core/task_context.h"

namespace tomelet {

namespace {
thread_local std::shared_ptr<const TaskContext> threadContext;
} // namespace

std::shared_ptr<const TaskContext> TaskContext::current() { return threadContext; }

TaskContext::Scope::Scope(std::shared_ptr<const TaskContext> context) : previous_(std::move(threadContext)) {
    threadContext = std::move(context);
}

TaskContext::Scope::~Scope() { threadContext = std::move(previous_); }

std::shared_ptr<void> TaskContext::find(const void* key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : it->second;
}

std::shared_ptr<const TaskContext> TaskContext::with(const void* key, std::shared_ptr<void> value) const {
    auto copy = std::make_shared<TaskContext>(*this);
    // A null value removes the key, so find() then returns null for it.
    if (value) {
        copy->values_[key] = std::move(value);
    } else {
        copy->values_.erase(key);
    }
    return copy;
}

} // namespace tomelet
