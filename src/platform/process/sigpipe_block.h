// Keeps SIGPIPE away from a thread while it writes to a pipe, whatever the
// process does with the signal, so a reader that went away shows as EPIPE.
#pragma once

namespace tomelet::process {

// While alive, SIGPIPE is blocked in the calling thread; on destruction a
// SIGPIPE raised meanwhile by this thread's writes is consumed and the old
// mask restored. One that was already pending before is left pending: it
// belongs to someone else. Pipes have no MSG_NOSIGNAL, hence this.
class SigpipeBlock {
public:
    SigpipeBlock();
    ~SigpipeBlock();
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    bool wasPending_ = false;
    bool wasBlocked_ = false;
};

} // namespace tomelet::process
