// The hex viewer control through its real widget offscreen: clipboard formats and text layout, Paste
// and typing only when writable, caret clamping, drag selection with auto-scroll; and the layout and
// auto-scroll arithmetic as plain functions.

#include "engine/ui/controls/hex_edit_base.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

namespace {

// Byte i holds i truncated to 8 bits, so data longer than 256 bytes repeats the pattern.
QByteArray counting(int size) {
    QByteArray bytes(size, 0);
    for (int i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i);
    }
    return bytes;
}

// The span only views the array's bytes, so it is valid only while that QByteArray lives and stays
// unchanged.
std::span<const std::uint8_t> spanOf(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

void sendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, target->mapToGlobal(at),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

void putBinaryData(const QByteArray& bytes) {
    auto* mime = new QMimeData;
    // The payload is packed by the control's own PackBinaryData, under the control's MIME type.
    mime->setData(QString::fromLatin1(hexedit::kBinaryDataMime), hexedit::PackBinaryData(spanOf(bytes)));
    // The clipboard takes ownership of the QMimeData object.
    QApplication::clipboard()->setMimeData(mime);
}

}  // namespace

class HexEditBaseTest : public QObject {
    Q_OBJECT

private slots:
    void fitBytesPerRow() {
        // 3 cells a byte, the last one needing 2; with the character column 4 and 3.
        const struct {
            int chars;
            bool showCharacters;
            int bytes;
        } cases[] = {{0, false, 1},   {2, false, 1},   {4, false, 1}, {5, false, 2},  {47, false, 16},
                     {48, false, 16}, {46, false, 15}, {3, true, 1},  {66, true, 16}, {67, true, 17},
                     {63, true, 16},  {62, true, 15},  {-5, true, 1}};
        for (const auto& c : cases) {
            // The cases fit floor((chars + 1) / 3) without the character column and floor((chars +
            // 1) / 4) with it, never below 1. For example, 47 chars give 48 / 3 = 16 bytes, while
            // 46 give 15.
            QCOMPARE(hexedit::FitBytesPerRow(c.chars, c.showCharacters), c.bytes);
        }
    }

    void autoScrollStepRule() {
        // k = (d + 1) / 5, 6 above 5; a row every (7 - k) ticks.
        const struct {
            int distance;
            int ticks;
        } cases[] = {{-3, 7}, {0, 7},  {3, 7},  {4, 6},  {8, 6},  {9, 5},  {14, 4},
                     {19, 3}, {23, 3}, {24, 2}, {28, 2}, {29, 1}, {400, 1}};
        for (const auto& c : cases) {
            // Worked example: a distance of 14 gives k = 15 / 5 = 3, so 7 - 3 = 4 ticks. Negative
            // distances give 7, and 400 caps k at 6, giving 1 tick.
            QCOMPARE(hexedit::AutoScrollTicksPerStep(c.distance), c.ticks);
        }
    }

    void selectionTextLayout() {
        const QByteArray data = counting(48);
        const auto bytes = spanOf(data);
        const struct {
            std::size_t first, last;
            const char* text;
        } cases[] = {
            {3, 5, "03 04 05\n"},
            {14, 17, "0E 0F\n10 11\n"},  // spans two rows but no more than a row's bytes: no indent
            {2, 18, "02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n10 11 12\n"},
            {2, 19, "      02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n10 11 12 13\n"},
            {0, 15, "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n"},
            {15, 47,
             "                                             0F\n"
             "10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F\n"
             "20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F\n"},
        };
        for (const auto& c : cases) {
            // Rows break at multiples of the row width. A selection that starts mid-row gets its
            // first row padded with three spaces per skipped column once it is long enough. The
            // 2..18 and 2..19 pair marks where the padding starts: 2..19 gets six spaces for two
            // skipped columns.
            QCOMPARE(hexedit::SelectionText(bytes, c.first, c.last, 16), QString::fromLatin1(c.text));
        }
        // A width of 4 follows the same rules. Bytes 1..9 pad one skipped column with three
        // spaces.
        QCOMPARE(hexedit::SelectionText(bytes, 4, 9, 4), QStringLiteral("04 05 06 07\n08 09\n"));
        QCOMPARE(hexedit::SelectionText(bytes, 1, 9, 4), QStringLiteral("   01 02 03\n04 05 06 07\n08 09\n"));
    }

    void binaryDataPayloadIsChecked() {
        // The packed form is a 4-byte length, low byte first, followed by the bytes themselves.
        QCOMPARE(hexedit::PackBinaryData(spanOf(QByteArray("\x01\xFF", 2))),
                 QByteArray("\x02\0\0\0\x01\xFF", 6));
        // Bytes beyond the stated length are ignored when unpacking.
        QCOMPARE(*hexedit::UnpackBinaryData(QByteArray("\x02\0\0\0\x01\xFF\x07", 7)),
                 QByteArray("\x01\xFF", 2));
        // A length larger than the bytes present is rejected, as is a buffer too short to hold the
        // 4-byte length.
        QVERIFY(!hexedit::UnpackBinaryData(QByteArray("\x03\0\0\0\x01\xFF", 6)));
        QVERIFY(!hexedit::UnpackBinaryData(QByteArray("\xFF\xFF\xFF\xFF", 4)));
        QVERIFY(!hexedit::UnpackBinaryData(QByteArray("\x01\0", 2)));
    }

    // A mouse drag from byte 3 to byte 20 and Ctrl+C: both formats, the text in the row layout.
    void copyPutsBothFormats() {
        CHexEditBase hex;
        hex.resize(600, 300);
        hex.SetShowAddress(true);
        hex.SetShowCharacters(true);
        hex.SetData(counting(48));
        hex.show();
        QVERIFY(QTest::qWaitForWindowExposed(&hex));
        QWidget* view = hex.viewport();
        // The points are taken one pixel into each byte's cell, at mid-row height, so they hit
        // bytes 3 and 20.
        const QPoint from = hex.bytePosition(3) + QPoint(1, hex.lineHeight() / 2);
        const QPoint to = hex.bytePosition(20) + QPoint(1, hex.lineHeight() / 2);
        sendMouse(view, QEvent::MouseButtonPress, from, Qt::LeftButton);
        sendMouse(view, QEvent::MouseMove, to, Qt::LeftButton);
        sendMouse(view, QEvent::MouseButtonRelease, to, Qt::NoButton);
        QVERIFY(hex.hasSelection());
        QCOMPARE(hex.selectionFirst(), std::size_t{3});
        QCOMPARE(hex.selectionLast(), std::size_t{20});
        // The clipboard is cleared first, so whatever is read back can only come from this copy.
        QApplication::clipboard()->clear();
        QTest::keyClick(&hex, Qt::Key_C, Qt::ControlModifier);

        const QMimeData* mime = QApplication::clipboard()->mimeData();
        QVERIFY(mime != nullptr);
        // The length 0x12 is 18: the bytes at offsets 3 through 20 inclusive.
        QByteArray expected("\x12\0\0\0", 4);
        expected += counting(48).mid(3, 18);
        QCOMPARE(mime->data(QString::fromLatin1(hexedit::kBinaryDataMime)), expected);
        QCOMPARE(mime->text(),
                 QStringLiteral("         03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n10 11 12 13 14\n"));

        // A press that stays inside the drag rectangle selects nothing; Copy then leaves the clipboard.
        sendMouse(view, QEvent::MouseButtonPress, from, Qt::LeftButton);
        sendMouse(view, QEvent::MouseMove, from + QPoint(1, 0), Qt::LeftButton);
        sendMouse(view, QEvent::MouseButtonRelease, from, Qt::NoButton);
        QVERIFY(!hex.hasSelection());
        // The click still places the caret on the pressed byte.
        QCOMPARE(hex.caretOffset(), std::size_t{3});
        QVERIFY(!hex.CanCopy());
    }

    void pasteOnlyWhenWritable() {
        CHexEditBase hex;
        hex.SetData(counting(20));
        hex.SetReadOnly(true);
        putBinaryData(QByteArray("\xAA\xBB\xCC", 3));
        QVERIFY(!hex.CanPaste());
        // The menu is held in a unique_ptr so that each created menu is deleted.
        std::unique_ptr<QMenu> menu(hex.CreateContextMenu(nullptr));
        QCOMPARE(menu->actions().size(), 2);
        QCOMPARE(menu->actions()[0]->text(), QStringLiteral("Copy"));
        QVERIFY(!menu->actions()[0]->isEnabled());  // no selection
        QCOMPARE(menu->actions()[1]->text(), QStringLiteral("Paste"));
        QVERIFY(!menu->actions()[1]->isEnabled());
        QSignalSpy changed(&hex, &CHexEditBase::dataChanged);
        // All three routes are tried (Paste, Ctrl+V and typing), and none of them may change the
        // data or emit dataChanged.
        hex.Paste();
        QTest::keyClick(&hex, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClicks(&hex, "ab");
        QCOMPARE(hex.data(), counting(20));
        QCOMPARE(changed.count(), 0);

        // Writable: pasted at the selection start, clipped at the end, the pasted bytes selected.
        hex.SetReadOnly(false);
        menu.reset(hex.CreateContextMenu(nullptr));
        QVERIFY(menu->actions()[1]->isEnabled());
        hex.SetSelection(18, 19);
        // Three bytes are pasted at offset 18 of 20: only AA and BB fit, CC is dropped, and the
        // size stays at 20.
        hex.Paste();
        QByteArray expected = counting(20);
        expected[18] = '\xAA';
        expected[19] = '\xBB';
        QCOMPARE(hex.data(), expected);
        QCOMPARE(hex.data().size(), 20);
        QCOMPARE(hex.selectionFirst(), std::size_t{18});
        QCOMPARE(hex.selectionLast(), std::size_t{19});
        QCOMPARE(changed.count(), 1);

        // Typing overwrites the half-byte under the caret and moves on; other keys are ignored.
        hex.SetCaret(2);
        // 'c' writes the high digit of byte 2 and '7' the low digit, moving the caret to byte 3's
        // high digit. 'x' and 'Z' are not hex digits. The count of 3 is the earlier paste plus one
        // for each digit typed.
        QTest::keyClicks(&hex, "c7xZ");
        QCOMPARE(static_cast<std::uint8_t>(hex.data()[2]), std::uint8_t{0xC7});
        QCOMPARE(hex.caretOffset(), std::size_t{3});
        QVERIFY(!hex.caretOnLowDigit());
        QCOMPARE(changed.count(), 3);

        // Only "BinaryData" is pasted, never text.
        QApplication::clipboard()->setText(QStringLiteral("00 11"));
        // Setting text replaces the binary format on the clipboard, so there is nothing left to
        // paste.
        QVERIFY(!hex.CanPaste());
    }

    void caretClampsAtBothEnds() {
        CHexEditBase hex;
        hex.resize(400, 120);
        hex.SetData(counting(100));
        const auto caret = [&hex] { return std::pair{hex.caretOffset(), hex.caretOnLowDigit()}; };
        QTest::keyClick(&hex, Qt::Key_Left);
        QCOMPARE(caret(), (std::pair{std::size_t{0}, false}));
        QTest::keyClick(&hex, Qt::Key_Up);
        QTest::keyClick(&hex, Qt::Key_PageUp);
        QCOMPARE(caret(), (std::pair{std::size_t{0}, false}));
        QTest::keyClick(&hex, Qt::Key_Right);
        QCOMPARE(caret(), (std::pair{std::size_t{0}, true}));
        QTest::keyClick(&hex, Qt::Key_Right);
        QCOMPARE(caret(), (std::pair{std::size_t{1}, false}));
        QTest::keyClick(&hex, Qt::Key_Down);
        // Down moving from byte 1 to byte 17 shows that this width lays out 16 bytes per row.
        QCOMPARE(caret(), (std::pair{std::size_t{17}, false}));
        QTest::keyClick(&hex, Qt::Key_End);
        // End moves the caret to the last byte's low digit.
        QCOMPARE(caret(), (std::pair{std::size_t{99}, true}));
        QTest::keyClick(&hex, Qt::Key_Right);
        QTest::keyClick(&hex, Qt::Key_Down);
        QTest::keyClick(&hex, Qt::Key_PageDown);
        QCOMPARE(caret(), (std::pair{std::size_t{99}, true}));
        // At the end, the view is scrolled all the way down.
        QCOMPARE(hex.verticalScrollBar()->value(), hex.verticalScrollBar()->maximum());
        QTest::keyClick(&hex, Qt::Key_Home);
        QCOMPARE(caret(), (std::pair{std::size_t{0}, false}));
        QCOMPARE(hex.verticalScrollBar()->value(), 0);

        // Shift selects from the anchor; a move without it clears the selection.
        QTest::keyClick(&hex, Qt::Key_Down, Qt::ShiftModifier);
        // Down takes the caret from 0 to 16. The two Rights then go to 16's low digit and on to
        // 17, so the selection is 0..17.
        QTest::keyClick(&hex, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(&hex, Qt::Key_Right, Qt::ShiftModifier);
        QCOMPARE(hex.selectionFirst(), std::size_t{0});
        QCOMPARE(hex.selectionLast(), std::size_t{17});
        QTest::keyClick(&hex, Qt::Key_Left);
        QVERIFY(!hex.hasSelection());
        QTest::keyClick(&hex, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(hex.selectionLast(), std::size_t{99});

        // Empty data: keys do nothing.
        hex.SetData(QByteArray());
        // With no data, the caret stays at offset 0 on the high digit.
        QTest::keyClick(&hex, Qt::Key_End);
        QCOMPARE(caret(), (std::pair{std::size_t{0}, false}));
    }

    // Dragging below the rows scrolls on the timer and extends the selection; releasing stops it.
    void dragBelowAutoScrolls() {
        CHexEditBase hex;
        hex.resize(500, 140);
        // 4000 bytes make 250 rows of 16, far more than fit in 140 pixels.
        hex.SetData(counting(4000));
        hex.show();
        QVERIFY(QTest::qWaitForWindowExposed(&hex));
        QWidget* view = hex.viewport();
        const QPoint start = hex.bytePosition(2) + QPoint(1, 2);
        sendMouse(view, QEvent::MouseButtonPress, start, Qt::LeftButton);
        const QPoint below(start.x(), hex.dataArea().bottom() + 40);
        sendMouse(view, QEvent::MouseMove, below, Qt::LeftButton);
        // QTRY_VERIFY keeps polling while the timer scrolls, until at least 5 rows have gone by.
        QTRY_VERIFY(hex.verticalScrollBar()->value() >= 5);
        // After 5 rows of scrolling, the selection reaches at least the first byte of the bottom
        // visible row, assuming 16 bytes a row.
        QVERIFY(hex.selectionLast() >= std::size_t(16 * (5 + hex.visibleRows() - 1)));
        QCOMPARE(hex.selectionFirst(), std::size_t{2});
        sendMouse(view, QEvent::MouseButtonRelease, below, Qt::NoButton);
        const int stopped = hex.verticalScrollBar()->value();
        // Waiting 50 ms without any change shows that the release stopped the scroll timer.
        QTest::qWait(50);
        QCOMPARE(hex.verticalScrollBar()->value(), stopped);
    }

    void wheelAndLargeData() {
        CHexEditBase hex;
        hex.resize(500, 200);
        hex.SetData(QByteArray(10'000'000, '\x5A'));
        const int rows = 10'000'000 / 16;
        // 10,000,000 bytes make 625,000 rows, and the scroll range stops one page before the last
        // row.
        QCOMPARE(hex.verticalScrollBar()->maximum(), rows - hex.visibleRows());
        QWheelEvent down(QPointF(50, 50), hex.mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -240),
                         Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(hex.viewport(), &down);
        // An angle delta of -240 is two wheel notches of 120 and scrolls down two rows. The +120
        // below scrolls back up by one.
        QCOMPARE(hex.verticalScrollBar()->value(), 2);
        QWheelEvent up(QPointF(50, 50), hex.mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 120),
                       Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(hex.viewport(), &up);
        QCOMPARE(hex.verticalScrollBar()->value(), 1);
        // Painting at the far end lays out only the rows in view.
        hex.verticalScrollBar()->setValue(hex.verticalScrollBar()->maximum());
        // grab() forces a full paint at the last scroll position.
        QVERIFY(!hex.grab().isNull());
    }
};

// QTEST_MAIN supplies main() with the application object. The moc include is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(HexEditBaseTest)
#include "hex_edit_base_test.moc"
