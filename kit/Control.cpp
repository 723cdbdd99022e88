#include "Control.h"

#include "Window.h"

BControl::~BControl() = default;

void BControl::AttachedToWindow()
{
    // Only a control aimed at nothing, neither a handler nor a looper, is
    // aimed at its window.
    BLooper* looper = nullptr;
    if (Target(&looper) == nullptr && looper == nullptr)
        SetTarget(Window());
    BView::AttachedToWindow();
}

void BControl::SetLabel(const char* label) noexcept
{
    fLabel = label != nullptr ? label : "";
}

void BControl::SetValue(int32 value)
{
    fValue = value;
}
