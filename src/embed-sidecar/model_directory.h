// Where the embedding model's folder comes from: a folder named by the
// environment, the model folder shipped beside the program, or the hub cache.
#pragma once

#include "platform/core/environment.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tomelet::embed {

namespace fs = std::filesystem;

// The files a model snapshot is restricted to, in this order.
inline constexpr std::array<std::string_view, 3> kModelFilePatterns{"*.safetensors", "*.json", "*.jinja"};

// The shipped model folder, relative to the folder of the real executable
// (the installed layout keeps program data in ../share/tomelet).
inline constexpr std::string_view kResourceModelPath = "../share/tomelet/Models/bge-m3-mlx-fp16";

// config.json, tokenizer.json and at least one "*.safetensors" entry.
bool isCompleteModelDirectory(const fs::path& folder);

// Remembers the program path the process was started with, the fall-back
// when the system can't report the executable.
void setProgramArgumentZero(std::string argumentZero);
// The running program's executable, symbolic links resolved.
fs::path programExecutablePath();

// A complete local model folder, or none. A non-blank model-path variable
// must name a complete folder (RuntimeError otherwise); without it the
// shipped folder beside `executable` is tried and passed over silently.
std::optional<fs::path> resolveLocalModelDirectory(const Environment& env, const fs::path& executable);
std::optional<fs::path> resolveLocalModelDirectory(const Environment& env);

} // namespace tomelet::embed
