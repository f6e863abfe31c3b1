// OpenSSL's state for the whole life of the process.
#pragma once

namespace tomelet::crypto {

// Keeps OpenSSL's state (its locks, random generator and algorithm tables)
// until the process ends instead of freeing it at exit: a thread still
// hashing, drawing random bytes or talking TLS while the process exits (a
// store's writer joined by its static destructor) would otherwise use freed
// locks. Called first thing in main, before anything uses OpenSSL; later
// calls change nothing.
void keepOpenSSLUntilProcessEnd() noexcept;

} // namespace tomelet::crypto
