/*
 * Builds the disk-analysis window: an MBR table, a boot record table and a sector dump on three
 * tab pages, all filled from the decodes and sector reads of disk_records. Every read goes through
 * ReadDiskSector, and its failure text reaches the line below the pages through showOutcome. A
 * failed read empties the affected value columns. ParseBootRecord always runs ParseMbr first, so
 * the partition start it reads comes from the sector just read. That start is kept in a file-level
 * variable that FirstPartitionStart exposes.
 */
#include "launcher/disk_analysis_window.h"

#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

#include "launcher/disk_records.h"
#include "launcher/tab_page.h"

namespace {

// Entry A's StartLBA from the last successful MBR decode. It is 0 until one succeeds, and it keeps
// its old value when a read of sector 0 fails.
std::uint32_t g_firstPartitionStart = 0;

// Column order matches the header labels and the widths array; kColumnCount sizes both arrays.
enum Column { kDescription, kHex, kDecimal, kExplanation, kEnglishName, kByteCount, kColumnCount };

// Every cell gets an item, and the value columns get an empty one, because clearValues and
// writeValues dereference item(row, column) without a check.
QTableWidget* reportList(const std::vector<RowLabels>& labels) {
    auto* list = new QTableWidget(static_cast<int>(labels.size()), kColumnCount);
    list->setHorizontalHeaderLabels({"说明", "十六进制值", "十进制值", "解释", "英文名称", "字节数"});
    const int widths[kColumnCount] = {200, 80, 80, 230, 150, 60};
    for (int column = 0; column < kColumnCount; ++column) {
        list->setColumnWidth(column, widths[column]);
    }
    list->verticalHeader()->hide();
    list->verticalHeader()->setDefaultSectionSize(20);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setShowGrid(true);
    for (int row = 0; row < static_cast<int>(labels.size()); ++row) {
        const RowLabels& label = labels[static_cast<std::size_t>(row)];
        const QString texts[kColumnCount] = {label.description, {}, {}, {}, label.englishName,
                                             label.byteCount};
        for (int column = 0; column < kColumnCount; ++column) {
            list->setItem(row, column, new QTableWidgetItem(texts[column]));
        }
    }
    return list;
}

// Empties the value columns: a disk that could not be read has no values to show.
void clearValues(QTableWidget* list) {
    for (int row = 0; row < list->rowCount(); ++row) {
        for (const int column : {kHex, kDecimal, kExplanation}) {
            list->item(row, column)->setText({});
        }
    }
}

// Only the rows named in rows are rewritten; the others keep their text. Each row index must be
// below rowCount, since item() would otherwise give null.
void writeValues(QTableWidget* list, const std::vector<RowValues>& rows) {
    for (const RowValues& values : rows) {
        list->item(values.row, kHex)->setText(values.hex);
        list->item(values.row, kDecimal)->setText(values.dec);
        list->item(values.row, kExplanation)->setText(values.explanation);
    }
}

}  // namespace

std::uint32_t FirstPartitionStart() {
    return g_firstPartitionStart;
}

DiskAnalysisWindow::DiskAnalysisWindow(QWidget* parent) : ToolWindow(parent) {
    setWindowTitle("Zantro磁盘分析");
    resize(898, 571);
    m_tabs = new QTabWidget(this);
    m_tabs->setGeometry(6, 6, 884, 536);

    auto* mbrPage = new TabPage;
    m_mbrList = mbrPage->place(reportList(MbrRowLabels()), {8, 28, 868, 460});
    auto* parseMbr = mbrPage->place(new QPushButton("解析MBR"), {812, 496, 64, 32});
    auto* recoverFromMbr = mbrPage->place(new QPushButton("数据恢复"), {706, 496, 64, 32});
    m_tabs->addTab(mbrPage, "MBR");

    auto* bootPage = new TabPage;
    m_bootRecordList = bootPage->place(reportList(BootRecordRowLabels()), {8, 28, 868, 460});
    auto* parseBoot = bootPage->place(new QPushButton("解析BBR"), {812, 496, 64, 32});
    auto* recoverFromBoot = bootPage->place(new QPushButton("数据恢复"), {706, 496, 64, 32});
    m_tabs->addTab(bootPage, "BBR");

    auto* sectorPage = new TabPage;
    auto* read = sectorPage->place(new QPushButton("读扇区"), {324, 28, 64, 32});
    auto* sectorBox = sectorPage->place(new QGroupBox("扇区号"), {324, 68, 68, 48});
    m_sectorEdit = new QLineEdit("0", sectorBox);
    m_sectorEdit->setGeometry(6, 18, 55, 20);
    m_dump = sectorPage->place(new QPlainTextEdit, {8, 28, 312, 460});
    m_dump->setReadOnly(true);
    m_dump->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_tabs->addTab(sectorPage, "读取扇区数");

    // Below the pages, in the room the layout leaves: which disk is shown, or why it cannot be.
    m_diskLine = new QLabel(this);
    m_diskLine->setObjectName("diskName");
    m_diskLine->setGeometry(8, 546, 882, 20);
    m_diskLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The disk is named at construction, so a missing or unopenable disk is reported before any
    // button is pressed.
    const AnalysedDisk disk = DescribeAnalysedDisk();
    m_diskName = disk.name;
    showOutcome(disk.failure);

    mbrPage->setObjectName("mbrPage");
    parseMbr->setObjectName("parseMbrButton");
    parseBoot->setObjectName("parseBootRecordButton");
    read->setObjectName("readSectorButton");
    recoverFromMbr->setObjectName("recoverButton");

    connect(parseMbr, &QPushButton::clicked, this, &DiskAnalysisWindow::ParseMbr);
    connect(parseBoot, &QPushButton::clicked, this, &DiskAnalysisWindow::ParseBootRecord);
    connect(read, &QPushButton::clicked, this, &DiskAnalysisWindow::readSector);
    connect(recoverFromMbr, &QPushButton::clicked, this, &DiskAnalysisWindow::handOff);
    connect(recoverFromBoot, &QPushButton::clicked, this, &DiskAnalysisWindow::handOff);
    // Page 1 is the BBR tab: showing it reads both the MBR and the boot record again.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int page) {
        if (page == 1) {
            ParseBootRecord();
        }
    });
}

bool DiskAnalysisWindow::showOutcome(const QString& failure) {
    if (failure.isEmpty()) {
        m_diskLine->setStyleSheet({});
        m_diskLine->setText("磁盘：" + m_diskName);
    } else {
        m_diskLine->setStyleSheet("color: #a40000;");
        m_diskLine->setText(failure);
    }
    return failure.isEmpty();
}

// Sector 0 is read fresh on every call. The start of entry A is updated only after a successful
// read, so the boot record is never looked for at a start taken from a failed read.
bool DiskAnalysisWindow::ParseMbr() {
    const DiskSector sector = ReadDiskSector(0);
    if (!showOutcome(sector.failure)) {
        clearValues(m_mbrList);
        return false;
    }
    writeValues(m_mbrList, DecodeMbrRows(sector.bytes));
    g_firstPartitionStart = FirstPartitionStartOf(sector.bytes);
    return true;
}

void DiskAnalysisWindow::ParseBootRecord() {
    // The MBR is decoded first so that the boot record is read at the current entry A start. If
    // that start lies past the disk's end, the second read fails and the BBR list is emptied.
    if (!ParseMbr()) {
        clearValues(m_bootRecordList);
        return;
    }
    const DiskSector sector = ReadDiskSector(g_firstPartitionStart);
    if (!showOutcome(sector.failure)) {
        clearValues(m_bootRecordList);
        return;
    }
    writeValues(m_bootRecordList, DecodeBootRecordRows(sector.bytes));
}

void DiskAnalysisWindow::readSector() {
    // Text that is not a sector number reads sector 0.
    bool ok = false;
    // toUInt fails on empty text, a sign or a value over 32 bits, so for example "-1" reads sector
    // 0.
    const std::uint32_t number = m_sectorEdit->text().trimmed().toUInt(&ok);
    const DiskSector sector = ReadDiskSector(ok ? number : 0);
    showOutcome(sector.failure);
    // A failed read has no bytes, so the dump becomes empty instead of keeping the previous
    // sector.
    m_dump->setPlainText(HexDumpBytes(sector.bytes));
}
