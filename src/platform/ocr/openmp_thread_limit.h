// The OpenMP thread limit of the text recognizer. Tesseract's OpenMP threads
// make parallel recognizers many times slower, and the OpenMP runtime reads
// OMP_THREAD_LIMIT only when the process starts, so the limit is set by
// replacing the process image. Kept apart from the recognizer itself so a
// program can hold the limit without loading the recognition library.
#pragma once

namespace tomelet::ocr {

// Unless OMP_THREAD_LIMIT already holds a limit (a positive number; the
// OpenMP runtime ignores anything else, an empty value included), sets it to
// 1 and replaces the process with a fresh copy of itself (same arguments). In
// that copy, whose OpenMP runtime has by then read the limit, it puts the
// user's own value back (or removes the variable) before returning, so child
// processes (the document converter and the programs it runs) keep their own
// threading. Returns at once when the variable held a limit, and after a
// failed re-exec.
void ensureSingleThreadedOpenMP(char** argv);

// Replaces the process with `program` (same arguments), started the way the
// copy above is: under a limit of 1 unless OMP_THREAD_LIMIT holds one, the
// user's own value handed on for the program's ensureSingleThreadedOpenMP to
// put back. Returns only when the exec fails, errno set and the environment
// as it was.
void execWithSingleThreadedOpenMP(const char* program, char** argv);

} // namespace tomelet::ocr
