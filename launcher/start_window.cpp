/*
 * Builds the launcher's main window from fixed pixel rectangles, parenting each control to the
 * window or its group box. The news pane is created before four plain colour blocks, so those
 * blocks stack above it and frame it. Each picture button either hands off to the recovery program
 * or makes a fresh tool window on the stack and runs it modally through runTool, which ties the
 * tool's engineStarted signal to closing this window.
 */
#include "launcher/start_window.h"

#include <QDesktopServices>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "desktop/help_window.h"
#include "launcher/disk_analysis_window.h"
#include "launcher/engine_handoff.h"
#include "launcher/search_window.h"
#include "launcher/web_pages.h"

namespace {

// Texts are kept as the Windows controls take them; Qt breaks lines at "\n" alone.
QString withUnixBreaks(QString text) {
    // Changes only CRLF pairs, so "a\r\n\r\nb" becomes "a\n\nb": two lines with an empty one
    // between.
    return text.replace("\r\n", "\n");
}

// A plain filled rectangle; without autoFillBackground the palette's Window colour would not be
// painted and the block would show what lies beneath it.
QFrame* shapeBox(QWidget* parent, const QRect& rect, const char* colour) {
    auto* shape = new QFrame(parent);
    shape->setGeometry(rect);
    shape->setAutoFillBackground(true);
    QPalette palette = shape->palette();
    palette.setColor(QPalette::Window, QColor(colour));
    shape->setPalette(palette);
    return shape;
}

// Every picture button shares one row (y 227, 100 by 100, icon 96) and differs only in x; the
// caption is just a tooltip, because the visible captions are labels in the function group box.
QToolButton* pictureButton(QWidget* parent, const char* name, const QString& caption, const char* icon,
                           int x) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setGeometry(x, 227, 100, 100);
    button->setIcon(QIcon(icon));
    button->setIconSize(QSize(96, 96));
    button->setAutoRaise(true);
    button->setToolTip(caption);
    return button;
}

}  // namespace

StartWindow::StartWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle("Zantro数据恢复软件");
    // The size is fixed because every control below is placed at absolute coordinates.
    setFixedSize(591, 400);

    // The news pane lies under the frame strips, which hide its right and bottom edges.
    m_newsPane = new BrowserPane(this);
    m_newsPane->setObjectName("newsPane");
    m_newsPane->setGeometry(327, 13, 369, 187);
    // The pane runs from x 327 to 696, past the 591-pixel window edge, so a horizontal bar would
    // only scroll toward the hidden part.
    m_newsPane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made after the pane, these blocks stack above it and cover its edges.
    shapeBox(this, {576, 9, 54, 184}, "#ECECEC");
    shapeBox(this, {320, -5, 280, 24}, "#ECECEC");
    shapeBox(this, {320, 177, 296, 31}, "#ECECEC");
    shapeBox(this, {313, -16, 20, 224}, "#C0C0C0");

    auto* banner = new QLabel(this);
    banner->setGeometry(10, 6, 296, 106);
    banner->setPixmap(QPixmap(":/launcher/banner.png"));

    auto* featureBox = new QGroupBox(this);
    featureBox->setGeometry(10, 120, 302, 87);
    auto* features = new QLabel(
        withUnixBreaks(
            "硬盘数据恢复  误删除文件  误清空回收站\r\n\r\n误格式化硬盘   万能恢复   U盘数据恢复  "),
        featureBox);
    features->setGeometry(30, 27, 256, 40);

    auto* support = new QPushButton("支持", this);
    support->setObjectName("supportButton");
    support->setGeometry(527, 183, 47, 24);
    // Without a configured support address there is no page to open.
    support->setEnabled(!SupportPage().isEmpty());
    // SupportPage() is read again at click time, so it reflects the setting as it stands then.
    connect(support, &QPushButton::clicked, this, [] { QDesktopServices::openUrl(SupportPage()); });

    auto* mark = new QLabel("Velbrook", this);
    mark->setGeometry(257, 187, 47, 16);
    QFont small = mark->font();
    small.setPixelSize(10);
    mark->setFont(small);

    auto* functions = new QGroupBox("功能：", this);
    functions->setGeometry(8, 208, 568, 152);
    // Positions are inside the group box at (8, 208): y 120 lands at window y 328, just under the
    // buttons, which end at 227 + 100 = 327.
    const struct {
        const char* text;
        int x;
        int y;
    } kCaptions[] = {
        {"数据恢复", 48, 120}, {"磁盘分析", 188, 121}, {"文件查找", 328, 123}, {"使用帮助", 467, 123}};
    for (const auto& caption : kCaptions) {
        auto* label = new QLabel(caption.text, functions);
        label->setGeometry(caption.x, caption.y, 56, 24);
    }

    // The buttons belong to the window, not the group box, so their x values are window
    // coordinates that line up with the captions.
    auto* recover = pictureButton(this, "recoverButton", "数据恢复", ":/launcher/recover.png", 30);
    auto* analysis = pictureButton(this, "diskAnalysisButton", "磁盘分析", ":/launcher/disk.png", 169);
    auto* search = pictureButton(this, "searchButton", "文件查找", ":/launcher/search.png", 311);
    auto* help = pictureButton(this, "helpButton", "使用帮助", ":/launcher/help.png", 448);
    // The start window closes only when HandOffToEngine reports success; on failure it stays open.
    connect(recover, &QToolButton::clicked, this, &StartWindow::handOff);
    connect(analysis, &QToolButton::clicked, this, [this] {
        // The tool window lives on the stack and is destroyed as soon as exec returns, so each
        // click starts with fresh state.
        DiskAnalysisWindow window(this);
        runTool(window);
    });
    connect(search, &QToolButton::clicked, this, [this] {
        // Drives are listed again at each opening, so file systems mounted since the last opening
        // appear too.
        SearchWindow window(SearchWindow::localDrives(), QDir::homePath(), this);
        runTool(window);
    });
    connect(help, &QToolButton::clicked, this, [this] {
        HelpWindow window(this);
        // The help window is not a ToolWindow, so it runs without the engineStarted link.
        window.exec();
    });

    // The server fetch is asynchronous; when no server is set or the fetch fails, the pane falls
    // back to the local ad.html.
    m_newsPane->showPage("/update/Version.html", "ad.html");
}

void StartWindow::handOff() {
    if (HandOffToEngine(this)) {
        close();
    }
}

void StartWindow::runTool(ToolWindow& tool) {
    // The connection must exist before exec blocks; ToolWindow::handOff accepts the dialog and
    // then emits engineStarted, which closes this window as well.
    connect(&tool, &ToolWindow::engineStarted, this, &QWidget::close);
    tool.exec();
}
