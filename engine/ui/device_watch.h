#pragma once
// Tells when a volume arrives or leaves: the kernel's block-device events (a udev netlink socket)
// watched on the event loop. Attached disk images do not come through it; the frame announces
// those itself.

#include <QObject>

class QSocketNotifier;

class DeviceWatch : public QObject {
    Q_OBJECT
public:
    explicit DeviceWatch(QObject* parent = nullptr);
    ~DeviceWatch() override;

signals:
    // A block device was added (arrival true) or removed.
    void volumeChanged(bool arrival);

private:
    void onReadable();

    int m_socket = -1;
    QSocketNotifier* m_notifier = nullptr;
};
