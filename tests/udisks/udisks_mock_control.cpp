/*
 * Lets the test process drive udisks2_mock.py and the polkitd mock beside it over one lazily
 * opened system-bus connection. A call that fails records a non-fatal gtest failure, and the test
 * goes on. addDisk builds its JSON spec by hand, while requests and agentRegistrations read the
 * mocks' logs back. clear and restore also empty the polkit call log, so a test that starts with
 * either one sees both logs empty.
 */
#include "tests/udisks/udisks_mock_control.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cstdlib>

namespace udisks_mock {

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kPath = "/org/freedesktop/UDisks2";
constexpr const char* kControl = "org.freedesktop.UDisks2.Mock";
constexpr const char* kPolkit = "org.freedesktop.PolicyKit1";
constexpr const char* kAuthority = "/org/freedesktop/PolicyKit1/Authority";

// The one connection of the test process to the private system bus.
sd_bus* bus() {
    // The lambda runs only once; if the bus cannot be opened, the failure is recorded and nullptr
    // is kept for every later call.
    static sd_bus* connection = [] {
        sd_bus* opened = nullptr;
        EXPECT_GE(sd_bus_open_system(&opened), 0)
            << "no system bus: run the test through run_with_udisks_mock.py";
        return opened;
    }();
    return connection;
}

// Makes a JSON string literal by escaping only quotes and backslashes; for example, a"b becomes
// "a\"b".
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string devicePath(const std::string& name) {
    const char* images = std::getenv("ZANTRO_MOCK_IMAGES");
    EXPECT_NE(images, nullptr)
        << "ZANTRO_MOCK_IMAGES is not set: run the test through run_with_udisks_mock.py";
    // When the variable is unset, the expectation above fails and the path degrades to "/name"
    // instead of crashing.
    return std::string(images != nullptr ? images : "") + "/" + name;
}

void addDisk(const DiskSpec& spec, bool emitSignal) {
    const std::string json =
        "{\"name\":" + quoted(spec.name) + ",\"image\":" + quoted(devicePath(spec.name)) +
        ",\"vendor\":" + quoted(spec.vendor) + ",\"model\":" + quoted(spec.model) +
        ",\"bus\":" + quoted(spec.bus) + ",\"media\":" + quoted(spec.media) +
        ",\"removable\":" + (spec.removable ? "true" : "false") + ",\"open\":" + quoted(spec.open) + "}";
    // The error is filled only by a failed call, so its message may be null; it is freed in both
    // cases.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    EXPECT_GE(sd_bus_call_method(bus(), kService, kPath, kControl, "AddDisk", &error, nullptr, "sb",
                                 json.c_str(), emitSignal ? 1 : 0),
              0)
        << (error.message != nullptr ? error.message : "");
    sd_bus_error_free(&error);
}

void removeDisk(const std::string& name, bool emitSignal) {
    EXPECT_GE(sd_bus_call_method(bus(), kService, kPath, kControl, "RemoveDisk", nullptr, nullptr, "sb",
                                 name.c_str(), emitSignal ? 1 : 0),
              0);
}

void clearAgentRegistrations() {
    EXPECT_GE(sd_bus_call_method(bus(), kPolkit, kAuthority, "org.freedesktop.DBus.Mock", "ClearCalls",
                                 nullptr, nullptr, ""),
              0);
}

void clear() {
    EXPECT_GE(sd_bus_call_method(bus(), kService, kPath, kControl, "Clear", nullptr, nullptr, ""), 0);
    clearAgentRegistrations();
}

void restore() {
    EXPECT_GE(sd_bus_call_method(bus(), kService, kPath, kControl, "Restore", nullptr, nullptr, ""), 0);
    clearAgentRegistrations();
}

std::vector<Request> requests() {
    std::vector<Request> out;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus(), kService, kPath, kControl, "Requests", nullptr, &reply, "") < 0) {
        ADD_FAILURE() << "the mock does not answer";
        return out;
    }
    // The strings read below point into reply, so each is copied into a Request before the reply
    // is unreferenced.
    if (sd_bus_message_enter_container(reply, 'a', "(sssb)") > 0) {
        const char* disk = nullptr;
        const char* method = nullptr;
        const char* mode = nullptr;
        // sd-bus reads a D-Bus boolean into an int.
        int interactive = 0;
        while (sd_bus_message_read(reply, "(sssb)", &disk, &method, &mode, &interactive) > 0) {
            out.push_back({disk, method, mode, interactive != 0});
        }
    }
    sd_bus_message_unref(reply);
    return out;
}

int agentRegistrations() {
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus(), kPolkit, kAuthority, "org.freedesktop.DBus.Mock", "GetMethodCalls", nullptr,
                           &reply, "s", "RegisterAuthenticationAgent") < 0) {
        ADD_FAILURE() << "the polkitd mock does not answer";
        // -1 keeps "the mock did not answer" apart from zero registrations.
        return -1;
    }
    int calls = 0;
    if (sd_bus_message_enter_container(reply, 'a', "(tav)") > 0) {
        // Each logged call is a timestamp and its arguments; only the entries are counted, each
        // skipped whole.
        while (sd_bus_message_skip(reply, "(tav)") > 0) {
            ++calls;
        }
    }
    sd_bus_message_unref(reply);
    return calls;
}

}  // namespace udisks_mock
