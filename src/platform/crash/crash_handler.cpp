/*
 * Leaves a crash record file behind when the process dies from one of five signals or through
 * std::terminate. installCrashHandler fills the global buffers and prepares the folder, the
 * alternate stack and the unwinder, then registers onSignal and onTerminate. Whichever of these
 * first sets gRecording calls writeRecord, which takes a backtrace, resolves it through
 * /proc/self/maps and writes the file; the default action then ends the process. The scratch
 * buffers have no lock: gRecording admits a single thread to them.
 */
#include "platform/crash/crash_handler.h"

#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/crash/crash_record.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>

namespace tomelet::crash {

namespace {

// A signal added here also needs a case in signalName, or its record says just "SIGNAL".
constexpr std::array<int, 5> kSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kModuleName = 128;
constexpr std::size_t kWhatLimit = 8192;

// Everything the handler needs is laid out before a crash: no allocation
// happens in it.
char gFolder[4096];
char gVersion[64];
// Lets the handler run when the thread's own stack is exhausted. writeRecord's two PathBuilders
// alone take about 8 KB of it.
alignas(16) char gAlternateStack[64 * 1024];
std::atomic<bool> gInstalled{false};
// Never cleared, so a process writes at most one record.
std::atomic<bool> gRecording{false};
void* gAddresses[kMaxCrashFrames];
char gModules[kMaxCrashFrames][kModuleName];
std::uint64_t gOffsets[kMaxCrashFrames];
char gMapsBuffer[4096];
char gWhat[kWhatLimit];

// ------------------------------------------------ async-signal-safe output

// The decimal digits of a number, formatted without allocating.
struct DecimalDigits {
    // The largest 64-bit value has 20 digits, so 24 bytes hold it and the terminator.
    char text[24];
    explicit DecimalDigits(std::uint64_t value) {
        char reversed[24];
        std::size_t n = 0;
        do {
            reversed[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (std::size_t i = 0; i < n; ++i) text[i] = reversed[n - 1 - i];
        text[n] = '\0';
    }
};

struct Writer {
    int fd;
    // write may take part of the data or be interrupted, so it is repeated for the rest. Other
    // errors end the call silently, as a crashing process has nobody to tell.
    void bytes(const char* data, std::size_t length) {
        while (length > 0) {
            ssize_t written = ::write(fd, data, length);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return;
            data += written;
            length -= static_cast<std::size_t>(written);
        }
    }
    void text(const char* s) { bytes(s, std::strlen(s)); }
    void decimal(std::uint64_t value) { text(DecimalDigits(value).text); }
    void hex(std::uint64_t value) {
        char buffer[18];
        // Digits are filled in from the end of the buffer, lowest first: 255 puts "ff" in the last
        // two bytes. A 64-bit value needs at most 16 of the 18.
        std::size_t n = 0;
        do {
            buffer[sizeof buffer - 1 - n++] = "0123456789abcdef"[value & 15];
            value >>= 4;
        } while (value != 0);
        text("0x");
        bytes(buffer + sizeof buffer - n, n);
    }
};

// Appends to a fixed buffer, cutting what doesn't fit.
struct PathBuilder {
    char data[4096 + 96];
    std::size_t length = 0;
    void add(const char* s) {
        while (*s && length + 1 < sizeof data) data[length++] = *s++;
        data[length] = '\0';
    }
    void addDecimal(std::uint64_t value) { add(DecimalDigits(value).text); }
};

// Leaves p on the first character that isn't a lower-case hexadecimal digit, so the caller can
// check the separator. False means there was no digit at all.
bool parseHex(const char*& p, const char* end, std::uint64_t& value) {
    const char* start = p;
    value = 0;
    while (p < end) {
        char c = *p;
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) break;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        ++p;
    }
    return p > start;
}

// One line of /proc/self/maps: "start-end perms offset dev inode   path".
void matchMapping(const char* line, const char* end, int count) {
    const char* p = line;
    std::uint64_t start = 0, stop = 0, fileOffset = 0;
    if (!parseHex(p, end, start) || p >= end || *p++ != '-' || !parseHex(p, end, stop)) return;
    for (int field = 0; field < 1 && p < end; ++field) {  // perms
        while (p < end && *p == ' ') ++p;
        while (p < end && *p != ' ') ++p;
    }
    while (p < end && *p == ' ') ++p;
    if (!parseHex(p, end, fileOffset)) return;
    for (int field = 0; field < 2 && p < end; ++field) {  // dev, inode
        while (p < end && *p == ' ') ++p;
        while (p < end && *p != ' ') ++p;
    }
    while (p < end && *p == ' ') ++p;
    // Only the file name: folders may carry the user's name.
    const char* name = p;
    // "/usr/lib/libc.so.6" gives "libc.so.6"; a name without a slash, such as "[vdso]", stays
    // whole.
    for (const char* q = p; q < end; ++q)
        if (*q == '/') name = q + 1;
    std::size_t nameLength = static_cast<std::size_t>(end - name);
    if (nameLength >= kModuleName) nameLength = kModuleName - 1;
    for (int i = 0; i < count; ++i) {
        auto address = reinterpret_cast<std::uintptr_t>(gAddresses[i]);
        // A name already set marks the frame as resolved by an earlier line. The end address is
        // exclusive.
        if (gModules[i][0] != '\0' || address < start || address >= stop) continue;
        // Turns the address into a position in the file: for a mapping at 0x1000 with file offset
        // 0x2000, address 0x1234 gives 0x234 + 0x2000 = 0x2234.
        gOffsets[i] = address - start + fileOffset;
        // An anonymous mapping has no name; the "?" keeps the module word in the frame line.
        if (nameLength == 0) {
            std::memcpy(gModules[i], "?", 2);
        } else {
            std::memcpy(gModules[i], name, nameLength);
            gModules[i][nameLength] = '\0';
        }
    }
}

// Reads the maps file in pieces through a fixed buffer and matches each complete line against all
// frames. An address that no mapping covers keeps its raw value as the offset.
void resolveModules(int count) {
    for (int i = 0; i < count; ++i) {
        gModules[i][0] = '\0';
        gOffsets[i] = reinterpret_cast<std::uintptr_t>(gAddresses[i]);
    }
    int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::size_t filled = 0;
    for (;;) {
        ssize_t got = ::read(fd, gMapsBuffer + filled, sizeof gMapsBuffer - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
        std::size_t lineStart = 0;
        for (std::size_t i = 0; i < filled; ++i) {
            if (gMapsBuffer[i] != '\n') continue;
            matchMapping(gMapsBuffer + lineStart, gMapsBuffer + i, count);
            lineStart = i + 1;
        }
        // Emptying the full buffer matters: otherwise the next read would ask for zero bytes,
        // return 0 and end the loop early.
        if (lineStart == 0 && filled == sizeof gMapsBuffer) {
            lineStart = filled;  // a line longer than the buffer: skip it
        }
        // Moves the unfinished last line to the front, where the next read completes it. The
        // ranges can overlap, hence memmove.
        std::memmove(gMapsBuffer, gMapsBuffer + lineStart, filled - lineStart);
        filled -= lineStart;
    }
    ::close(fd);
    for (int i = 0; i < count; ++i)
        if (gModules[i][0] == '\0') std::memcpy(gModules[i], "?", 2);
}

void writeRecord(const char* type, const char* what) {
    // The trace starts inside this function, so the innermost frames are the handler's own.
    int count = ::backtrace(gAddresses, static_cast<int>(kMaxCrashFrames));
    if (count < 0) count = 0;
    resolveModules(count);

    std::uint64_t now = static_cast<std::uint64_t>(::time(nullptr));
    // Time, process and thread make up the name, as in "/crash-1700000000-321-322" before the
    // extension.
    PathBuilder finalPath;
    finalPath.add(gFolder);
    finalPath.add("/crash-");
    finalPath.addDecimal(now);
    finalPath.add("-");
    finalPath.addDecimal(static_cast<std::uint64_t>(::getpid()));
    finalPath.add("-");
    finalPath.addDecimal(static_cast<std::uint64_t>(::gettid()));
    finalPath.add(kCrashRecordExtension.data());
    // The record gets its final name by rename after it is complete and synced, so
    // sendStoredReports, which doesn't send ".tmp" files, can't pick up a half-written one.
    PathBuilder temporaryPath = finalPath;
    temporaryPath.add(".tmp");

    int fd = ::open(temporaryPath.data, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    Writer out{fd};
    out.bytes(kCrashRecordMagic.data(), kCrashRecordMagic.size());
    out.text("\ntype ");
    out.text(type);
    out.text("\nversion ");
    out.text(gVersion);
    out.text("\ntime ");
    out.decimal(now);
    out.text("\n");
    if (what) {
        out.text("what ");
        out.text(what);
        out.text("\n");
    }
    for (int i = 0; i < count; ++i) {
        out.text("frame ");
        out.text(gModules[i]);
        out.text(" ");
        out.hex(gOffsets[i]);
        out.text("\n");
    }
    ::fsync(fd);
    ::close(fd);
    ::rename(temporaryPath.data, finalPath.data);
}

const char* signalName(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "SIGNAL";
    }
}

void restoreDefault(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

// The signal being handled stays blocked while this runs. A fault on another thread meanwhile can
// end the process before the record is finished; the ".tmp" file left then is removed by
// sendStoredReports once it is over five minutes old.
void onSignal(int signal, siginfo_t*, void*) {
    int savedErrno = errno;
    // One record per process: a second fault (in the handler, or on another
    // thread at the same time) goes straight to the default action.
    if (!gRecording.exchange(true)) writeRecord(signalName(signal), nullptr);
    restoreDefault(signal);
    errno = savedErrno;
    // Pending until the handler returns; a fault raised by an instruction
    // also comes again when the instruction runs again, now with the default.
    ::raise(signal);
}

[[noreturn]] void onTerminate() {
    if (!gRecording.exchange(true)) {
        const char* what = nullptr;
        // There is no current exception when std::terminate was called for another reason, such as
        // destroying a joinable std::thread. The record then has no "what" line, and likewise for
        // an exception not derived from std::exception.
        if (std::exception_ptr current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& error) {
                std::size_t length = ::strnlen(error.what(), kWhatLimit - 1);
                for (std::size_t i = 0; i < length; ++i) {
                    char c = error.what()[i];
                    // A record is read by lines, so a line break in the text would end the "what"
                    // entry early: "a\nb" is stored as "a b".
                    gWhat[i] = c == '\n' || c == '\r' ? ' ' : c;
                }
                gWhat[length] = '\0';
                // Points at the global copy because the error reference ends with this catch
                // block, before writeRecord runs.
                what = gWhat;
            } catch (...) {
            }
        }
        writeRecord("std::terminate", what);
    }
    // The record is written: the abort that follows needs no second one.
    restoreDefault(SIGABRT);
    std::abort();
}

// Cuts the text to size - 1 characters and always terminates it; size must be at least 1.
void copyInto(char* target, std::size_t size, std::string_view text) {
    std::size_t length = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(target, text.data(), length);
    target[length] = '\0';
}

} // namespace

// The first successful call decides the folder and version; later calls return without effect. A
// failure to prepare the folder clears gInstalled, so the call can be repeated.
void installCrashHandler(const std::filesystem::path& folder, std::string_view version) {
    if (gInstalled.exchange(true)) return;
    try {
        // Private from the first folder made, the parents too.
        files::createDirectories(folder, std::filesystem::perms(0700));
    } catch (...) {
        gInstalled = false;
        throw;
    }
    // The folder may have existed already with wider permissions, so they are set explicitly.
    if (::chmod(folder.c_str(), 0700) != 0) {
        gInstalled = false;
        throw FileError::fromErrno(errno, folder.string(), true);
    }
    copyInto(gFolder, sizeof gFolder, folder.string());
    std::string oneLine(version);
    for (char& c : oneLine)
        if (c == '\n' || c == '\r') c = ' ';
    copyInto(gVersion, sizeof gVersion, oneLine);

    // backtrace() loads its unwinder on first use, which allocates: do it now.
    void* warmUp[2];
    ::backtrace(warmUp, 2);

    // An alternate signal stack belongs to the thread that calls sigaltstack, here the installing
    // one.
    stack_t stack{};
    stack.ss_sp = gAlternateStack;
    stack.ss_size = sizeof gAlternateStack;
    ::sigaltstack(&stack, nullptr);

    // Registered last, because from here on a fault can run onSignal, which reads gFolder and
    // gVersion as they are.
    struct sigaction action {};
    action.sa_sigaction = onSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // With an empty mask, a different fault signal raised while the record is being written is
    // still delivered; that nested onSignal finds gRecording set and goes to the default action.
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
    std::set_terminate(onTerminate);
}

} // namespace tomelet::crash
