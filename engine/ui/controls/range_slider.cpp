/*
 * Wraps a RangeSliderModel in a Qt widget. The setters forward to the model and turn its
 * normalisation reports into rangeChanged signals, and each resize hands the model its pixel
 * geometry. Mouse and arrow-key events become Press, MoveTo, Release and Step calls, and a
 * successful call leads to a signal and a repaint. Painting reads the model's thumb positions and
 * draws a horizontal picture, which is transposed for a vertical slider. Dragging and stepping
 * both refuse while the model's track length is 0, so the constructor and every resize supply the
 * geometry.
 */
#include "engine/ui/controls/range_slider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

CRangeSlider::CRangeSlider(Qt::Orientation orientation, QWidget* parent)
    : QWidget(parent), m_orientation(orientation) {
    // A click gives the slider the focus, so the arrow keys reach it.
    setFocusPolicy(Qt::StrongFocus);
    // The slider stretches along its axis and keeps a fixed thickness across it.
    setSizePolicy(orientation == Qt::Horizontal ? QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed)
                                                : QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding));
    // The length read here comes from the widget's size before its first resize, so resizeEvent
    // replaces it once the real size is known.
    updateGeometryOfModel();
}

QSize CRangeSlider::sizeHint() const {
    return m_orientation == Qt::Horizontal ? QSize(200, 24) : QSize(24, 200);
}

QSize CRangeSlider::minimumSizeHint() const {
    // This leaves room for both thumbs plus 10 pixels of track: 2 × 12 + 10 = 34.
    const int length = 2 * kThumbWidth + 10;
    return m_orientation == Qt::Horizontal ? QSize(length, 24) : QSize(24, length);
}

void CRangeSlider::SetMinMax(double min, double max) {
    report(m_model.SetMinMax(min, max));
    update();
}

void CRangeSlider::SetRange(double left, double right) {
    report(m_model.SetRange(left, right));
    update();
}

void CRangeSlider::SetVisualMode(bool visual) {
    m_model.SetVisualMode(visual);
    update();
}

void CRangeSlider::SetInvertedMode(bool inverted) {
    m_model.SetInvertedMode(inverted);
    update();
}

// Left is announced before Right, so when Normalize moved both ends two signals go out rather than
// one kBothChanged.
void CRangeSlider::report(const RangeSliderModel::Reports& reports) {
    if (reports.left) {
        emit rangeChanged(RangeSliderModel::kLeftChanged);
    }
    if (reports.right) {
        emit rangeChanged(RangeSliderModel::kRightChanged);
    }
}

void CRangeSlider::updateGeometryOfModel() {
    const int length = m_orientation == Qt::Horizontal ? width() : height();
    // The slider is trackLength + 2W long, so a 200-pixel horizontal slider gets a track of 200 −
    // 24 = 176 pixels. A slider shorter than 24 pixels gives a negative length, which the model
    // stores as 0.
    m_model.SetGeometry(kThumbWidth, length - 2 * kThumbWidth);
}

void CRangeSlider::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateGeometryOfModel();
}

// This is the coordinate along the slider's axis, the only one the model works with.
double CRangeSlider::along(const QPointF& point) const {
    return m_orientation == Qt::Horizontal ? point.x() : point.y();
}

void CRangeSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    // Qt grabs the mouse for the widget under a press until the release.
    (void)m_model.Press(along(event->position()));
}

void CRangeSlider::mouseMoveEvent(QMouseEvent* event) {
    RangeSliderModel::Changed changed = RangeSliderModel::kBothChanged;
    // MoveTo returns false unless the press landed on a thumb or on the bar, so hovering and
    // presses outside the elements emit nothing. While dragging, every move emits, even when the
    // value stayed the same.
    if (m_model.MoveTo(along(event->position()), &changed)) {
        emit rangeChanged(changed);
        update();
    }
}

void CRangeSlider::mouseReleaseEvent(QMouseEvent* event) {
    // Only the left button ends the drag; releasing another button leaves the drag running.
    if (event->button() == Qt::LeftButton) {
        m_model.Release();
    }
}

void CRangeSlider::keyPressEvent(QKeyEvent* event) {
    const bool horizontal = m_orientation == Qt::Horizontal;
    const int decreaseKey = horizontal ? Qt::Key_Left : Qt::Key_Up;
    const int increaseKey = horizontal ? Qt::Key_Right : Qt::Key_Down;
    // Ctrl-modified presses and all other keys go to QWidget so they can propagate. Up decreases
    // on a vertical slider because y grows downwards.
    if ((event->key() != decreaseKey && event->key() != increaseKey) ||
        (event->modifiers() & Qt::ControlModifier) != 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    RangeSliderModel::Changed changed = RangeSliderModel::kBothChanged;
    const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    // The model refuses a step that would push an end off the track, and in that case nothing is
    // emitted or repainted.
    if (m_model.Step(event->key() == decreaseKey, shift, &changed)) {
        emit rangeChanged(changed);
        update();
    }
}

void CRangeSlider::paintEvent(QPaintEvent*) {
    // Qt paints into the window's back buffer and copies it to the screen in one go.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool horizontal = m_orientation == Qt::Horizontal;
    // Everything is drawn as if horizontal; a vertical slider swaps the axes.
    if (!horizontal) {
        // The matrix (0, 1, 1, 0) maps (x, y) to (y, x), so "length" runs down the widget and
        // "thickness" runs across it.
        painter.setTransform(QTransform(0, 1, 1, 0, 0, 0));
    }
    const double length = horizontal ? width() : height();
    const double thickness = horizontal ? height() : width();
    const double w = kThumbWidth;
    const double middle = thickness / 2;
    const bool enabled = isEnabled();
    const QColor groove = enabled ? QColor(0xC8, 0xCC, 0xD4) : QColor(0xE0, 0xE0, 0xE0);
    const QColor selected = enabled ? QColor(0x3A, 0x7B, 0xD5) : QColor(0xB0, 0xB0, 0xB0);
    const QColor thumb = enabled ? QColor(0x1F, 0x4E, 0x8C) : QColor(0x90, 0x90, 0x90);

    // The track, the whole of [Min, Max].
    const double barHeight = 6;
    painter.setPen(Qt::NoPen);
    painter.setBrush(groove);
    // The groove runs from W to W + trackLength, the stretch over which the thumbs' inner edges
    // move.
    painter.drawRoundedRect(QRectF(w, middle - barHeight / 2, length - 2 * w, barHeight), 2, 2);

    // In visual mode a scale of ten divisions marks the track.
    if (m_model.IsVisualMode() && m_model.TrackLength() > 0) {
        painter.setPen(QPen(groove.darker(130), 1));
        for (int i = 0; i <= 10; ++i) {
            // Tick i sits at W + trackLength × i / 10. With a 176-pixel track the ticks fall every
            // 17.6 pixels, starting at 12.
            const double x = w + m_model.TrackLength() * i / 10.0;
            painter.drawLine(QPointF(x, middle + barHeight), QPointF(x, middle + barHeight + 4));
        }
        painter.setPen(Qt::NoPen);
    }

    // The selected part, between the two thumbs.
    const double leftStart = m_model.LeftThumbStart();
    const double rightStart = m_model.RightThumbStart();
    painter.setBrush(selected);
    // The bar runs from the left thumb's inner edge, leftStart + W, to the right thumb's inner
    // edge, rightStart, so its width is p(Right) − p(Left). With Left == Right the width is 0.
    painter.drawRect(QRectF(leftStart + w, middle - barHeight / 2, rightStart - leftStart - w, barHeight));

    // The thumbs: arrows pointing into the selected part.
    const double half = std::min(thickness / 2 - 1, 10.0);
    QPainterPath leftArrow;
    leftArrow.moveTo(leftStart, middle - half);
    // The left arrow's tip lies on its inner edge, leftStart + W, and the right arrow mirrors it
    // with its tip at rightStart.
    leftArrow.lineTo(leftStart + w, middle);
    leftArrow.lineTo(leftStart, middle + half);
    leftArrow.closeSubpath();
    QPainterPath rightArrow;
    rightArrow.moveTo(rightStart + w, middle - half);
    rightArrow.lineTo(rightStart, middle);
    rightArrow.lineTo(rightStart + w, middle + half);
    rightArrow.closeSubpath();
    painter.setBrush(thumb);
    painter.drawPath(leftArrow);
    painter.drawPath(rightArrow);

    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        // The half-pixel offsets make the 1-pixel dotted frame fall on whole pixels.
        painter.drawRect(QRectF(0.5, 0.5, length - 1, thickness - 1));
    }
}
