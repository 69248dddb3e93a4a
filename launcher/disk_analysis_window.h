#pragma once
// The disk-analysis tool: the master boot record and the first partition's boot record of physical
// disk 0 as field tables, and any single sector as a hex dump. It only reads the disk, and opens and
// closes it for every read. A line below the pages names the disk shown; when a read fails it gives
// the reason instead, and the tables and the dump stay empty rather than show zeros as data.

#include <cstdint>

#include "launcher/tool_window.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class QTableWidget;

// The StartLBA of partition entry A as the last MBR decode found it; kept for the launcher's whole
// run, across openings of the window.
[[nodiscard]] std::uint32_t FirstPartitionStart();

class DiskAnalysisWindow : public ToolWindow {
    Q_OBJECT
public:
    explicit DiskAnalysisWindow(QWidget* parent = nullptr);

    // Reads sector 0 and fills the MBR list; remembers entry A's start. False when the sector could not
    // be read: the list's values are emptied.
    bool ParseMbr();
    // Decodes the MBR again, then the boot record at entry A's start into the BBR list.
    void ParseBootRecord();

    [[nodiscard]] QTabWidget* tabs() const { return m_tabs; }
    [[nodiscard]] QTableWidget* mbrList() const { return m_mbrList; }
    [[nodiscard]] QTableWidget* bootRecordList() const { return m_bootRecordList; }
    [[nodiscard]] QLineEdit* sectorEdit() const { return m_sectorEdit; }
    [[nodiscard]] QPlainTextEdit* dump() const { return m_dump; }
    [[nodiscard]] QLabel* diskLine() const { return m_diskLine; }

private:
    void readSector();
    // Names the disk after a read, or says why the read failed; true when it succeeded.
    bool showOutcome(const QString& failure);

    QTabWidget* m_tabs = nullptr;
    QTableWidget* m_mbrList = nullptr;
    QTableWidget* m_bootRecordList = nullptr;
    QLineEdit* m_sectorEdit = nullptr;
    QPlainTextEdit* m_dump = nullptr;
    QLabel* m_diskLine = nullptr;
    QString m_diskName;
};
