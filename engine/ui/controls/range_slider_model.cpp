/*
 * Keeps Min, Max, Left and Right in stored form, negated in inverted mode. After each setter it
 * restores Min ≤ Left ≤ Right ≤ Max and reports which end it had to move. Press records which
 * element was hit and the offset inside it. MoveTo uses that offset to turn later pointer
 * positions back into values, and Release ends the drag. Step works on a grid of one pixel's worth
 * of value, so it needs a nonzero track length from SetGeometry.
 */
#include "engine/ui/controls/range_slider_model.h"

#include <algorithm>
#include <cmath>
#include <utility>

RangeSliderModel::Reports RangeSliderModel::SetMinMax(double min, double max) {
    if (min > max) {
        std::swap(min, max);
    }
    // Example in inverted mode: SetMinMax(0, 10) stores Min −10 and Max 0, so the shown 10 sits at
    // the left end.
    m_min = m_inverted ? -max : min;
    m_max = m_inverted ? -min : max;
    return Normalize();
}

RangeSliderModel::Reports RangeSliderModel::SetRange(double left, double right) {
    m_left = m_inverted ? -right : left;
    m_right = m_inverted ? -left : right;
    return Normalize();
}

void RangeSliderModel::SetInvertedMode(bool inverted) {
    if (inverted == m_inverted) {
        return;
    }
    m_inverted = inverted;
    const double min = m_min;
    const double left = m_left;
    // The values are mirrored without calling Normalize. Min 0, Max 10, Left 2, Right 5 become Min
    // −10, Max 0, Left −5, Right −2, still in order, so nothing needs reporting.
    m_min = -m_max;
    m_max = -min;
    m_left = -m_right;
    m_right = -left;
}

void RangeSliderModel::SetGeometry(int thumbWidth, int trackLength) {
    m_thumbWidth = std::max(thumbWidth, 0);
    m_trackLength = std::max(trackLength, 0);
}

RangeSliderModel::Reports RangeSliderModel::Normalize() {
    Reports reports;
    // The order of these checks matters. A reversed pair is settled by raising Right to Left, so
    // SetRange(5, 3) in [0, 10] ends as [5, 5] with only right reported. Left is lowered only
    // after Right has been clamped to Max: [12, 15] ends as [10, 10].
    if (m_left < m_min) {
        m_left = m_min;
        reports.left = true;
    }
    if (m_right < m_left) {
        m_right = m_left;
        reports.right = true;
    }
    if (m_right > m_max) {
        m_right = m_max;
        reports.right = true;
    }
    if (m_left > m_right) {
        m_left = m_right;
        reports.left = true;
    }
    return reports;
}

double RangeSliderModel::PixelOf(double value) const {
    const double span = m_max - m_min;
    // Example: trackLength 176 with Min 0 and Max 10 maps the value 2.5 to 44 pixels.
    return span > 0 ? m_trackLength * (value - m_min) / span : 0;
}

RangeSliderModel::Drag RangeSliderModel::Press(double position) {
    const double width = m_thumbWidth;
    const double leftStart = LeftThumbStart();
    const double rightStart = RightThumbStart();
    // The left thumb is tested first, so when Left == Right the shared edge grabs the left thumb,
    // and the bar between the thumbs is empty.
    if (position >= leftStart && position <= leftStart + width) {
        m_drag = Drag::kLeftThumb;
        m_grabOffset = position - (leftStart + width / 2);
    } else if (position >= rightStart && position <= rightStart + width) {
        m_drag = Drag::kRightThumb;
        m_grabOffset = position - (rightStart + width / 2);
    } else if (position > leftStart + width && position < rightStart) {
        m_drag = Drag::kRange;
        // The bar's centre lies midway between its ends, leftStart + W and rightStart.
        m_grabOffset = position - (leftStart + width + rightStart) / 2;
    } else {
        m_drag = Drag::kNone;
        m_grabOffset = 0;
    }
    return m_drag;
}

bool RangeSliderModel::MoveTo(double position, Changed* changed) {
    if (m_drag == Drag::kNone || m_trackLength == 0) {
        return false;
    }
    // Each element's position is measured from where its centre stands when its value is Min.
    const double origin = m_drag == Drag::kLeftThumb    ? m_thumbWidth / 2.0
                          : m_drag == Drag::kRightThumb ? m_thumbWidth * 1.5
                                                        : m_thumbWidth;
    // Example: W 12, trackLength 176, range [0, 10]. The left thumb grabbed at its centre (offset
    // 0) and moved to 50 gives 10 × (50 − 0 − 6) / 176 = 2.5.
    const double value = m_min + (m_max - m_min) * (position - m_grabOffset - origin) / m_trackLength;
    switch (m_drag) {
        case Drag::kLeftThumb:
            m_left = std::clamp(value, m_min, m_right);
            *changed = kLeftChanged;
            break;
        case Drag::kRightThumb:
            m_right = std::clamp(value, m_left, m_max);
            *changed = kRightChanged;
            break;
        default: {
            // The range keeps its width; pushed past an end it stops there.
            const double width = m_right - m_left;
            m_left = value - width / 2;
            m_right = value + width / 2;
            if (m_left < m_min) {
                m_left = m_min;
                m_right = m_min + width;
            } else if (m_right > m_max) {
                m_right = m_max;
                m_left = m_max - width;
            }
            *changed = kBothChanged;
            break;
        }
    }
    return true;
}

bool RangeSliderModel::Step(bool decrease, bool shift, Changed* changed) {
    if (m_trackLength == 0) {
        return false;
    }
    // One step is the value of one track pixel: Max − Min = 10 over a 100-pixel track gives 0.1.
    // Min == Max gives 0, and the step is refused.
    const double step = (m_max - m_min) / m_trackLength;
    if (step == 0) {
        return false;
    }
    const long long delta = decrease ? -1 : 1;
    // Both ends are snapped to the nearest grid point before moving, so even the end that Shift
    // leaves alone can shift slightly: Left 2.04 with step 0.1 becomes 2.0.
    long long left = std::llround((m_left - m_min) / step);
    long long right = std::llround((m_right - m_min) / step);
    if (!shift) {
        left += delta;
    }
    right += delta;
    // Grid indices run from 0 (Min) to trackLength (Max); a step beyond either end is refused and
    // the values stay unchanged.
    if (left < 0 || right > m_trackLength) {
        return false;
    }
    m_left = m_min + static_cast<double>(left) * step;
    m_right = m_min + static_cast<double>(right) * step;
    // Shift-decrease can pull the right end below the left one; the rounding can overshoot Max.
    (void)Normalize();
    *changed = shift ? kRightChanged : kBothChanged;
    return true;
}
