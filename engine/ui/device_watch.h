#pragma once
// Tells when a disk arrives or leaves. Where udisks2 runs, its ObjectManager signals
// (InterfacesAdded, InterfacesRemoved) on the system bus; elsewhere (servers, containers) the kernel's
// block-device events on a udev netlink socket. Either descriptor is watched on the event loop.
// Attached disk images do not come through it; the frame announces those itself.

#include <QObject>
#include <memory>

class QSocketNotifier;
class UserDialogs;

namespace platform {
class UdisksWatch;
}

class DeviceWatch : public QObject {
    Q_OBJECT
public:
    explicit DeviceWatch(QObject* parent = nullptr);
    ~DeviceWatch() override;

signals:
    // A block device was added (arrival true) or removed.
    void volumeChanged(bool arrival);

private:
    void listenToKernel();
    void onUdisksReadable();
    void onKernelReadable();

    std::unique_ptr<platform::UdisksWatch> m_udisks;
    int m_socket = -1;
    QSocketNotifier* m_notifier = nullptr;
};

// Tells the user, in one message box, which host devices the catalogue found unreadable for want of
// permission since the last call (udisks2 absent or refusing), and to run as administrator.
void ReportUnreadableDevices(UserDialogs& dialogs);
