#pragma once
// The arithmetic of the range slider, without any window: a sub-range [Left, Right] of [Min, Max] in
// double precision, its normalisation, the mapping between pixels and values while a thumb or the
// whole range is dragged, and the keyboard steps. CRangeSlider owns one and only paints it and turns
// its reports into signals.
//
// Pixel geometry along the slider (horizontal: x, vertical: y): the left thumb occupies
// [p(Left), p(Left) + W], the right thumb [W + p(Right), 2W + p(Right)], where W is the thumb width
// and p(v) = trackLength × (v − Min) / (Max − Min). The slider is trackLength + 2W pixels long.
//
// In inverted mode the values given to the setters are stored negated and mirrored, so a larger value
// stands further left; Left()/Right() are the stored values and ShownValue() negates them back.

#include <cstdint>

class RangeSliderModel {
public:
    // Which end a change touched, as the range-changed notification carries it.
    enum Changed : int { kLeftChanged = 0, kRightChanged = 1, kBothChanged = 2 };
    enum class Drag { kNone, kLeftThumb, kRightThumb, kRange };

    // Adjustments made by a normalisation; each set flag is reported once.
    struct Reports {
        bool left = false;
        bool right = false;
    };

    // Swaps min and max when min > max; in inverted mode stores −max and −min.
    Reports SetMinMax(double min, double max);
    // In inverted mode stores −right and −left.
    Reports SetRange(double left, double right);
    // Switching mirrors the stored values, so the values the user sees stay the same.
    void SetInvertedMode(bool inverted);
    void SetVisualMode(bool visual) { m_visual = visual; }
    // The pixel sizes the window gives the arithmetic; negative sizes count as 0.
    void SetGeometry(int thumbWidth, int trackLength);

    [[nodiscard]] double Min() const { return m_min; }
    [[nodiscard]] double Max() const { return m_max; }
    [[nodiscard]] double Left() const { return m_left; }
    [[nodiscard]] double Right() const { return m_right; }
    [[nodiscard]] bool IsInverted() const { return m_inverted; }
    [[nodiscard]] bool IsVisualMode() const { return m_visual; }
    [[nodiscard]] int ThumbWidth() const { return m_thumbWidth; }
    [[nodiscard]] int TrackLength() const { return m_trackLength; }
    // A stored value as the user sees it (negated back in inverted mode).
    [[nodiscard]] double ShownValue(double stored) const { return m_inverted ? -stored : stored; }

    // Left is raised to Min (and then Right to Left); Right is lowered to Max (and then Left to Right).
    Reports Normalize();

    // Pixel offset of a value on the track: trackLength × (v − Min) / (Max − Min); 0 for an empty range.
    [[nodiscard]] double PixelOf(double value) const;
    // Where the three elements start and end, in pixels from the slider's start.
    [[nodiscard]] double LeftThumbStart() const { return PixelOf(m_left); }
    [[nodiscard]] double RightThumbStart() const { return m_thumbWidth + PixelOf(m_right); }

    // A press at a pixel position: which element it grabs (kNone outside the thumbs and the bar
    // between them) and the grab offset from that element's centre.
    Drag Press(double position);
    // The pointer moved to a pixel position while dragging: the new Left and/or Right and the end the
    // notification names; false when nothing is being dragged.
    bool MoveTo(double position, Changed* changed);
    void Release() { m_drag = Drag::kNone; }
    [[nodiscard]] Drag Dragging() const { return m_drag; }
    [[nodiscard]] double GrabOffset() const { return m_grabOffset; }

    // An arrow key: one step of (Max − Min) / trackLength down (decrease) or up, both ends on the
    // step grid; with shift only the right end moves. False when refused (no step, or an end would
    // leave the track); otherwise *changed is kBothChanged or kRightChanged.
    bool Step(bool decrease, bool shift, Changed* changed);

private:
    double m_min = 0;
    double m_max = 1;
    double m_left = 0;
    double m_right = 1;
    bool m_inverted = false;
    bool m_visual = false;
    int m_thumbWidth = 0;
    int m_trackLength = 0;
    Drag m_drag = Drag::kNone;
    double m_grabOffset = 0;
};
