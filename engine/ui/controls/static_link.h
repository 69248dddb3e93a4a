#pragma once
// A hyperlink label: its text underlined in blue until the target has been opened once, purple
// afterwards, the hand cursor over it. A click opens the target in the default browser; when no
// target is set or opening fails it tries its own text, then the fallback text; when all fail it beeps.

#include <QLabel>

class CStaticLink : public QLabel {
    Q_OBJECT
public:
    explicit CStaticLink(const QString& text, QWidget* parent = nullptr);

    void SetTarget(const QString& target) { m_target = target; }
    // The string-table text tried last (the control's own string).
    void SetFallback(const QString& fallback) { m_fallback = fallback; }
    [[nodiscard]] bool Visited() const { return m_visited; }
    // What a click does; true when a target opened.
    bool Open();

    static constexpr QRgb kUnvisitedColour = qRgb(0, 0, 255);
    static constexpr QRgb kVisitedColour = qRgb(128, 0, 128);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void applyColour();

    QString m_target;
    QString m_fallback;
    bool m_visited = false;
};

// Opens a web address or file in the system's handler; replaceable in tests.
using UrlOpener = bool (*)(const QString& target);
void SetUrlOpener(UrlOpener opener);
[[nodiscard]] bool OpenUrl(const QString& target);
