// The range slider: its arithmetic without a window (normalisation, dragging with the grab offset,
// keyboard steps, inverted mode), then the widget's notifications under the mouse and the keys.
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "engine/ui/controls/range_slider.h"
#include "engine/ui/controls/range_slider_model.h"

namespace {

using Drag = RangeSliderModel::Drag;

// Thumbs 10 px wide on a 100 px track over [0, 1000]: one pixel is 10 units.
RangeSliderModel model(double left, double right) {
    RangeSliderModel slider;
    slider.SetGeometry(10, 100);
    (void)slider.SetMinMax(0, 1000);
    (void)slider.SetRange(left, right);
    return slider;
}

}  // namespace

TEST(RangeSliderModelTest, NormalisationKeepsTheRangeInsideMinMax) {
    struct Case {
        double left, right;
        double wantLeft, wantRight;
        bool reportLeft, reportRight;
    };
    const Case cases[] = {
        {10, 20, 10, 20, false, false},   {-5, 20, 0, 20, true, false},  // Left raised to Min
        {-5, -3, 0, 0, true, true},                                      // then Right raised to Left
        {50, 150, 50, 100, false, true},                                 // Right lowered to Max
        {120, 150, 100, 100, true, true},                                // then Left lowered to Right
        {30, 20, 30, 30, false, true},                                   // a reversed range closes on Left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << ".." << c.right);
        RangeSliderModel slider;
        (void)slider.SetMinMax(0, 100);
        const RangeSliderModel::Reports reports = slider.SetRange(c.left, c.right);
        EXPECT_EQ(slider.Left(), c.wantLeft);
        EXPECT_EQ(slider.Right(), c.wantRight);
        EXPECT_EQ(reports.left, c.reportLeft);
        EXPECT_EQ(reports.right, c.reportRight);
    }

    // Min and Max given the wrong way round are swapped, and a range outside the new bounds follows.
    RangeSliderModel slider;
    (void)slider.SetMinMax(0, 1000);
    (void)slider.SetRange(200, 900);
    (void)slider.SetMinMax(500, 100);
    EXPECT_EQ(slider.Min(), 100);
    EXPECT_EQ(slider.Max(), 500);
    EXPECT_EQ(slider.Left(), 200);
    EXPECT_EQ(slider.Right(), 500);
}

TEST(RangeSliderModelTest, DraggingMapsPixelsToValuesAfterTheGrabOffset) {
    // [200, 600]: left thumb at 20..30 px, right thumb at 70..80 px, the bar between them.
    RangeSliderModel slider = model(200, 600);
    RangeSliderModel::Changed changed = RangeSliderModel::kBothChanged;

    // Pressed 2 px right of the left thumb's centre: the thumb keeps that offset under the pointer.
    EXPECT_EQ(slider.Press(27), Drag::kLeftThumb);
    EXPECT_EQ(slider.GrabOffset(), 2);
    ASSERT_TRUE(slider.MoveTo(27, &changed));
    EXPECT_EQ(slider.Left(), 200);  // no jump on the first move
    ASSERT_TRUE(slider.MoveTo(47, &changed));
    EXPECT_EQ(slider.Left(), 400);
    EXPECT_EQ(changed, RangeSliderModel::kLeftChanged);
    ASSERT_TRUE(slider.MoveTo(200, &changed));
    EXPECT_EQ(slider.Left(), 600);  // not past Right
    ASSERT_TRUE(slider.MoveTo(-50, &changed));
    EXPECT_EQ(slider.Left(), 0);  // not past Min
    slider.Release();
    EXPECT_FALSE(slider.MoveTo(40, &changed));

    (void)slider.SetRange(200, 600);
    EXPECT_EQ(slider.Press(73), Drag::kRightThumb);
    EXPECT_EQ(slider.GrabOffset(), -2);
    ASSERT_TRUE(slider.MoveTo(83, &changed));
    EXPECT_EQ(slider.Right(), 700);
    EXPECT_EQ(changed, RangeSliderModel::kRightChanged);
    ASSERT_TRUE(slider.MoveTo(500, &changed));
    EXPECT_EQ(slider.Right(), 1000);
    ASSERT_TRUE(slider.MoveTo(0, &changed));
    EXPECT_EQ(slider.Right(), 200);  // not below Left
    slider.Release();

    // The bar moves the whole range with its width; pushed past an end it stops there.
    (void)slider.SetRange(200, 600);
    EXPECT_EQ(slider.Press(52), Drag::kRange);
    EXPECT_EQ(slider.GrabOffset(), 2);
    ASSERT_TRUE(slider.MoveTo(62, &changed));
    EXPECT_EQ(slider.Left(), 300);
    EXPECT_EQ(slider.Right(), 700);
    EXPECT_EQ(changed, RangeSliderModel::kBothChanged);
    ASSERT_TRUE(slider.MoveTo(-100, &changed));
    EXPECT_EQ(slider.Left(), 0);
    EXPECT_EQ(slider.Right(), 400);
    ASSERT_TRUE(slider.MoveTo(500, &changed));
    EXPECT_EQ(slider.Left(), 600);
    EXPECT_EQ(slider.Right(), 1000);
    slider.Release();

    // Outside the thumbs and the bar nothing is grabbed.
    (void)slider.SetRange(200, 600);
    for (double outside : {5.0, 15.0, 85.0, 119.0}) {
        SCOPED_TRACE(outside);
        EXPECT_EQ(slider.Press(outside), Drag::kNone);
        EXPECT_FALSE(slider.MoveTo(outside + 10, &changed));
    }
    EXPECT_EQ(slider.Left(), 200);
    EXPECT_EQ(slider.Right(), 600);
}

TEST(RangeSliderModelTest, KeyboardStepsLandOnTheStepGridAndStopAtTheEnds) {
    RangeSliderModel::Changed changed = RangeSliderModel::kLeftChanged;
    struct Case {
        double left, right;
        bool decrease, shift;
        bool moved;
        double wantLeft, wantRight;
    };
    // One step is (1000 − 0) / 100 = 10; both ends are rounded to the grid first.
    const Case cases[] = {
        {203, 497, false, false, true, 210, 510},
        {203, 497, true, false, true, 190, 490},
        {203, 497, false, true, true, 200, 510},  // Shift: only the right end moves
        {203, 497, true, true, true, 200, 490},
        {0, 500, true, false, false, 0, 500},         // the left end would leave the track
        {500, 1000, false, false, false, 500, 1000},  // the right end would leave it
        {500, 1000, false, true, false, 500, 1000},
        {0, 500, true, true, true, 0, 490},  // Shift moves the right end off a left end at Min
        {996, 1000, true, false, true, 990, 990},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << ".." << c.right << (c.decrease ? " down" : " up")
                                        << (c.shift ? " shift" : ""));
        RangeSliderModel slider = model(c.left, c.right);
        EXPECT_EQ(slider.Step(c.decrease, c.shift, &changed), c.moved);
        EXPECT_DOUBLE_EQ(slider.Left(), c.wantLeft);
        EXPECT_DOUBLE_EQ(slider.Right(), c.wantRight);
        if (c.moved) {
            EXPECT_EQ(changed, c.shift ? RangeSliderModel::kRightChanged : RangeSliderModel::kBothChanged);
        }
    }

    // No step at all: an empty span or a track without pixels.
    RangeSliderModel flat;
    flat.SetGeometry(10, 100);
    (void)flat.SetMinMax(5, 5);
    EXPECT_FALSE(flat.Step(false, false, &changed));
    RangeSliderModel narrow = model(0, 10);
    narrow.SetGeometry(10, 0);
    EXPECT_FALSE(narrow.Step(false, false, &changed));
    EXPECT_EQ(narrow.Press(5), Drag::kLeftThumb);
    EXPECT_FALSE(narrow.MoveTo(50, &changed));
}

TEST(RangeSliderModelTest, InvertedModeStoresMirroredValues) {
    RangeSliderModel slider;
    slider.SetGeometry(10, 100);
    slider.SetInvertedMode(true);
    (void)slider.SetMinMax(0, 100);
    (void)slider.SetRange(20, 60);
    EXPECT_EQ(slider.Min(), -100);
    EXPECT_EQ(slider.Max(), 0);
    EXPECT_EQ(slider.Left(), -60);
    EXPECT_EQ(slider.Right(), -20);
    // The larger value stands further left.
    EXPECT_EQ(slider.ShownValue(slider.Left()), 60);
    EXPECT_EQ(slider.ShownValue(slider.Right()), 20);
    EXPECT_DOUBLE_EQ(slider.LeftThumbStart(), 40);

    // Dragging the left thumb right lowers the value the user sees.
    EXPECT_EQ(slider.Press(45), Drag::kLeftThumb);
    RangeSliderModel::Changed changed = RangeSliderModel::kBothChanged;
    ASSERT_TRUE(slider.MoveTo(55, &changed));
    EXPECT_EQ(slider.ShownValue(slider.Left()), 50);

    // Switching back keeps what the user sees.
    slider.SetInvertedMode(false);
    EXPECT_EQ(slider.Min(), 0);
    EXPECT_EQ(slider.Max(), 100);
    EXPECT_EQ(slider.Left(), 20);
    EXPECT_EQ(slider.Right(), 50);
}

TEST(RangeSliderTest, MouseAndKeysAnnounceWhichEndChanged) {
    CRangeSlider slider;
    slider.resize(2 * CRangeSlider::kThumbWidth + 100, 24);
    slider.SetMinMax(0, 1000);
    slider.SetRange(200, 600);
    slider.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
    ASSERT_EQ(slider.model().TrackLength(), 100);
    QSignalSpy spy(&slider, &CRangeSlider::rangeChanged);

    // The right thumb starts at 12 + 60 px; dragged 10 px right it moves 100 units.
    const QPoint grab(CRangeSlider::kThumbWidth + 60 + 6, 12);
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, grab);
    EXPECT_TRUE(slider.hasFocus());
    QMouseEvent move(QEvent::MouseMove, QPointF(grab + QPoint(10, 0)), slider.mapToGlobal(QPointF(grab)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&slider, &move);
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, grab + QPoint(10, 0));
    EXPECT_DOUBLE_EQ(slider.GetRight(), 700);

    QTest::keyClick(&slider, Qt::Key_Right);
    QTest::keyClick(&slider, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(&slider, Qt::Key_Right, Qt::ControlModifier);  // ignored
    QTest::keyClick(&slider, Qt::Key_Up);                          // not an arrow of a horizontal slider
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 1);
    EXPECT_EQ(spy.at(1).at(0).toInt(), 2);
    EXPECT_EQ(spy.at(2).at(0).toInt(), 1);
    EXPECT_DOUBLE_EQ(slider.GetLeft(), 210);
    EXPECT_DOUBLE_EQ(slider.GetRight(), 700);

    // A setter that has to clamp announces the end it moved.
    spy.clear();
    slider.SetRange(-50, 500);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 0);
}
