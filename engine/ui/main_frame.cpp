#include "engine/ui/main_frame.h"

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Zantro数据恢复工具"));
}

CMainFrame::~CMainFrame() = default;
