#include "platform/error.h"

#include <cstring>

namespace platform {

namespace {
thread_local int t_lastError = 0;
}

int lastError() { return t_lastError; }

void setLastError(int code) { t_lastError = code; }

std::string errorMessage(int code) {
    char buffer[256] = {};
    // GNU strerror_r returns the message pointer, which may or may not be our buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return text ? std::string(text) : std::string();
}

}  // namespace platform
