// tomelet-dev-model: speaks the Ollama HTTP API on loopback with one vision
// model, "tomelet-dev-vision", and answers each chat request by the rule its
// "format" schema names (see rules.h). Every request is logged; the log is
// read back at GET /_control/log and cleared with DELETE /_control/log.
//
// Faults: `--fault RULE=N` at start-up, or POST /_control/faults with
// {"rule": RULE, "count": N}, makes the rule's next N answers faulty ones
// that still match the schema but fail the application's checks (a page
// layout missing a line, a structure naming an unknown heading, crops that
// leave out what they must hold, evidence from a page past the end); then it
// answers validly again. Each faulty answer's log entry carries "fault":
// true. GET /_control/faults gives the counts left, DELETE clears them.
#include "rules.h"

#include "platform/core/bounded_json.h"

#include "listen_queue.h"
#include "stop_signals.h"

#include <httplib.h>

#include <chrono>
#include <csignal>
#include <map>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

using devmodel::Json;

constexpr const char* kModel = "tomelet-dev-vision";

int usage() {
    std::fprintf(stderr, "usage: tomelet-dev-model [--port N] [--delay-ms N] [--fault RULE=N]... [--exit-on-stdin-eof]\n");
    return 2;
}

bool isOurModel(const std::string& name) { return name == kModel || name == std::string(kModel) + ":latest"; }

void sendJSON(httplib::Response& response, int status, const Json& body) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

// Whether RULE names a rule with a fault and N is a count from 0 to 1000.
bool isFaultSetting(const std::string& rule, long long count) {
    const auto* found = devmodel::ruleNamed(rule);
    return found && found->spoil && count >= 0 && count <= 1000;
}

class Server {
public:
    Server(int delayMilliseconds, std::map<std::string, long long> faults)
        : delay_(delayMilliseconds), faults_(std::move(faults)) {
        server_.Get("/api/tags", [this](const httplib::Request& request, httplib::Response& response) {
            record(request, nullptr, 200);
            Json model{{"name", std::string(kModel) + ":latest"},
                       {"model", std::string(kModel) + ":latest"},
                       {"details", {{"family", "tomelet-dev"}}}};
            sendJSON(response, 200, {{"models", Json::array({model})}});
        });
        server_.Post("/api/show", [this](const httplib::Request& request, httplib::Response& response) {
            auto body = tomelet::parseBoundedJSON(request.body);
            const std::string name = body.is_object() ? body.value("model", body.value("name", "")) : "";
            if (!isOurModel(name)) {
                record(request, nullptr, 404);
                return sendJSON(response, 404, {{"error", "model '" + name + "' not found"}});
            }
            record(request, nullptr, 200);
            sendJSON(response, 200, {{"capabilities", Json::array({"completion", "vision"})}});
        });
        server_.Post("/api/chat", [this](const httplib::Request& request, httplib::Response& response) {
            chat(request, response);
        });
        server_.Get("/_control/log", [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            sendJSON(response, 200, log_);
        });
        server_.Delete("/_control/log", [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            log_ = Json::array();
            response.status = 204;
        });
        server_.Get("/_control/faults", [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            sendJSON(response, 200, faults_);
        });
        server_.Post("/_control/faults", [this](const httplib::Request& request, httplib::Response& response) {
            const auto body = tomelet::parseBoundedJSON(request.body);
            const bool wellFormed = body.is_object() && body.contains("rule") && body["rule"].is_string() &&
                                    body.contains("count") && body["count"].is_number_integer();
            if (!wellFormed || !isFaultSetting(body["rule"], body["count"].get<long long>())) {
                return sendJSON(response, 400, {{"error", "want {\"rule\": a rule with a fault, \"count\": 0…1000}"}});
            }
            std::lock_guard lock(mutex_);
            faults_[body["rule"].get<std::string>()] = body["count"].get<long long>();
            response.status = 204;
        });
        server_.Delete("/_control/faults", [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            faults_.clear();
            response.status = 204;
        });
    }

    int bind(int port) { return tomelet::loopback::bindWithListenQueue(server_, "127.0.0.1", port); }
    void serve() { server_.listen_after_bind(); }

private:
    void chat(const httplib::Request& request, httplib::Response& response) {
        if (delay_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_));
        auto body = tomelet::parseBoundedJSON(request.body);
        if (!body.is_object()) {
            record(request, nullptr, 400);
            return sendJSON(response, 400, {{"error", "the request is not a JSON object"}});
        }
        const std::string model = body.value("model", "");
        if (!isOurModel(model)) {
            record(request, nullptr, 404);
            return sendJSON(response, 404, {{"error", "model '" + model + "' not found"}});
        }
        devmodel::ChatRequest chat{body, "", "", body.value("format", Json())};
        for (const auto& message : body.value("messages", Json::array())) {
            if (!message.is_object() || !message.contains("content") || !message["content"].is_string()) continue;
            const std::string role = message.value("role", "");
            if (role == "system") chat.system = message["content"];
            if (role == "user") chat.prompt = message["content"];
        }
        for (const auto& rule : devmodel::rules()) {
            if (!rule.recognises(chat.format)) continue;
            try {
                const Json answer = faultedAndRecorded(request, rule, rule.answer(chat), chat);
                return sendJSON(response, 200,
                                {{"model", model},
                                 {"created_at", "1970-01-01T00:00:00Z"},
                                 {"done", true},
                                 {"done_reason", "stop"},
                                 {"message", {{"role", "assistant"}, {"content", answer.dump()}}}});
            } catch (const std::exception& e) {
                record(request, rule.name, 400);
                return sendJSON(response, 400, {{"error", rule.name + ": " + e.what()}});
            }
        }
        std::string names;
        for (const auto& name : devmodel::propertyNames(chat.format)) names += (names.empty() ? "" : ", ") + name;
        record(request, nullptr, 400);
        sendJSON(response, 400, {{"error", "tomelet-dev-model has no rule for the format with properties [" + names + "]"}});
    }

    // The rule's answer, spoilt when a fault of the rule is left (counting
    // one down), and its log entry, under one lock: with requests for the
    // rule served at once, the faulty answers are the rule's first entries
    // in the log.
    Json faultedAndRecorded(const httplib::Request& request, const devmodel::Rule& rule, Json answer,
                            const devmodel::ChatRequest& chat) {
        std::lock_guard lock(mutex_);
        auto found = faults_.find(rule.name);
        const bool faulty = found != faults_.end() && found->second > 0;
        if (faulty) {
            --found->second;
            answer = rule.spoil(std::move(answer), chat);
        }
        appendEntry(request, rule.name, 200, faulty);
        return answer;
    }

    void record(const httplib::Request& request, const Json& rule, int status) {
        std::lock_guard lock(mutex_);
        appendEntry(request, rule, status, false);
    }

    // Under mutex_.
    void appendEntry(const httplib::Request& request, const Json& rule, int status, bool faulty) {
        Json entry{{"method", request.method}, {"path", request.path}, {"rule", rule}, {"status", status}};
        if (faulty) entry["fault"] = true;
        log_.push_back(std::move(entry));
    }

    httplib::Server server_;
    int delay_;
    std::mutex mutex_;
    Json log_ = Json::array();
    std::map<std::string, long long> faults_;
};

} // namespace

int main(int argc, char** argv) {
    devserver::exitOnStopSignals();
    int port = 0;
    int delay = 0;
    bool exitOnStdinEOF = false;
    std::map<std::string, long long> faults;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        try {
            if (arg == "--port" && i + 1 < argc) {
                port = std::stoi(argv[++i]);
            } else if (arg == "--delay-ms" && i + 1 < argc) {
                delay = std::stoi(argv[++i]);
            } else if (arg == "--fault" && i + 1 < argc) {
                const std::string setting = argv[++i];
                const auto equals = setting.find('=');
                if (equals == std::string::npos) return usage();
                const std::string rule = setting.substr(0, equals);
                std::size_t used = 0;
                const long long count = std::stoll(setting.substr(equals + 1), &used);
                if (used != setting.size() - equals - 1 || !isFaultSetting(rule, count)) return usage();
                faults[rule] = count;
            } else if (arg == "--exit-on-stdin-eof") {
                exitOnStdinEOF = true;
            } else {
                return usage();
            }
        } catch (const std::exception&) {
            return usage();
        }
    }
    if (port < 0 || port > 65535 || delay < 0) return usage();
    std::signal(SIGPIPE, SIG_IGN);
    Server server(delay, std::move(faults));
    const int bound = server.bind(port);
    if (bound <= 0) {
        std::fprintf(stderr, "tomelet-dev-model: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("tomelet-dev-model listening on http://127.0.0.1:%d\n", bound);
    std::fflush(stdout);
    if (exitOnStdinEOF) {
        // Tests hold our standard input open; when they end, however
        // abruptly, the pipe closes and the server goes with them.
        std::thread([] {
            char buffer[256];
            while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
            }
            _exit(0);
        }).detach();
    }
    server.serve();
    return 0;
}
