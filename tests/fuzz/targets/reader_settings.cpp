#include "fuzz_target.h"
#include "reader/reader_display_mode.h"
#include "reader/reader_display_preference_store.h"
#include "reader/reader_ruler_settings.h"
#include "scratch_file.h"

#include <memory>

// The reader's remembered choices: the ruler and a book's layout as the
// settings hold them, and the whole settings file as the reader reads it.
// What reads must write a text that reads as the same choice.
namespace {

template <typename Choice>
void roundTrip(std::string_view text) {
    const auto choice = Choice::fromJSONText(text);
    if (!choice) return;
    if (Choice::fromJSONText(choice->toJSONText()) != choice) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    const auto text = fuzz::bytes(data, size);
    roundTrip<ReaderRulerSettings>(text);
    roundTrip<ReaderBookDisplayPreferences>(text);

    static fuzz::ScratchFile scratch("settings.json");
    const auto& path = scratch.write(text);
    fuzz::acceptTypedErrors([&] {
        const ReaderDisplayPreferenceStore store(std::make_shared<Settings>(path));
        store.load("book");
        store.loadRulerSettings();
        store.loadSpeechSettings();
    });
    return 0;
}
