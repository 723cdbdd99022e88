/*
 * Works out the check box's preferred size from its label; either output pointer may be null, and
 * that measure is then skipped.
 */
#include "CheckBox.h"

#include <algorithm>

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
