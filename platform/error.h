#pragma once
// The operating system's last-error code, as the engine reads it after a failed platform call.
// On Linux the code is an errno value; the platform layer stores it per thread so that a later
// successful call does not hide the reason of a failure the engine is about to report.

#include <string>

namespace platform {

[[nodiscard]] int lastError();
void setLastError(int code);
// The same with a sentence that says more than the code's own text can, such as which file of a
// split container is missing; setLastError(code) alone clears it.
void setLastError(int code, std::string detail);

// The system's message text for an error code (strerror on Linux).
[[nodiscard]] std::string errorMessage(int code);

// What to tell the user about the last error: its detail sentence when the failing call left one,
// otherwise the code's message text.
[[nodiscard]] std::string lastErrorText();

}  // namespace platform
