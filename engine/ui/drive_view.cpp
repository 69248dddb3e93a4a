/*
 * Fills two drive lists: one row per catalogue volume and one per raw disk numbered 0 to 15, each
 * row carrying an integer code in the first column's user role. Rows are built lazily on the first
 * show and rebuilt from scratch by Reload; activating a row hands its code to the tree's
 * OpenDriveChild. Tooltips come from the drive catalogue's disk and volume records, and the size
 * helpers turn byte counts into short decimal texts.
 */
#include "engine/ui/drive_view.h"

#include <QContextMenuEvent>
#include <QHeaderView>

#include <filesystem>

#include "engine/device/raw_device.h"
#include "engine/ui/commands.h"
#include "engine/ui/left_view.h"
#include "engine/ui/ui_resources.h"
#include "platform/drive_catalogue.h"
#include "platform/volume_facts.h"

namespace {

// Volume rows store their letter's byte value and disk rows kFirstDiskCode plus the disk number,
// both under this role.
constexpr int kCodeRole = Qt::UserRole;
// Disk numbers 0 to 15 are probed; higher numbers are never shown.
constexpr int kMaxDisks = 16;

// How a disk is connected, as udisks2 tells it (its bus and medium): "USB", "SD 卡", "SD 卡（USB 读卡器）";
// empty when nothing is known (images, internal disks).
QString ConnectionText(const platform::PhysicalDisk& disk) {
    // SD and MMC media count as a card whatever the bus; a card on usb is reported as sitting in a
    // reader.
    const bool card = disk.media.starts_with("flash_sd") || disk.media == "flash_mmc";
    if (card) {
        return disk.connectionBus == "usb" ? QStringLiteral("SD 卡（USB 读卡器）") : QStringLiteral("SD 卡");
    }
    if (disk.connectionBus == "ieee1394") {
        return QStringLiteral("FireWire");
    }
    // Other buses are upper-cased, so usb becomes USB; an empty bus gives an empty string, which
    // the callers leave out.
    return QString::fromStdString(disk.connectionBus).toUpper();
}

// The disk row's tooltip: what the model column cannot hold.
QString DiskToolTip(const platform::PhysicalDisk& disk) {
    QStringList lines{QStringLiteral("型号：%1").arg(QString::fromStdString(disk.model))};
    if (!disk.vendor.empty()) {
        lines << QStringLiteral("厂商：%1").arg(QString::fromStdString(disk.vendor));
    }
    lines << QStringLiteral("容量：%1").arg(DiskSizeText(disk.byteLength));
    const QString connection = ConnectionText(disk);
    if (!connection.isEmpty()) {
        lines << QStringLiteral("连接：%1").arg(connection);
    }
    lines << QStringLiteral("可移动：%1")
                 .arg(disk.geometry.mediaType == platform::kMediaRemovable ? QStringLiteral("是")
                                                                           : QStringLiteral("否"));
    // The heading appears only when there is at least one partition.
    if (!disk.partitions.empty()) {
        lines << QStringLiteral("分区：");
    }
    for (const platform::HostPartition& partition : disk.partitions) {
        // "sdb1": the device's own name; the disk's full path is the last line.
        const QString name = QString::fromStdString(std::filesystem::path(partition.device).filename().string());
        QString line = QStringLiteral("  %1  %2").arg(name, VolumeSizeText(partition.length));
        if (!partition.fileSystem.empty()) {
            line += QStringLiteral("  %1").arg(QString::fromStdString(partition.fileSystem));
        }
        if (!partition.label.empty()) {
            line += QStringLiteral("  “%1”").arg(QString::fromStdString(partition.label));
        }
        // Every mount point is appended to the same partition line.
        for (const std::string& mountPoint : partition.mountPoints) {
            line += QStringLiteral("  已挂载于 %1").arg(QString::fromStdString(mountPoint));
        }
        lines << line;
    }
    lines << QStringLiteral("设备：%1").arg(QString::fromStdString(disk.sourcePath));
    return lines.join(QLatin1Char('\n'));
}

// A volume row's tooltip: the disk it lies on, or the image it is.
QString VolumeToolTip(const platform::Volume& volume) {
    // A volume whose disk number the catalogue does not know is described as an image file.
    const platform::PhysicalDisk* disk = platform::DriveCatalogue::instance().disk(volume.diskNumber);
    if (disk == nullptr) {
        return QStringLiteral("卷映像：%1").arg(QString::fromStdString(volume.sourcePath));
    }
    const QString connection = ConnectionText(*disk);
    return QStringLiteral("所在磁盘：%1%2\n设备：%3")
        .arg(QString::fromStdString(disk->model),
             connection.isEmpty() ? QString() : QStringLiteral("（%1）").arg(connection),
             QString::fromStdString(disk->sourcePath));
}

void SetRowToolTip(QTreeWidgetItem* row, const QString& text) {
    // The tooltip is set on every column so it shows wherever the row is hovered.
    for (int column = 0; column < row->columnCount(); ++column) {
        row->setToolTip(column, text);
    }
}

}  // namespace

QString VolumeSizeText(std::uint64_t bytes) {
    const double value = static_cast<double>(bytes);
    if (bytes > 1000000000ULL) {
        return QString::asprintf("%.1f Gb", value / 1000000000.0);
    }
    if (bytes > 1000000ULL) {
        return QString::asprintf("%.1f Mb", value / 1000000.0);
    }
    if (bytes > 1000ULL) {
        return QString::asprintf("%.1f Kb", value / 1000.0);
    }
    return QStringLiteral("%1 字节").arg(bytes);
}

// Switches to Gb at 1024 decimal megabytes: 1,000,000,000 bytes is 1000 Mb and shows as 1000.0 Mb,
// while 2,000,000,000 bytes shows as 2.0 Gb.
QString DiskSizeText(std::uint64_t bytes) {
    const double megabytes = static_cast<double>(bytes) / 1000000.0;
    return megabytes >= 1024.0 ? QString::asprintf("%.1f Gb", megabytes / 1000.0)
                               : QString::asprintf("%.1f Mb", megabytes);
}

// thirdColumn names the last header, which the subclasses fill with the file system for volumes or
// the model for disks.
CDriveListBase::CDriveListBase(const QString& thirdColumn, QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setHeaderLabels({QStringLiteral("名称"), QStringLiteral("大小"), thirdColumn});
    setColumnWidth(0, 170);
    setColumnWidth(1, 70);
    setColumnWidth(2, 90);
    // Activation does nothing while m_tree is null or no row is given.
    connect(this, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* row) {
        if (m_tree != nullptr && row != nullptr) {
            m_tree->OpenDriveChild(row->data(0, kCodeRole).toInt());
        }
    });
}

// Linear search over top-level rows; returns null when no row has the code.
QTreeWidgetItem* CDriveListBase::rowOfCode(int code) const {
    for (int i = 0; i < topLevelItemCount(); ++i) {
        if (topLevelItem(i)->data(0, kCodeRole).toInt() == code) {
            return topLevelItem(i);
        }
    }
    return nullptr;
}

// A null row yields 0.
int CDriveListBase::CodeOfRow(const QTreeWidgetItem* row) {
    return row != nullptr ? row->data(0, kCodeRole).toInt() : 0;
}

// Marks the list filled so the next show does not rebuild it again.
void CDriveListBase::Reload() {
    m_filled = true;
    clear();
    Refill();
}

// The first show fills the list; later shows keep the rows until Reload.
void CDriveListBase::showEvent(QShowEvent* event) {
    if (!m_filled) {
        m_filled = true;
        clear();
        Refill();
    }
    QTreeWidget::showEvent(event);
}

CDriveView::CDriveView(QWidget* parent) : CDriveListBase(QStringLiteral("类型"), parent) {}

void CDriveView::Refill() {
    for (const platform::Volume& volume : platform::DriveCatalogue::instance().volumes()) {
        // The letter is read as unsigned char so a byte above 127 still gives a non-negative code.
        const int code = static_cast<unsigned char>(volume.letter);
        // A letter listed twice by the catalogue gets only one row.
        if (rowOfCode(code) != nullptr) {
            continue;
        }
        auto* row = new QTreeWidgetItem(this, QStringList(VolumeDisplayName(volume.letter)));
        row->setIcon(0, UiResources::Get().icon(SmallIcon::kVolumes));
        row->setData(0, kCodeRole, code);
        SetRowToolTip(row, VolumeToolTip(volume));
        // For letter E the root is E: followed by a backslash, the form the volume queries are
        // given.
        const std::string root = std::string(1, volume.letter) + ":\\";
        platform::VolumeInformation info;
        if (platform::getVolumeInformation(root, &info)) {
            row->setText(2, QString::fromStdString(info.fileSystemName));
        }
        platform::DiskFreeSpace space;
        if (platform::getDiskFreeSpace(root, &space)) {
            // Clusters times sectors per cluster times bytes per sector: 1,000,000 clusters of 8
            // sectors of 512 bytes is 4,096,000,000 bytes, shown as 4.1 Gb; a failed query leaves
            // the column empty.
            row->setText(1, VolumeSizeText(space.totalClusters * space.sectorsPerCluster * space.bytesPerSector));
        }
    }
}

CHDView::CHDView(QWidget* parent) : CDriveListBase(QStringLiteral("模型"), parent) {}

void CHDView::Refill() {
    // shown counts only disks that got a row, so labels stay consecutive when numbers are skipped:
    // disks 0 and 2 are labelled 0 and 1.
    int shown = 0;
    for (int number = 0; number < kMaxDisks; ++number) {
        // Numbers that do not open are skipped; a disk that opens but gives no media type gets no
        // row yet is still closed below.
        const DeviceHandle handle = RAW_OpenDevice(static_cast<std::uint8_t>(number));
        if (handle == kInvalidHandle) {
            continue;
        }
        std::uint32_t mediaType = 0;
        if (RAW_GetMediaType(handle, &mediaType) == kStatusOk) {
            const int code = kFirstDiskCode + number;
            QTreeWidgetItem* row = rowOfCode(code);
            // An existing row for the code is reused and only its texts are refreshed.
            if (row == nullptr) {
                row = new QTreeWidgetItem(this);
                row->setIcon(0, UiResources::Get().icon(SmallIcon::kDisks));
                row->setData(0, kCodeRole, code);
            }
            row->setText(0, QStringLiteral("硬盘 %1").arg(shown++));
            std::uint32_t sectorSize = 0;
            std::uint64_t sectors = 0;
            // The sector size is widened to 64 bits before multiplying: 512 bytes times
            // 3,907,029,168 sectors is 2,000,398,934,016 bytes, shown as 2000.4 Gb.
            if (RAW_GetSectorSize(handle, &sectorSize) == kStatusOk && RAW_GetTotalSectors(handle, &sectors) == kStatusOk) {
                row->setText(1, DiskSizeText(static_cast<std::uint64_t>(sectorSize) * sectors));
            }
            char model[256] = {};
            // One byte is held back so the zero-filled buffer stays terminated for fromUtf8.
            if (RAW_GetLabel(handle, model, sizeof model - 1) == kStatusOk) {
                row->setText(2, QString::fromUtf8(model));
            }
            // The tooltip is set only when the catalogue has a disk under the same number.
            if (const platform::PhysicalDisk* disk = platform::DriveCatalogue::instance().disk(number)) {
                SetRowToolTip(row, DiskToolTip(*disk));
            }
        }
        (void)RAW_CloseDevice(handle);
    }
}

// Any right-click asks for the disk popup at the cursor's screen position, whatever row lies under
// it.
void CHDView::contextMenuEvent(QContextMenuEvent* event) { emit popupRequested(kPopupDisk, event->globalPos()); }
