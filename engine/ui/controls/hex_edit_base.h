#pragma once
// CHexEditBase, the hex viewer control: an address column, the bytes as upper-case hex pairs and a
// character column, over an owned copy of the data. A half-byte caret stands on a byte's high or low
// digit; the mouse and Shift+keys select byte ranges; dragging past the top or bottom edge scrolls on
// a 5-ms timer, faster the farther the pointer is. Copy puts the selection on the clipboard twice: as
// "BinaryData" (a 4-byte little-endian length, then the bytes) and as text in the row layout. Paste
// (BinaryData only) and typing hex digits overwrite bytes in place unless the control is read-only;
// the data never grows. Only the visible rows are laid out and painted, so a 10 MB buffer scrolls as
// fast as a small one.
//
// The layout arithmetic, the clipboard formats and the auto-scroll rule are the free functions in
// namespace hexedit, testable without painting.

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QByteArray>
#include <QColor>
#include <QRawFont>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

class QAction;
class QMenu;

namespace hexedit {

// The clipboard format "BinaryData". Qt maps this MIME name to the registered clipboard format of
// that name on Windows; elsewhere it is an ordinary MIME type.
inline constexpr char kBinaryDataMime[] = "application/x-qt-windows-mime;value=\"BinaryData\"";

// Command ids shared with the menus of the program.
inline constexpr int kCopyCommand = 57634;
inline constexpr int kPasteCommand = 57637;
inline constexpr int kSelectAllCommand = 57642;

// Pixels of margin on every side of the client area.
inline constexpr int kMargin = 5;

// Bytes per row that fit availableChars character cells: 3 cells a byte (4 with the character
// column), the last byte needing one cell less since no blank follows it. Never less than 1.
[[nodiscard]] int FitBytesPerRow(int availableChars, bool showCharacters);

// The selection [first, last] as clipboard text: upper-case pairs separated by blanks, one line per
// row of bytesPerRow bytes, each line ended by "\n" right after its last pair. The first line is
// indented to its first byte's column (3 blanks a byte) unless the selection spans at most
// bytesPerRow bytes (last − first ≤ bytesPerRow).
[[nodiscard]] QString SelectionText(std::span<const std::uint8_t> data, std::size_t first, std::size_t last,
                                    int bytesPerRow);

// "BinaryData": a 4-byte little-endian length, then the bytes.
[[nodiscard]] QByteArray PackBinaryData(std::span<const std::uint8_t> bytes);
// The bytes of a "BinaryData" payload; nothing when it is shorter than its length says.
[[nodiscard]] std::optional<QByteArray> UnpackBinaryData(const QByteArray& payload);

// Auto-scroll: with d the pointer's distance in pixels beyond the data area's edge, k = (d + 1) / 5,
// taken as 6 when above 5; one row is scrolled on every (7 − k)-th tick of the 5-ms timer.
[[nodiscard]] int AutoScrollTicksPerStep(int distance);

}  // namespace hexedit

class CHexEditBase : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Default colours: address, hex and character text and backgrounds, and the selection's.
    struct Colors {
        QColor addressText{0, 0, 128};
        QColor addressBack;  // invalid: the palette's button face
        QColor hexText;      // invalid: the palette's text
        QColor hexBack;      // invalid: the palette's base
        QColor charText{0, 96, 0};
        QColor charBack;       // invalid: the palette's base
        QColor selectionText;  // invalid: the palette's highlighted text
        QColor selectionBack;  // invalid: the palette's highlight
    };

    explicit CHexEditBase(QWidget* parent = nullptr);
    ~CHexEditBase() override;

    // Replaces the shown data with a copy (empty clears it); clears the selection, puts the caret on
    // the first byte and lays the rows out again. Addresses count from baseAddress.
    void SetData(std::span<const std::uint8_t> bytes, std::uint64_t baseAddress = 0);
    void SetData(const QByteArray& bytes, std::uint64_t baseAddress = 0);
    [[nodiscard]] const QByteArray& data() const { return m_data; }
    [[nodiscard]] std::uint64_t baseAddress() const { return m_baseAddress; }

    void SetReadOnly(bool readOnly);
    [[nodiscard]] bool IsReadOnly() const { return m_readOnly; }
    void SetShowAddress(bool show);
    void SetShowCharacters(bool show);
    void SetAddressDigits(int digits);  // 1 to 16
    // A fixed row width, or (auto-fit) as many bytes as the width holds.
    void SetBytesPerRow(int bytes);
    void SetAutoFit(bool autoFit);
    [[nodiscard]] int bytesPerRow() const { return m_bytesPerRow; }
    // Taken only when fixed-pitch; otherwise the system fixed font stays. False when refused.
    bool SetFixedFont(const QFont& font);
    void SetColors(const Colors& colors);

    // The caret: a byte offset and which of its digits (low = the second).
    [[nodiscard]] std::size_t caretOffset() const { return m_caret; }
    [[nodiscard]] bool caretOnLowDigit() const { return m_caretLow; }
    void SetCaret(std::size_t offset, bool lowDigit = false);

    // The selection, first and last byte inclusive.
    [[nodiscard]] bool hasSelection() const { return m_selection.has_value(); }
    [[nodiscard]] std::size_t selectionFirst() const { return m_selection ? m_selection->first : 0; }
    [[nodiscard]] std::size_t selectionLast() const { return m_selection ? m_selection->second : 0; }
    void SetSelection(std::size_t first, std::size_t last);
    void ClearSelection();

    // Commands 57634, 57637, 57642. Copy needs a selection; Paste needs "BinaryData" on the clipboard,
    // data and a writable control.
    void Copy();
    void Paste();
    void SelectAll();
    [[nodiscard]] bool CanCopy() const { return hasSelection(); }
    [[nodiscard]] bool CanPaste() const;

    // The context menu as the right click shows it, with "Copy" and "Paste" enabled by the rules above.
    [[nodiscard]] QMenu* CreateContextMenu(QWidget* parent);

    // The first row shown, and how many rows fit.
    [[nodiscard]] int firstVisibleRow() const;
    [[nodiscard]] int visibleRows() const;
    [[nodiscard]] int charWidth() const { return m_charWidth; }
    [[nodiscard]] int lineHeight() const { return m_lineHeight; }
    // The viewport rectangle the rows are drawn in (the client area less the margins).
    [[nodiscard]] QRect dataArea() const;
    // Where a byte's first digit is drawn, in viewport coordinates (for tests and tooling).
    [[nodiscard]] QPoint bytePosition(std::size_t offset) const;

signals:
    // The bytes were changed by a paste or by typing.
    void dataChanged();
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Hit {
        std::size_t offset = 0;
        bool low = false;
    };

    void updateMetrics();
    void updateLayout();
    [[nodiscard]] int rowCount() const;
    // The last pixel row of the last row wholly in view.
    [[nodiscard]] int lastRowY() const;
    [[nodiscard]] int hexLeft() const;
    [[nodiscard]] int charLeft() const;
    [[nodiscard]] Hit hitTest(QPoint point) const;
    void moveCaret(std::int64_t halfDigits, bool byRow, bool extend);
    void placeCaret(std::size_t offset, bool low, bool extend);
    void ensureCaretVisible();
    void selectTo(std::size_t offset);
    void autoScrollStep();
    void typeDigit(int value);
    [[nodiscard]] QColor color(const QColor& chosen, QPalette::ColorRole role) const;

    QByteArray m_data;
    std::uint64_t m_baseAddress = 0;
    int m_bytesPerRow = 16;
    int m_fixedBytesPerRow = 16;
    bool m_autoFit = false;
    int m_addressDigits = 8;
    bool m_showAddress = false;
    bool m_showCharacters = false;
    bool m_readOnly = false;
    Colors m_colors;
    int m_charWidth = 8;
    int m_lineHeight = 16;
    int m_ascent = 12;
    QRawFont m_rawFont;
    std::array<quint32, 128> m_glyphs{};

    std::size_t m_caret = 0;
    bool m_caretLow = false;
    std::optional<std::pair<std::size_t, std::size_t>> m_selection;
    std::optional<std::size_t> m_anchor;

    // Mouse selection and auto-scroll.
    bool m_buttonDown = false;
    bool m_dragging = false;
    QPoint m_pressPoint;
    QPoint m_lastMouse;
    QBasicTimer m_scrollTimer;
    int m_scrollTicks = 0;
    int m_wheelRemainder = 0;

    QAction* m_copyAction = nullptr;
    QAction* m_pasteAction = nullptr;
    QAction* m_selectAllAction = nullptr;
};
