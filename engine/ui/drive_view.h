#pragma once
// The two lists of the right pane shown for the tree's fixed roots: the volumes ("硬盘分区", view 3)
// with name, size and file system, and the physical disks ("物理驱动器", view 4) with name, size and
// model. Activating a row opens that drive's node in the tree.

#include <QTreeWidget>

class CLeftView;

class CDriveListBase : public QTreeWidget {
    Q_OBJECT
public:
    CDriveListBase(const QString& thirdColumn, QWidget* parent);
    void setTree(CLeftView* tree) { m_tree = tree; }
    // Adds the rows of drives not listed yet (and, for disks, renumbers the listed ones).
    virtual void Refill() = 0;
    // The row with that drive code, or nullptr.
    [[nodiscard]] QTreeWidgetItem* rowOfCode(int code) const;
    // The drive code of a row (a volume's letter, or 123 + disk number).
    [[nodiscard]] static int CodeOfRow(const QTreeWidgetItem* row);
    // Empties the list and fills it again now (the scan wizard lists the drives each time it asks).
    void Reload();

protected:
    void showEvent(QShowEvent* event) override;
    CLeftView* m_tree = nullptr;
    bool m_filled = false;
};

class CDriveView : public CDriveListBase {
    Q_OBJECT
public:
    explicit CDriveView(QWidget* parent = nullptr);
    void Refill() override;
};

class CHDView : public CDriveListBase {
    Q_OBJECT
public:
    explicit CHDView(QWidget* parent = nullptr);
    void Refill() override;

signals:
    void popupRequested(int popupIndex, const QPoint& globalPos);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};

// "%.1f Gb" above 10^9 bytes, "%.1f Mb" above 10^6, "%.1f Kb" above 10^3, else "%d 字节".
[[nodiscard]] QString VolumeSizeText(std::uint64_t bytes);
// A disk's capacity in decimal megabytes M: "%.1f Gb" of M/1000 when M ≥ 1024, else "%.1f Mb".
[[nodiscard]] QString DiskSizeText(std::uint64_t bytes);
