#include "CheckBox.h"

#include <algorithm>

BCheckBox::BCheckBox(BRect frame, const char* name, const char* label, BMessage* message,
    uint32 resizingMode, uint32 flags)
    : BControl(frame, name, label, message, resizingMode, flags)
{
}

BCheckBox::~BCheckBox() = default;

void BCheckBox::GetPreferredSize(float* width, float* height)
{
    if (width != nullptr)
        *width = kCheckBoxLabelOffset + StringWidth(Label());
    if (height != nullptr)
        *height = std::max(kCheckBoxSize, kFontLineHeight) + kCheckBoxVerticalMargin;
}

void BCheckBox::ResizeToPreferred()
{
    BControl::ResizeToPreferred();
}
