#include "platform/error.h"

#include <cstring>
#include <utility>

namespace platform {

namespace {
thread_local int t_lastError = 0;
thread_local std::string t_lastDetail;
}  // namespace

int lastError() { return t_lastError; }

void setLastError(int code) {
    t_lastError = code;
    t_lastDetail.clear();
}

void setLastError(int code, std::string detail) {
    t_lastError = code;
    t_lastDetail = std::move(detail);
}

std::string lastErrorText() { return t_lastDetail.empty() ? errorMessage(t_lastError) : t_lastDetail; }

std::string errorMessage(int code) {
    char buffer[256] = {};
    // GNU strerror_r returns the message pointer, which may or may not be our buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return text ? std::string(text) : std::string();
}

}  // namespace platform
