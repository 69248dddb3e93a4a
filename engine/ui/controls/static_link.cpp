/*
 * Opens link targets through a replaceable function pointer and shows the outcome on a label.
 * CStaticLink::Open tries its target, then its text, then its fallback through OpenUrl. The first
 * success switches the label to the visited colour.
 */
#include "engine/ui/controls/static_link.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>

namespace {

bool openWithDesktop(const QString& target) {
    if (target.isEmpty()) {
        return false;
    }
    // fromUserInput also accepts a plain file path or a bare host name and turns it into a URL.
    QUrl url = QUrl::fromUserInput(target);
    return url.isValid() && QDesktopServices::openUrl(url);
}

UrlOpener g_opener = openWithDesktop;

}  // namespace

// Passing nullptr restores the desktop opener.
void SetUrlOpener(UrlOpener opener) { g_opener = opener != nullptr ? opener : openWithDesktop; }

bool OpenUrl(const QString& target) { return g_opener(target); }

CStaticLink::CStaticLink(const QString& text, QWidget* parent) : QLabel(text, parent) {
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    setCursor(Qt::PointingHandCursor);
    applyColour();
}

bool CStaticLink::Open() {
    for (const QString& candidate : {m_target, text(), m_fallback}) {
        // Empty candidates are skipped, and the visited state is set only after an open succeeds.
        if (!candidate.isEmpty() && OpenUrl(candidate)) {
            m_visited = true;
            applyColour();
            return true;
        }
    }
    QApplication::beep();
    return false;
}

void CStaticLink::mouseReleaseEvent(QMouseEvent* event) {
    // Only a release inside the label opens it, so pressing and then dragging off the label
    // cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Open();
    }
    QLabel::mouseReleaseEvent(event);
}

void CStaticLink::applyColour() {
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, QColor(m_visited ? kVisitedColour : kUnvisitedColour));
    setPalette(colours);
}
