// boundary.h -- how a fatal condition leaves the library.
//
// Inside the library a fatal condition is a C++ exception: `Failure` carries
// the exact message that R will show, `Interrupted` marks a user interrupt
// seen at an interrupt check.  Only the exported C functions talk to R's
// error mechanism, and only after every C++ object of the call is gone:
//
//     extern "C" double dmvnorm(...) {
//         double r = 0.0;
//         nembral::guarded([&] { r = nembral::dmvnorm_impl(...); });
//         return r;
//     }
//
// `guarded` runs the body inside `caught`, which owns the try block; all
// scratch (std::vector and friends) lives inside the body and is destroyed
// before `caught` returns.  Then, with only trivially destructible locals
// left on the stack, the message goes to Rf_error or the interrupt back to R.
#ifndef NEMBRAL_BOUNDARY_H
#define NEMBRAL_BOUNDARY_H

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "linalg/host.h"

namespace nembral {

struct Failure : std::runtime_error {
    explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

struct Interrupted {};

[[noreturn]] inline void fail(const std::string& message) { throw Failure(message); }

// printf-style Failure, for messages such as "... info = %d\n".
template <class... Args>
[[noreturn]] void failf(const char* format, Args... args) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, args...);
    throw Failure(buffer);
}

enum class Outcome { ok, error, interrupt };

// R's own error buffer holds 8192 bytes: room for a long path and its cause.
constexpr std::size_t kMessageSize = 8192;

template <class Body>
Outcome caught(Body&& body, char (&message)[kMessageSize]) noexcept {
    message[0] = '\0';
    try {
        body();
        return Outcome::ok;
    } catch (const Interrupted&) {
        return Outcome::interrupt;
    } catch (const std::bad_alloc&) {
        std::snprintf(message, kMessageSize, "nembral: not enough memory for the scratch arrays of this call");
    } catch (const std::exception& e) {
        std::snprintf(message, kMessageSize, "%s", e.what());
    } catch (...) {
        std::snprintf(message, kMessageSize, "nembral: unexpected internal error");
    }
    return Outcome::error;
}

// Hand an outcome to R.  Never returns unless the outcome is ok.
inline void deliver(Outcome outcome, const char* message) {
    if (outcome == Outcome::error) Rf_error("%s", message);
    if (outcome == Outcome::interrupt) Rf_onintr();
}

template <class Body>
void guarded(Body&& body) {
    char message[kMessageSize];
    Outcome outcome = caught(body, message);
    deliver(outcome, message);
}

// R_CheckUserInterrupt would jump over our frames; run it where a jump
// lands in R_ToplevelExec instead, and turn a pending interrupt into an
// exception.
inline void check_interrupt_fn(void*) { R_CheckUserInterrupt(); }

inline void check_interrupt() {
    if (!R_ToplevelExec(check_interrupt_fn, nullptr)) throw Interrupted();
}

// For inner loops that can run for long (many neighbourhood visits in one
// iteration): cheap enough to call every pass; reads the clock every 64th
// call and checks for an interrupt at most every 100 ms of wall time.
// Host thread only.
inline void poll_interrupt() {
    static unsigned calls = 0;
    static std::chrono::steady_clock::time_point next{};
    if ((++calls & 63u) != 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next) return;
    next = now + std::chrono::milliseconds(100);
    check_interrupt();
}

}  // namespace nembral

#endif
