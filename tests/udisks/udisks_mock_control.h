#pragma once
// The test side of udisks2_mock.py: where its device files are, and its control calls over the
// private system bus that run_with_udisks_mock.py starts (DBUS_SYSTEM_BUS_ADDRESS).

#include <string>
#include <vector>

namespace udisks_mock {

// A device file the runner made (root-owned, unreadable to the test): "sdb" (mbr.img), "sdc"
// (gpt.img), "mmcblk0" (fat16.img).
[[nodiscard]] std::string devicePath(const std::string& name);

// A disk spec for AddDisk over the runner's device file of that name, without partitions.
struct DiskSpec {
    std::string name;
    std::string vendor;
    std::string model;
    std::string bus;
    std::string media;
    bool removable = true;
    std::string open = "grant";  // grant, refuse, writable, backup-only
};

void addDisk(const DiskSpec& spec, bool emitSignal);
void removeDisk(const std::string& name, bool emitSignal);
// No disks, and empty logs of requests and agent registrations.
void clear();
// The two USB sticks the mock started with, and empty logs.
void restore();

// One descriptor request the mock answered.
struct Request {
    std::string disk;
    std::string method;
    std::string mode;
    bool interactive = false;
    bool operator==(const Request&) const = default;
};
[[nodiscard]] std::vector<Request> requests();

// How often a polkit authentication agent registered (the polkitd mock beside udisks2's).
[[nodiscard]] int agentRegistrations();

}  // namespace udisks_mock
