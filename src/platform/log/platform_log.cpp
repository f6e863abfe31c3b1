#include "platform/log/platform_log.h"

#include "platform/core/task_context.h"
#include "platform/core/worker_pool.h"

#include <syslog.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace tomelet::platformlog {

namespace {

constexpr std::size_t kQueueLimit = 1024;

int priority(LogType type) {
    switch (type) {
    case LogType::debug: return LOG_DEBUG;
    case LogType::info: return LOG_INFO;
    case LogType::notice: return LOG_NOTICE;
    case LogType::error: return LOG_ERR;
    case LogType::fault: return LOG_CRIT;
    }
    return LOG_NOTICE;
}

// Never destroyed: the writer thread may still wait on it while the process
// exits.
struct Writer {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::pair<int, std::string>> queue;
    std::function<void(const LogRecord&)> observer;

    Writer() {
        ::openlog(kIdent, LOG_PID, LOG_USER);
        // The writer outlives whatever task logged first: it must not keep
        // that task's bound values alive.
        TaskContext::Scope noTask(std::make_shared<const TaskContext>());
        spawnDetached([this] { run(); });
    }

    void run() {
        for (;;) {
            std::pair<int, std::string> line;
            {
                std::unique_lock lock(mutex);
                ready.wait(lock, [this] { return !queue.empty(); });
                line = std::move(queue.front());
                queue.pop_front();
            }
            ::syslog(line.first, "%s", line.second.c_str());
        }
    }

    void push(int prio, std::string line) {
        {
            std::lock_guard lock(mutex);
            if (queue.size() >= kQueueLimit) return;
            queue.emplace_back(prio, std::move(line));
        }
        ready.notify_one();
    }
};

Writer& writer() {
    static Writer* w = new Writer();
    return *w;
}

} // namespace

void Logger::log(LogType type, std::string_view message) const {
    try {
        auto& w = writer();
        std::function<void(const LogRecord&)> observer;
        {
            std::lock_guard lock(w.mutex);
            observer = w.observer;
        }
        if (observer) observer(LogRecord{type, category_, std::string(message)});
        std::string line = "[" + category_ + "] ";
        line.append(message);
        w.push(priority(type), std::move(line));
    } catch (...) {
        // Logging never fails towards the caller.
    }
}

void setObserverForTesting(std::function<void(const LogRecord&)> observer) {
    auto& w = writer();
    std::lock_guard lock(w.mutex);
    w.observer = std::move(observer);
}

} // namespace tomelet::platformlog
