/*
 * Parses each fuzz input with VerticalOCRProcessor::linesFromTSV under fixed sizes of 1200 and
 * 1800, accepting typed errors.
 */
#include "fuzz_target.h"
#include "local/vertical_ocr_processor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    fuzz::acceptTypedErrors([&] { VerticalOCRProcessor::linesFromTSV(fuzz::bytes(data, size), 1200, 1800); });
    return 0;
}
