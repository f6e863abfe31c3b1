#include "platform/log/platform_log.h"

#include "platform/core/task_context.h"
#include "platform/core/worker_pool.h"

#include <syslog.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace tomelet::platformlog {

namespace {

constexpr std::size_t kQueueLimit = 1024;
// How long a normal exit waits for the lines still queued: long enough for
// a working log daemon to take a full queue, short enough that a stalled
// one barely delays the exit.
constexpr auto kExitFlushBound = std::chrono::seconds(1);

void flushAtExit();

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
    std::condition_variable idle;  // the queue is empty and no line is on its way
    std::deque<std::pair<int, std::string>> queue;
    bool delivering = false;
    std::function<void(const LogRecord&)> observer;
    std::function<void(int, const std::string&)> delivery;

    Writer() {
        ::openlog(kIdent, LOG_PID, LOG_USER);
        // The writer outlives whatever task logged first: it must not keep
        // that task's bound values alive.
        TaskContext::Scope noTask(std::make_shared<const TaskContext>());
        spawnLifelongThread([this] { run(); });
        // The command line logs its failure and exits at once: those lines
        // are the ones that matter most.
        std::atexit(flushAtExit);
        std::at_quick_exit(flushAtExit);
    }

    void run() {
        for (;;) {
            std::pair<int, std::string> line;
            std::function<void(int, const std::string&)> deliver;
            {
                std::unique_lock lock(mutex);
                ready.wait(lock, [this] { return !queue.empty(); });
                line = std::move(queue.front());
                queue.pop_front();
                deliver = delivery;
                delivering = true;
            }
            if (deliver) deliver(line.first, line.second);
            else ::syslog(line.first, "%s", line.second.c_str());
            std::lock_guard lock(mutex);
            delivering = false;
            if (queue.empty()) idle.notify_all();
        }
    }

    // Waits at most `bound` for every queued line to be delivered.
    void flush(std::chrono::steady_clock::duration bound) {
        std::unique_lock lock(mutex);
        idle.wait_for(lock, bound, [this] { return queue.empty() && !delivering; });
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

void flushAtExit() { writer().flush(kExitFlushBound); }

} // namespace

void Logger::log(LogType type, std::string_view message) const {
    try {
        auto& w = writer();
        std::function<void(const LogRecord&)> observer;
    std::function<void(int, const std::string&)> delivery;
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

void setDeliveryForTesting(std::function<void(int priority, const std::string& line)> delivery) {
    auto& w = writer();
    std::lock_guard lock(w.mutex);
    w.delivery = std::move(delivery);
}

} // namespace tomelet::platformlog
