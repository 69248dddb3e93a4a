#pragma once
// A bar with two thumbs that select a sub-range [Left, Right] of [Min, Max] (the range page of the
// scan wizard). Either thumb or the bar between them can be dragged; the arrow keys move the range
// (with Shift only its right end). Every change is announced by rangeChanged with 0 (Left changed),
// 1 (Right changed) or 2 (both moved). The arithmetic lives in RangeSliderModel; this class paints it
// and turns mouse and keys into its calls.

#include <QWidget>

#include "engine/ui/controls/range_slider_model.h"

class CRangeSlider : public QWidget {
    Q_OBJECT
public:
    explicit CRangeSlider(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    void SetMinMax(double min, double max);
    void SetRange(double left, double right);
    [[nodiscard]] double GetMin() const { return m_model.Min(); }
    [[nodiscard]] double GetMax() const { return m_model.Max(); }
    [[nodiscard]] double GetLeft() const { return m_model.Left(); }
    [[nodiscard]] double GetRight() const { return m_model.Right(); }
    void SetVisualMode(bool visual);
    void SetInvertedMode(bool inverted);
    [[nodiscard]] const RangeSliderModel& model() const { return m_model; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

    // The thumb (arrow) width in pixels.
    static constexpr int kThumbWidth = 12;

signals:
    void rangeChanged(int which);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    [[nodiscard]] double along(const QPointF& point) const;
    void updateGeometryOfModel();
    void report(const RangeSliderModel::Reports& reports);

    RangeSliderModel m_model;
    Qt::Orientation m_orientation;
};
