#include "fuzz_target.h"
#include "llm/claude_provider.h"
#include "llm/ollama_provider.h"

#include <string>

// The replies of the Ollama server and of the Claude API as the providers
// decode them: model lists, the vision capability and the answer's text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    using namespace tomelet::llm;
    const std::string body(fuzz::bytes(data, size));
    fuzz::acceptTypedErrors([&] { parseOllamaModelNames(body); });
    fuzz::acceptTypedErrors([&] { parseOllamaVisionCapability(body); });
    fuzz::acceptTypedErrors([&] {
        if (parseOllamaChatContent(body).empty()) __builtin_trap();
    });
    fuzz::acceptTypedErrors([&] {
        if (ClaudeStructuredCompletionProvider::parseResponse(body).empty()) __builtin_trap();
    });
    fuzz::acceptTypedErrors([&] {
        for (const auto& model : parseClaudeModelList(body)) {
            if (json::decode<ClaudeModel>(std::string_view(model.toJSON().dump())) != model) __builtin_trap();
        }
    });
    return 0;
}
