#include "embed-sidecar/encoder/safetensors_file.h"
#include "fuzz_target.h"
#include "scratch_file.h"

// A weights file: its header is read and checked against the data, and every
// tensor it lists is converted.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    static fuzz::ScratchFile scratch("model.safetensors");
    const auto& path = scratch.write(fuzz::bytes(data, size));
    fuzz::acceptTypedErrors([&] {
        SafetensorsFile file(path);
        for (const auto& [name, tensor] : file.tensors()) {
            if (tensor.elementCount() <= 4096) tensor.toFloat32();
        }
    });
    return 0;
}
