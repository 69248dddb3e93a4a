#include "launcher/disk_analysis_window.h"

#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

#include "launcher/disk_records.h"
#include "launcher/tab_page.h"

namespace {

std::uint32_t g_firstPartitionStart = 0;

enum Column { kDescription, kHex, kDecimal, kExplanation, kEnglishName, kByteCount, kColumnCount };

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
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int page) {
        if (page == 1) {
            ParseBootRecord();
        }
    });
}

void DiskAnalysisWindow::ParseMbr() {
    const std::vector<std::uint8_t> sector = ReadDiskSector(0);
    writeValues(m_mbrList, DecodeMbrRows(sector));
    g_firstPartitionStart = FirstPartitionStartOf(sector);
}

void DiskAnalysisWindow::ParseBootRecord() {
    ParseMbr();
    writeValues(m_bootRecordList, DecodeBootRecordRows(ReadDiskSector(g_firstPartitionStart)));
}

void DiskAnalysisWindow::readSector() {
    // Text that is not a sector number reads sector 0.
    bool ok = false;
    const std::uint32_t sector = m_sectorEdit->text().trimmed().toUInt(&ok);
    m_dump->setPlainText(HexDumpBytes(ReadDiskSector(ok ? sector : 0)));
}
