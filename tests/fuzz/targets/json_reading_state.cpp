#include "annotations/book_annotation_cache.h"
#include "fuzz_target.h"
#include "model/json_codec.h"
#include "model/reading_position_state.h"

// The annotation cache file and the reading positions it and the server
// carry: what decodes must write back as JSON that decodes to a record
// writing the same JSON. (A time read with more than three fraction digits
// keeps them, and is written to the millisecond, so the values themselves
// may differ; what is saved again must not.)
namespace {

template <typename Record>
void roundTrip(const tomelet::json::Json& value) {
    using namespace tomelet;
    fuzz::acceptTypedErrors([&] {
        const auto record = json::decode<Record>(value);
        const auto again = json::decode<Record>(json::parse(record.toJSON().dump()));
        if (again.toJSON() != record.toJSON()) __builtin_trap();
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    json::Json value;
    try {
        value = json::parse(fuzz::bytes(data, size));
    } catch (const Error&) {
        return 0;
    }
    roundTrip<BookAnnotationCache>(value);
    roundTrip<ReadingPositionState>(value);
    roundTrip<DeviceReadingPosition>(value);
    return 0;
}
