// A control drawn as a small box and its label, ticked while its value is
// B_CONTROL_ON.
//
// Geometry: the box is kCheckBoxSize pixels square at the left edge, and the
// label starts kCheckBoxLabelOffset pixels from the left, so the preferred
// size is kCheckBoxLabelOffset plus the label's width across, and
// kFontLineHeight plus kCheckBoxVerticalMargin down (the box is never taller
// than a line).
#pragma once

#include "Control.h"

constexpr float kCheckBoxSize = 12.0f;
constexpr float kCheckBoxLabelOffset = kCheckBoxSize + 6.0f;
constexpr float kCheckBoxVerticalMargin = 2.0f;

static_assert(kCheckBoxSize <= kFontLineHeight);

class BCheckBox : public BControl {
public:
    BCheckBox(BRect frame, const char* name, const char* label, BMessage* message,
        uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
        uint32 flags = B_WILL_DRAW | B_NAVIGABLE)
        : BControl(frame, name, label, message, resizingMode, flags)
    {
    }
    ~BCheckBox() override;

    void GetPreferredSize(float* width, float* height) override;
    void ResizeToPreferred() override;
};
