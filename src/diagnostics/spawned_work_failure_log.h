// Logging of what escapes spawned work: nobody waits for a detached task, so
// its failure would otherwise go unseen.
#pragma once

namespace tomelet {

// From now on, a failure escaping a spawned thread's work writes one line to
// the system log (category "tasks", type error): the error's type, domain,
// code and its redacted text. Call once at start-up.
void logSpawnedWorkFailures();

} // namespace tomelet
