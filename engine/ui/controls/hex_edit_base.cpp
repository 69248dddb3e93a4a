/*
 * Implements the hex viewer on a scroll area whose vertical bar counts rows and whose horizontal
 * bar counts pixels. Font changes pass through updateMetrics into updateLayout, which fixes the
 * row width and both scroll ranges. The geometry helpers, the painter and the hit test all read
 * those cached cell sizes and the row width, so these must be current before any of them runs.
 * Most caret and selection changes from keys, mouse and paste go through placeCaret or selectTo,
 * which share the caret, its digit, the optional anchor and the inclusive selection pair. The free
 * functions in hexedit keep the arithmetic and the clipboard format apart from painting.
 */
#include "engine/ui/controls/hex_edit_base.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>

namespace hexedit {

// Worked case without the character column: 47 cells give 47 / 3 = 15 with remainder 2, which
// equals perByte − 1, so a 16th byte fits because the last pair needs no trailing blank; 46 cells
// give only 15.
int FitBytesPerRow(int availableChars, bool showCharacters) {
    const int perByte = showCharacters ? 4 : 3;
    // A zero or negative width, as when the viewport is narrower than the address column, still
    // yields one byte per row, so the row arithmetic elsewhere never divides by zero.
    if (availableChars <= 0) {
        return 1;
    }
    int bytes = availableChars / perByte;
    if (availableChars % perByte >= perByte - 1) {
        ++bytes;
    }
    return std::max(bytes, 1);
}

QString SelectionText(std::span<const std::uint8_t> data, std::size_t first, std::size_t last,
                      int bytesPerRow) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    QString text;
    // Empty data, a reversed range or a row width below one give an empty string.
    if (data.empty() || first > last || bytesPerRow < 1) {
        return text;
    }
    // Only last is clamped to the data; a last past the end is cut back to the final byte.
    last = std::min(last, data.size() - 1);
    const std::size_t row = static_cast<std::size_t>(bytesPerRow);
    // Worked case at 16 a row: first 5, last 30 spans more than a row, so the text opens with 15
    // blanks and byte 15's pair ends in a newline; first 5, last 20 gets no indent.
    if (last - first > row) {
        text.fill(u' ', static_cast<qsizetype>(first % row * 3));
    }
    text.reserve(text.size() + static_cast<qsizetype>((last - first + 1) * 3));
    for (std::size_t i = first; i <= last; ++i) {
        text += QLatin1Char(kDigits[data[i] >> 4]);
        text += QLatin1Char(kDigits[data[i] & 15]);
        // A newline follows the last pair and every pair that closes a row; a blank follows every
        // other pair.
        text += (i == last || (i + 1) % row == 0) ? u'\n' : u' ';
    }
    return text;
}

QByteArray PackBinaryData(std::span<const std::uint8_t> bytes) {
    QByteArray payload;
    // The length is cut to 32 bits and written low byte first, so three bytes pack as 03 00 00 00
    // followed by those bytes.
    const auto length = static_cast<std::uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i) {
        payload += static_cast<char>((length >> (8 * i)) & 0xFF);
    }
    payload.append(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    return payload;
}

std::optional<QByteArray> UnpackBinaryData(const QByteArray& payload) {
    if (payload.size() < 4) {
        return std::nullopt;
    }
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        // Casting each char through uint8_t keeps a byte of 0x80 or more from sign-extending into
        // the higher bits of the length.
        length |= std::uint32_t{static_cast<std::uint8_t>(payload[i])} << (8 * i);
    }
    // A length larger than the bytes that follow is refused; a smaller one is accepted, and mid
    // drops any bytes past it.
    if (length > static_cast<std::uint64_t>(payload.size() - 4)) {
        return std::nullopt;
    }
    return payload.mid(4, static_cast<qsizetype>(length));
}

// Results run from 7 (pointer on the edge) down to 1 and never reach 0, so the modulo in
// autoScrollStep is defined; a distance of 12 gives k = 13 / 5 = 2 and one step per 5 ticks, while
// 29 or more pixels gives k = 6 and a row on every tick.
int AutoScrollTicksPerStep(int distance) {
    int k = (std::max(distance, 0) + 1) / 5;
    if (k > 5) {
        k = 6;
    }
    return 7 - k;
}

}  // namespace hexedit

namespace {

// The auto-scroll timer period; AutoScrollTicksPerStep counts in these ticks.
constexpr int kAutoScrollMilliseconds = 5;

// A byte view of a QByteArray without copying; it stays valid only while that array is not changed
// or reallocated, so it is used within one method.
std::span<const std::uint8_t> bytesOf(const QByteArray& data) {
    return {reinterpret_cast<const std::uint8_t*>(data.constData()), static_cast<std::size_t>(data.size())};
}

QFont systemFixedFont() {
    return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

}  // namespace

CHexEditBase::CHexEditBase(QWidget* parent) : QAbstractScrollArea(parent) {
    // Strong focus lets both clicks and Tab give this widget the keyboard for the caret and hex
    // typing.
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    if (!SetFixedFont(systemFixedFont())) {
        // Some platforms name a fixed font they cannot match: ask for any monospaced one.
        QFont fallback(QStringLiteral("monospace"));
        fallback.setStyleHint(QFont::TypeWriter);
        fallback.setFixedPitch(true);
        setFont(fallback);
    }
    // Called directly so the cell size, line height and glyph table match whichever font was set
    // above before the first layout.
    updateMetrics();

    m_copyAction = new QAction(QStringLiteral("Copy"), this);
    m_copyAction->setData(hexedit::kCopyCommand);
    m_copyAction->setShortcut(QKeySequence::Copy);
    // Widget shortcuts fire only while this control has focus; adding the actions to the widget
    // below is what makes them live.
    m_copyAction->setShortcutContext(Qt::WidgetShortcut);
    connect(m_copyAction, &QAction::triggered, this, &CHexEditBase::Copy);
    m_pasteAction = new QAction(QStringLiteral("Paste"), this);
    m_pasteAction->setData(hexedit::kPasteCommand);
    m_pasteAction->setShortcut(QKeySequence::Paste);
    m_pasteAction->setShortcutContext(Qt::WidgetShortcut);
    connect(m_pasteAction, &QAction::triggered, this, &CHexEditBase::Paste);
    m_selectAllAction = new QAction(QStringLiteral("Select All"), this);
    m_selectAllAction->setData(hexedit::kSelectAllCommand);
    m_selectAllAction->setShortcut(QKeySequence::SelectAll);
    m_selectAllAction->setShortcutContext(Qt::WidgetShortcut);
    connect(m_selectAllAction, &QAction::triggered, this, &CHexEditBase::SelectAll);
    addActions({m_copyAction, m_pasteAction, m_selectAllAction});

    // The painter reads both scroll values directly, so every change of them, by the user or by
    // code, must repaint.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
    // Sets the row width and the scroll ranges for the still empty data.
    updateLayout();
}

CHexEditBase::~CHexEditBase() = default;

void CHexEditBase::SetData(std::span<const std::uint8_t> bytes, std::uint64_t baseAddress) {
    // Copies the span into a QByteArray and defers to the other overload.
    SetData(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())),
            baseAddress);
}

void CHexEditBase::SetData(const QByteArray& bytes, std::uint64_t baseAddress) {
    // The widget keeps its own copy; typing and pastes change only this copy and report it through
    // dataChanged.
    m_data = bytes;
    m_baseAddress = baseAddress;
    m_selection.reset();
    m_anchor.reset();
    m_caret = 0;
    m_caretLow = false;
    // Back to the first row before updateLayout recomputes the range for the new row count;
    // selectionChanged is emitted even when nothing was selected.
    verticalScrollBar()->setValue(0);
    updateLayout();
    emit selectionChanged();
}

void CHexEditBase::SetReadOnly(bool readOnly) {
    m_readOnly = readOnly;
    viewport()->update();
}

void CHexEditBase::SetShowAddress(bool show) {
    m_showAddress = show;
    updateLayout();
}

void CHexEditBase::SetShowCharacters(bool show) {
    m_showCharacters = show;
    updateLayout();
}

void CHexEditBase::SetAddressDigits(int digits) {
    // Keeps the address column between one and 16 hex digits, 16 being the width of a 64-bit
    // value.
    m_addressDigits = std::clamp(digits, 1, 16);
    updateLayout();
}

void CHexEditBase::SetBytesPerRow(int bytes) {
    // Kept apart from m_bytesPerRow so that turning auto-fit off restores this width.
    m_fixedBytesPerRow = std::max(bytes, 1);
    updateLayout();
}

void CHexEditBase::SetAutoFit(bool autoFit) {
    m_autoFit = autoFit;
    updateLayout();
}

bool CHexEditBase::SetFixedFont(const QFont& font) {
    // QFontInfo describes the font actually matched, so the check is on the resolved font; when
    // refused, the current font stays.
    if (!QFontInfo(font).fixedPitch()) {
        return false;
    }
    setFont(font);
    return true;
}

void CHexEditBase::SetColors(const Colors& colors) {
    m_colors = colors;
    viewport()->update();
}

void CHexEditBase::changeEvent(QEvent* event) {
    // setFont, including the one in SetFixedFont, arrives here, so cell size, line height and
    // glyphs follow every font change.
    if (event->type() == QEvent::FontChange) {
        updateMetrics();
    }
    QAbstractScrollArea::changeEvent(event);
}

// A cell is the width of "0"; a row is the font's height.
void CHexEditBase::updateMetrics() {
    const QFontMetrics metrics(font());
    // Clamped to 1 so the divisions by cell width and line height in the layout and the hit test
    // cannot divide by zero.
    m_charWidth = std::max(1, metrics.horizontalAdvance(QLatin1Char('0')));
    m_lineHeight = std::max(1, metrics.height());
    // The baseline offset inside a row: text drawn at y + ascent sits in the row starting at y.
    m_ascent = metrics.ascent();
    // Glyphs of printable ASCII, looked up once per font for the painter's glyph runs.
    m_rawFont = QRawFont::fromFont(font());
    // Cleared first so a font whose glyph lookup fails leaves no indexes from the previous font.
    m_glyphs.fill(0);
    if (m_rawFont.isValid()) {
        QString ascii;
        for (char c = 0x20; c < 0x7F; ++c) {
            ascii += QLatin1Char(c);
        }
        const QList<quint32> indexes = m_rawFont.glyphIndexesForString(ascii);
        // A lookup of the wrong length cannot be lined up with the characters, so the raw font is
        // dropped and paintEvent draws each character as text instead.
        if (indexes.size() != ascii.size()) {
            m_rawFont = QRawFont();
        } else {
            // The table is indexed by character code; only 0x20 to 0x7E are filled, and paint only
            // asks for those: hex digits, printable bytes and '.'.
            std::copy(indexes.begin(), indexes.end(), m_glyphs.begin() + 0x20);
        }
    }
    updateLayout();
}

int CHexEditBase::hexLeft() const {
    // Worked case with 8-pixel cells and 8 address digits: 5 + 64 + 5 = 74; the extra 5 pixels are
    // the gap between addresses and hex.
    return hexedit::kMargin + (m_showAddress ? m_addressDigits * m_charWidth + 5 : 0);
}

int CHexEditBase::charLeft() const {
    // Each byte takes 3 cells, and the third cell of the last byte is the blank before the
    // characters; with 16 bytes and hexLeft 74 this is 74 + 384 = 458.
    return hexLeft() + m_bytesPerRow * 3 * m_charWidth;
}

int CHexEditBase::rowCount() const {
    // Rounds up so a partial last row counts: 33 bytes at 16 a row are 3 rows; empty data gives 0.
    return static_cast<int>((m_data.size() + m_bytesPerRow - 1) / m_bytesPerRow);
}

QRect CHexEditBase::dataArea() const {
    return viewport()->rect().adjusted(hexedit::kMargin, hexedit::kMargin, -hexedit::kMargin,
                                       -hexedit::kMargin);
}

int CHexEditBase::visibleRows() const {
    // Whole rows only and at least one, so paging and the scroll range work in rows that are fully
    // visible.
    return std::max(1, dataArea().height() / m_lineHeight);
}

int CHexEditBase::firstVisibleRow() const {
    // The vertical scroll bar's value is a row number, not a pixel offset.
    return verticalScrollBar()->value();
}

int CHexEditBase::lastRowY() const {
    // Worked case: a top margin of 5, 16-pixel rows and 10 rows in view give 5 + 160 − 1 = 164.
    return dataArea().top() + visibleRows() * m_lineHeight - 1;
}

void CHexEditBase::updateLayout() {
    if (m_autoFit) {
        // Cells from the hex column's left edge to the right margin.
        const int available = (viewport()->width() - hexLeft() - hexedit::kMargin) / m_charWidth;
        m_bytesPerRow = hexedit::FitBytesPerRow(available, m_showCharacters);
    } else {
        m_bytesPerRow = m_fixedBytesPerRow;
    }
    // The range ends when the last row reaches the bottom, so 100 rows with 30 in view scroll from
    // 0 to 70; fewer rows than fit give a range of 0.
    verticalScrollBar()->setRange(0, std::max(0, rowCount() - visibleRows()));
    verticalScrollBar()->setPageStep(visibleRows());
    // The hex columns end one cell short of charLeft, at the last blank; the character column adds
    // that separator cell back plus one cell per byte, then the right margin.
    const int contentWidth = charLeft() - m_charWidth +
                             (m_showCharacters ? (m_bytesPerRow + 1) * m_charWidth : 0) + hexedit::kMargin;
    horizontalScrollBar()->setRange(0, std::max(0, contentWidth - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    viewport()->update();
}

void CHexEditBase::resizeEvent(QResizeEvent* event) {
    // The base updates the viewport geometry first; auto-fit and both scroll ranges depend on its
    // new size.
    QAbstractScrollArea::resizeEvent(event);
    updateLayout();
}

QPoint CHexEditBase::bytePosition(std::size_t offset) const {
    // The row is relative to the first visible one, so a byte above the view gets a negative y and
    // one below gets a y past the viewport; the caret drawing checks both.
    const auto row = static_cast<int>(offset / m_bytesPerRow) - firstVisibleRow();
    const auto column = static_cast<int>(offset % m_bytesPerRow);
    return {hexLeft() + column * 3 * m_charWidth - horizontalScrollBar()->value(),
            hexedit::kMargin + row * m_lineHeight};
}

QColor CHexEditBase::color(const QColor& chosen, QPalette::ColorRole role) const {
    // An invalid colour in Colors means the palette's role, so those parts follow the system
    // theme.
    return chosen.isValid() ? chosen : palette().color(role);
}

void CHexEditBase::paintEvent(QPaintEvent*) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    QPainter painter(viewport());
    painter.setFont(font());
    const QRect area = viewport()->rect();
    painter.fillRect(area, color(m_colors.hexBack, QPalette::Base));
    const int shift = horizontalScrollBar()->value();
    // The right edge of the address column, 5 pixels before the hex; its background fills from the
    // left edge to just past it.
    const int addressRight = hexLeft() - 5 - shift;
    if (m_showAddress) {
        painter.fillRect(QRect(0, 0, addressRight + 2, area.height()),
                         color(m_colors.addressBack, QPalette::Button));
    }
    if (m_showCharacters) {
        painter.fillRect(QRect(charLeft() - shift, 0, area.width(), area.height()),
                         color(m_colors.charBack, QPalette::Base));
        // The one blank cell between the columns gets a rule down its middle, so they read apart.
        const int rule = charLeft() - shift - m_charWidth / 2;
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawLine(rule, 0, rule, area.height());
    }
    const QColor hexText = color(m_colors.hexText, QPalette::Text);
    const QColor selectionText = color(m_colors.selectionText, QPalette::HighlightedText);
    const QColor selectionBack = color(m_colors.selectionBack, QPalette::Highlight);
    const auto bytes = bytesOf(m_data);

    // Only the rows in view: their count depends on the window, never on the data size. Every digit and
    // character is placed at its own cell (a font whose advance is not a whole pixel cannot drift), and
    // all cells of one colour go out as one glyph run.
    const int first = firstVisibleRow();
    // One row more than fits is drawn so the partly visible row at the bottom is filled in; the
    // min with rowCount keeps it within the data.
    const int last = std::min(rowCount(), first + visibleRows() + 1);
    const QColor charText = color(m_colors.charText, QPalette::Text);
    // Four glyph runs, one per text colour: plain hex, selected hex, plain characters and selected
    // characters.
    enum { kHex, kHexSelected, kChar, kCharSelected, kRunCount };
    QList<quint32> glyphs[kRunCount];
    QList<QPointF> positions[kRunCount];
    // With a usable raw font the glyph and its absolute viewport position are queued; otherwise
    // the character is drawn at once in its run's colour, at the same cell.
    const auto put = [&](int run, char c, int x, int baseline) {
        if (m_rawFont.isValid()) {
            glyphs[run].append(m_glyphs[static_cast<unsigned char>(c)]);
            positions[run].append(QPointF(x, baseline));
            return;
        }
        const QColor pens[kRunCount] = {hexText, selectionText, charText, selectionText};
        painter.setPen(pens[run]);
        painter.drawText(x, baseline, QString(QLatin1Char(c)));
    };
    for (int row = first; row < last; ++row) {
        const int y = hexedit::kMargin + (row - first) * m_lineHeight;
        const int baseline = y + m_ascent;
        // begin and end bound this row's bytes; end falls short only on the last row.
        const std::size_t begin = std::size_t(row) * m_bytesPerRow;
        const std::size_t end = std::min(bytes.size(), begin + m_bytesPerRow);
        if (m_showAddress) {
            painter.setPen(m_colors.addressText);
            painter.drawText(hexedit::kMargin - shift, baseline,
                             QStringLiteral("%1")
                                 .arg(m_baseAddress + begin, m_addressDigits, 16, QLatin1Char('0'))
                                 .toUpper());
        }
        // The row meets the selection when the selection starts before the row's end and ends at
        // or after its beginning.
        if (m_selection && m_selection->first < end && m_selection->second >= begin) {
            const int from = int(std::max(m_selection->first, begin) - begin);
            // Worked case at 16 a row: the row of bytes 32 to 47 with selection 35 to 40 gives
            // from 3 and count 6, so the hex highlight starts at cell 9 and is 6 × 3 − 1 = 17
            // cells wide, stopping before the blank after the last pair.
            const int count = int(std::min(m_selection->second + 1, end) - begin) - from;
            painter.fillRect(QRect(hexLeft() - shift + from * 3 * m_charWidth, y,
                                   (count * 3 - 1) * m_charWidth, m_lineHeight),
                             selectionBack);
            if (m_showCharacters) {
                painter.fillRect(
                    QRect(charLeft() - shift + from * m_charWidth, y, count * m_charWidth, m_lineHeight),
                    selectionBack);
            }
        }
        for (std::size_t i = begin; i < end; ++i) {
            const int column = int(i - begin);
            const bool selected = m_selection && i >= m_selection->first && i <= m_selection->second;
            const int x = hexLeft() - shift + column * 3 * m_charWidth;
            put(selected ? kHexSelected : kHex, kDigits[bytes[i] >> 4], x, baseline);
            put(selected ? kHexSelected : kHex, kDigits[bytes[i] & 15], x + m_charWidth, baseline);
            if (m_showCharacters) {
                // Bytes outside printable ASCII show as '.', so every character cell has a glyph
                // in the table.
                const char c = bytes[i] >= 0x20 && bytes[i] < 0x7F ? char(bytes[i]) : '.';
                put(selected ? kCharSelected : kChar, c, charLeft() - shift + column * m_charWidth, baseline);
            }
        }
    }
    // Drawn after all backgrounds so no fill covers text; the positions are already in viewport
    // coordinates, hence the zero origin.
    if (m_rawFont.isValid()) {
        const QColor pens[kRunCount] = {hexText, selectionText, charText, selectionText};
        for (int run = 0; run < kRunCount; ++run) {
            if (glyphs[run].isEmpty()) {
                continue;
            }
            QGlyphRun glyphRun;
            glyphRun.setRawFont(m_rawFont);
            glyphRun.setGlyphIndexes(glyphs[run]);
            glyphRun.setPositions(positions[run]);
            painter.setPen(pens[run]);
            painter.drawGlyphRun(QPointF(0, 0), glyphRun);
        }
    }
    // The caret: a bar under the digit it stands on.
    if (hasFocus() && !m_data.isEmpty()) {
        // The low digit sits one cell right of the high one.
        const QPoint at = bytePosition(m_caret) + QPoint(m_caretLow ? m_charWidth : 0, 0);
        // Skipped when the caret's row is scrolled out of view.
        if (at.y() >= 0 && at.y() < area.height()) {
            painter.fillRect(QRect(at.x(), at.y() + m_lineHeight - 2, m_charWidth, 2), hexText);
            painter.setPen(hexText);
            painter.drawRect(QRect(at.x(), at.y(), m_charWidth - 1, m_lineHeight - 1));
        }
    }
}

CHexEditBase::Hit CHexEditBase::hitTest(QPoint point) const {
    Hit hit;
    if (m_data.isEmpty()) {
        return hit;
    }
    const std::size_t lastByte = std::size_t(m_data.size()) - 1;
    // Integer division rounds towards zero, so a point inside the top margin would count as the
    // first visible row; subtracting one makes it the row above: with margin 5, 16-pixel rows and
    // y = 2, (2 − 5) / 16 = 0, minus 1.
    const int row = firstVisibleRow() + (point.y() - hexedit::kMargin) / m_lineHeight -
                    (point.y() < hexedit::kMargin ? 1 : 0);
    // Above the first row of the data the default hit, byte 0 with its high digit, is returned.
    if (row < 0) {
        return hit;
    }
    // x in content coordinates, undoing the horizontal scroll; a point over the addresses keeps
    // column 0 and the high digit.
    const int x = point.x() + horizontalScrollBar()->value();
    int column = 0;
    bool low = false;
    // A click in the character column picks that byte with its high digit.
    if (m_showCharacters && x >= charLeft()) {
        column = (x - charLeft()) / m_charWidth;
    } else if (x >= hexLeft()) {
        // Of a byte's 3 cells, cell 0 is the high digit and both the low digit and the blank after
        // it count as low: cell 7 is byte 2, low.
        const int cell = (x - hexLeft()) / m_charWidth;
        column = cell / 3;
        low = cell % 3 != 0;
    }
    // Points past the row's last byte land on it with the low digit, as at the end of a line.
    if (column >= m_bytesPerRow) {
        column = m_bytesPerRow - 1;
        low = true;
    }
    hit.offset = std::size_t(row) * m_bytesPerRow + column;
    hit.low = low;
    // Below the end of the data the hit is the last byte's low digit.
    if (hit.offset > lastByte) {
        hit.offset = lastByte;
        hit.low = true;
    }
    return hit;
}

void CHexEditBase::SetCaret(std::size_t offset, bool lowDigit) {
    // A public caret move never extends, so it clears any selection.
    placeCaret(offset, lowDigit, false);
}

void CHexEditBase::placeCaret(std::size_t offset, bool low, bool extend) {
    if (m_data.isEmpty()) {
        return;
    }
    // The first extending move anchors at the caret's old byte: Shift+Down from byte 4 at 16 a row
    // selects 4 to 20.
    if (extend && !m_anchor) {
        m_anchor = m_caret;
    }
    m_caret = std::min(offset, std::size_t(m_data.size()) - 1);
    m_caretLow = low;
    if (extend) {
        selectTo(m_caret);
    } else if (m_selection || m_anchor) {
        m_selection.reset();
        m_anchor.reset();
        emit selectionChanged();
    }
    ensureCaretVisible();
    viewport()->update();
}

void CHexEditBase::selectTo(std::size_t offset) {
    // Without an anchor the selection is the single byte at offset; the pair is always stored in
    // order, so selecting backwards works.
    const std::size_t anchor = m_anchor.value_or(offset);
    m_selection = std::pair{std::min(anchor, offset), std::max(anchor, offset)};
    emit selectionChanged();
    viewport()->update();
}

void CHexEditBase::SetSelection(std::size_t first, std::size_t last) {
    if (m_data.isEmpty()) {
        return;
    }
    const std::size_t lastByte = std::size_t(m_data.size()) - 1;
    // Both ends are clamped to the data; first becomes the anchor without moving the caret, so a
    // later Shift move extends from first.
    m_anchor = std::min(first, lastByte);
    selectTo(std::min(last, lastByte));
}

void CHexEditBase::ClearSelection() {
    m_selection.reset();
    m_anchor.reset();
    emit selectionChanged();
    viewport()->update();
}

void CHexEditBase::SelectAll() {
    if (!m_data.isEmpty()) {
        SetSelection(0, std::size_t(m_data.size()) - 1);
    }
}

void CHexEditBase::ensureCaretVisible() {
    // Scrolls as little as possible: a caret above the view becomes the top row, one below it
    // becomes the bottom row.
    const int row = static_cast<int>(m_caret / m_bytesPerRow);
    QScrollBar* bar = verticalScrollBar();
    if (row < bar->value()) {
        bar->setValue(row);
    } else if (row >= bar->value() + visibleRows()) {
        bar->setValue(row - visibleRows() + 1);
    }
}

// Moves by half-digits (Left, Right) or by rows keeping the digit (Up, Down, pages); clamped to the
// first and last byte.
void CHexEditBase::moveCaret(std::int64_t amount, bool byRow, bool extend) {
    if (m_data.isEmpty()) {
        return;
    }
    const std::int64_t lastByte = m_data.size() - 1;
    if (byRow) {
        // Row moves keep the digit and clamp at the ends, so Up from byte 5 at 16 a row lands on
        // byte 0.
        const std::int64_t target =
            std::clamp<std::int64_t>(std::int64_t(m_caret) + amount * m_bytesPerRow, 0, lastByte);
        placeCaret(std::size_t(target), m_caretLow, extend);
        return;
    }
    // Counted in half-digits: byte 3's low digit is 7, and Right gives 8, byte 4's high digit; the
    // clamp stops at 0 and at the last byte's low digit.
    const std::int64_t half = std::clamp<std::int64_t>(
        std::int64_t(m_caret) * 2 + (m_caretLow ? 1 : 0) + amount, 0, lastByte * 2 + 1);
    placeCaret(std::size_t(half / 2), half % 2 != 0, extend);
}

void CHexEditBase::keyPressEvent(QKeyEvent* event) {
    const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    // A page is one row less than fits, so the row at the edge stays in view after paging.
    const int page = std::max(1, visibleRows() - 1);
    switch (event->key()) {
        case Qt::Key_Left:
            moveCaret(-1, false, shift);
            return;
        case Qt::Key_Right:
            moveCaret(1, false, shift);
            return;
        case Qt::Key_Up:
            moveCaret(-1, true, shift);
            return;
        case Qt::Key_Down:
            moveCaret(1, true, shift);
            return;
        case Qt::Key_PageUp:
            moveCaret(-page, true, shift);
            return;
        case Qt::Key_PageDown:
            moveCaret(page, true, shift);
            return;
        case Qt::Key_Home:
            placeCaret(0, false, shift);
            return;
        case Qt::Key_End:
            // End goes to the last byte's low digit; with empty data placeCaret ignores the call.
            placeCaret(std::size_t(std::max<qsizetype>(m_data.size() - 1, 0)), true, shift);
            return;
        default:
            break;
    }
    if (event->matches(QKeySequence::Copy)) {
        Copy();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        Paste();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
        return;
    }
    const QString text = event->text();
    // Ctrl and Alt combinations are left to shortcuts and menus rather than typed as digits.
    if (text.size() == 1 && (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) == 0) {
        const int value = QStringView(text).toInt(nullptr, 16);
        const QChar c = text[0];
        const bool hexDigit = c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f');
        // QChar::isDigit also accepts digits of other scripts; the ASCII test keeps to 0–9 and
        // a–f, whose base-16 value toInt has already given.
        if (hexDigit && c.unicode() < 128) {
            typeDigit(value);
            return;
        }
    }
    // Tab and Shift+Tab move the focus (QWidget's default); everything else is ignored.
    QAbstractScrollArea::keyPressEvent(event);
}

void CHexEditBase::typeDigit(int value) {
    if (m_readOnly || m_data.isEmpty()) {
        return;
    }
    // Non-const indexing detaches the QByteArray if it shares its data, so only this copy is
    // written.
    auto& byte = reinterpret_cast<std::uint8_t&>(m_data[qsizetype(m_caret)]);
    // Replaces one nibble: byte 0x3C with the caret on the high digit and 'A' typed becomes 0xAC,
    // and the caret moves to the low digit; a second digit completes the byte and moves on to the
    // next byte's high digit.
    byte = m_caretLow ? std::uint8_t((byte & 0xF0) | value) : std::uint8_t((byte & 0x0F) | (value << 4));
    emit dataChanged();
    // A plain move, so typing also clears any selection; on the last byte's low digit the move is
    // clamped and further digits keep overwriting that digit.
    moveCaret(1, false, false);
    viewport()->update();
}

void CHexEditBase::Copy() {
    if (!m_selection || m_data.isEmpty()) {
        return;
    }
    const auto bytes = bytesOf(m_data);
    const auto [first, last] = *m_selection;
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(hexedit::kBinaryDataMime),
                  hexedit::PackBinaryData(bytes.subspan(first, last - first + 1)));
    // The text uses the current row width, so the same bytes copied at another window width break
    // into different lines.
    mime->setText(hexedit::SelectionText(bytes, first, last, m_bytesPerRow));
    // The clipboard takes ownership of the QMimeData.
    QApplication::clipboard()->setMimeData(mime);
}

bool CHexEditBase::CanPaste() const {
    if (m_readOnly || m_data.isEmpty()) {
        return false;
    }
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    // Only the binary format counts; plain hex text on the clipboard does not enable Paste.
    return mime != nullptr && mime->hasFormat(QString::fromLatin1(hexedit::kBinaryDataMime));
}

void CHexEditBase::Paste() {
    if (!CanPaste()) {
        return;
    }
    const std::optional<QByteArray> bytes = hexedit::UnpackBinaryData(
        QApplication::clipboard()->mimeData()->data(QString::fromLatin1(hexedit::kBinaryDataMime)));
    if (!bytes || bytes->isEmpty()) {
        return;
    }
    // Pasting starts at the selection's first byte, otherwise at the caret's byte whichever digit
    // it is on.
    const std::size_t start = m_selection ? m_selection->first : m_caret;
    // The data never grows: what does not fit is dropped.
    const std::size_t count = std::min(std::size_t(bytes->size()), std::size_t(m_data.size()) - start);
    // Worked case: 10 bytes of data, caret at 7 and 5 bytes pasted give count 3, so bytes 7 to 9
    // are overwritten and 2 bytes dropped; data() detaches if the array is shared.
    std::copy_n(bytes->constData(), count, m_data.data() + start);
    m_anchor = start;
    // The pasted range becomes the selection and the caret goes just after it; in the case above
    // the paste reached the end, so the caret stays on byte 9 with the low digit.
    m_caret = std::min(start + count, std::size_t(m_data.size()) - 1);
    m_caretLow = start + count >= std::size_t(m_data.size());
    selectTo(start + count - 1);
    ensureCaretVisible();
    // Emitted once for the whole paste, after selectTo's selectionChanged.
    emit dataChanged();
}

QMenu* CHexEditBase::CreateContextMenu(QWidget* parent) {
    // The caller owns the menu through parent; enabled states are taken now and do not follow
    // later clipboard or selection changes.
    auto* menu = new QMenu(parent);
    QAction* copy = menu->addAction(QStringLiteral("Copy"), this, &CHexEditBase::Copy);
    copy->setData(hexedit::kCopyCommand);
    copy->setEnabled(CanCopy());
    QAction* paste = menu->addAction(QStringLiteral("Paste"), this, &CHexEditBase::Paste);
    paste->setData(hexedit::kPasteCommand);
    paste->setEnabled(CanPaste());
    return menu;
}

void CHexEditBase::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = CreateContextMenu(this);
    // popup returns at once, so the menu deletes itself when closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void CHexEditBase::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // Focus comes first so the caret placed next is drawn.
    setFocus(Qt::MouseFocusReason);
    const Hit hit = hitTest(event->position().toPoint());
    // A press clears any selection; the anchor is then set at the pressed byte so a drag selects
    // from there.
    placeCaret(hit.offset, hit.low, false);
    m_anchor = m_caret;
    // m_buttonDown gates mouse moves and the auto-scroll; m_dragging records that the pointer has
    // left the drag square.
    m_buttonDown = true;
    m_dragging = false;
    m_pressPoint = event->position().toPoint();
    m_lastMouse = m_pressPoint;
}

void CHexEditBase::mouseMoveEvent(QMouseEvent* event) {
    if (!m_buttonDown || m_data.isEmpty()) {
        return;
    }
    m_lastMouse = event->position().toPoint();
    // The selection starts once the pointer leaves the drag rectangle around the press point.
    const int slack = QApplication::startDragDistance();
    const QPoint moved = m_lastMouse - m_pressPoint;
    // Each axis is tested against startDragDistance; until the pointer leaves that square the
    // press stays a click.
    if (!m_dragging && std::abs(moved.x()) <= slack && std::abs(moved.y()) <= slack) {
        return;
    }
    m_dragging = true;
    const QRect area = dataArea();
    const bool outside = m_lastMouse.y() < area.top() || m_lastMouse.y() > area.bottom();
    // Beyond the edge the selection reaches the edge row; the timer brings further rows in.
    const Hit hit = hitTest({m_lastMouse.x(), std::clamp(m_lastMouse.y(), area.top(), lastRowY())});
    // Set directly rather than through placeCaret, so the view does not scroll here; scrolling is
    // left to the timer.
    m_caret = hit.offset;
    m_caretLow = hit.low;
    selectTo(hit.offset);
    // The timer starts once per excursion with the tick count reset; coming back inside stops it.
    if (outside && !m_scrollTimer.isActive()) {
        m_scrollTicks = 0;
        m_scrollTimer.start(kAutoScrollMilliseconds, this);
    } else if (!outside) {
        m_scrollTimer.stop();
    }
}

void CHexEditBase::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_buttonDown = false;
        m_dragging = false;
        m_scrollTimer.stop();
    }
}

void CHexEditBase::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_data.isEmpty()) {
        return;
    }
    const Hit hit = hitTest(event->position().toPoint());
    placeCaret(hit.offset, hit.low, false);
    // Selects the one byte under the pointer, anchored there.
    SetSelection(hit.offset, hit.offset);
}

void CHexEditBase::timerEvent(QTimerEvent* event) {
    // Only the auto-scroll timer is handled here; other timers go to the base.
    if (event->timerId() != m_scrollTimer.timerId()) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    autoScrollStep();
}

void CHexEditBase::autoScrollStep() {
    const QRect area = dataArea();
    const bool above = m_lastMouse.y() < area.top();
    const bool below = m_lastMouse.y() > area.bottom();
    // The timer stops itself once the button is up or the pointer has come back into the data
    // area.
    if (!m_buttonDown || (!above && !below)) {
        m_scrollTimer.stop();
        return;
    }
    const int distance = above ? area.top() - m_lastMouse.y() : m_lastMouse.y() - area.bottom();
    // Worked case: 12 pixels past the edge gives 5 ticks per step, one row every 25 ms.
    if (++m_scrollTicks % hexedit::AutoScrollTicksPerStep(distance) != 0) {
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    // The scroll bar clamps its value, so at the first or last row nothing scrolls while the
    // selection still follows the pointer's column.
    bar->setValue(bar->value() + (above ? -1 : 1));
    // Extend the selection to the byte under the pointer's column on the edge row now in view.
    const QPoint edge(m_lastMouse.x(), above ? area.top() : lastRowY());
    const Hit hit = hitTest(edge);
    m_caret = hit.offset;
    m_caretLow = hit.low;
    selectTo(hit.offset);
}

void CHexEditBase::wheelEvent(QWheelEvent* event) {
    // One row per notch of 120; turning away from the user (positive) goes towards the start.
    m_wheelRemainder += event->angleDelta().y();
    // Sub-notch deltas from fine-grained wheels accumulate: three events of 40 make one row.
    // Division rounds towards zero, so −50 gives no row and keeps −50.
    const int rows = m_wheelRemainder / 120;
    m_wheelRemainder -= rows * 120;
    verticalScrollBar()->setValue(verticalScrollBar()->value() - rows);
    // Accepted so the event is not passed on to the parent.
    event->accept();
}

void CHexEditBase::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // The caret is drawn only while focused, so gaining or losing focus repaints.
    viewport()->update();
}

void CHexEditBase::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}
