/*
 * Reports block devices arriving and leaving through the single volumeChanged signal, fed from one
 * of two sources chosen in the constructor. If the udisks watch starts, its descriptor is watched
 * and each wake-up drains its messages; otherwise a kernel uevent netlink socket is opened and
 * each wake-up parses up to 64 datagrams. At most one notifier exists, owned by this object as its
 * parent, and only the socket needs closing in the destructor. ReportUnreadableDevices gathers the
 * catalogue's permission failures into one message box.
 */
#include "engine/ui/device_watch.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/device/string_table.h"
#include "engine/model/user_interaction.h"
#include "platform/drive_catalogue.h"
#include "platform/udisks.h"

// A null watch sends the object to the kernel socket instead; m_notifier then stays null unless
// that socket binds.
DeviceWatch::DeviceWatch(QObject* parent) : QObject(parent), m_udisks(platform::UdisksWatch::start()) {
    if (!m_udisks) {
        listenToKernel();
        return;
    }
    m_notifier = new QSocketNotifier(m_udisks->fd(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DeviceWatch::onUdisksReadable);
    // Messages that came in while the watch was set up wait in the connection's buffer, not on the
    // socket, so they are handled once now.
    (void)m_udisks->dispatch();
}

// Only the kernel socket is closed here; the udisks watch goes with its unique_ptr and the
// notifier with its parent.
DeviceWatch::~DeviceWatch() {
    if (m_socket >= 0) {
        ::close(m_socket);
    }
}

void DeviceWatch::onUdisksReadable() {
    const platform::UdisksWatch::Changes changes = m_udisks->dispatch();
    // Both signals can fire from one dispatch, the arrival first.
    if (changes.added) {
        emit volumeChanged(true);
    }
    if (changes.removed) {
        emit volumeChanged(false);
    }
}

void DeviceWatch::listenToKernel() {
    m_socket = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (m_socket < 0) {
        return;  // no events (a container without netlink): the tree still works, it just is not told
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = 1;  // the kernel's uevent group
    // On bind failure the socket is closed and reset to -1 so the destructor does not close it
    // again, and no notifier is made.
    if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(m_socket);
        m_socket = -1;
        return;
    }
    m_notifier = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DeviceWatch::onKernelReadable);
}

void DeviceWatch::onKernelReadable() {
    // Each message is "action@devpath" followed by NUL-separated KEY=value fields.
    char buffer[8192];
    // At most 64 messages are read per wake-up so one burst cannot hold the event loop; the socket
    // is non-blocking, so recv failing when nothing is left ends the loop early.
    for (int messages = 0; messages < 64; ++messages) {
        // One byte is held back for the NUL written below, so strlen always stops inside the
        // buffer.
        const ssize_t length = ::recv(m_socket, buffer, sizeof buffer - 1, 0);
        if (length <= 0) {
            return;
        }
        buffer[length] = '\0';
        bool add = false;
        bool remove = false;
        bool block = false;
        // Fields are walked by their NUL ends: in "add@/devices/x", "ACTION=add",
        // "SUBSYSTEM=block" the first field matches nothing and the next two set add and block.
        for (ssize_t at = 0; at < length;) {
            const std::string_view field(buffer + at, std::strlen(buffer + at));
            add = add || field == "ACTION=add";
            remove = remove || field == "ACTION=remove";
            block = block || field == "SUBSYSTEM=block";
            at += static_cast<ssize_t>(field.size()) + 1;
        }
        // Other subsystems, and actions such as change, are dropped.
        if (block && (add || remove)) {
            emit volumeChanged(add);
        }
    }
}

void ReportUnreadableDevices(UserDialogs& dialogs) {
    std::string text;
    for (const std::string& device : platform::DriveCatalogue::instance().takeUnreadableDevices()) {
        // Devices are joined one per line, each through the access-denied text; no box is shown
        // when the list is empty.
        text += (text.empty() ? "" : "\n") + FormatString(kStrDeviceAccessDenied, device);
    }
    if (!text.empty()) {
        dialogs.MessageBox(text, MessageIcon::kExclamation);
    }
}
