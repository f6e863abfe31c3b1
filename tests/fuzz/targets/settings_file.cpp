/*
 * Writes each fuzz input to a scratch file, opens it as Settings and reads one key through each
 * getter, accepting typed errors; one static scratch file serves all inputs.
 */
#include "fuzz_target.h"
#include "platform/core/settings.h"
#include "scratch_file.h"

// The settings file another process may have written.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    static fuzz::ScratchFile scratch("settings.json");
    const auto& path = scratch.write(fuzz::bytes(data, size));
    fuzz::acceptTypedErrors([&] {
        Settings settings(path);
        settings.value("a");
        settings.string("TomeletLanguage");
        settings.integer("n");
        settings.boolean("b");
    });
    return 0;
}
