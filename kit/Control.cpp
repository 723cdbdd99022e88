#include "Control.h"

#include "Window.h"

BControl::BControl(BRect frame, const char* name, const char* label, BMessage* message,
    uint32 resizingMode, uint32 flags)
    : BView(frame, name, resizingMode, flags),
      BInvoker(message, nullptr, nullptr),
      fLabel(label != nullptr ? label : "")
{
}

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

void BControl::SetLabel(const char* label)
{
    fLabel = label != nullptr ? label : "";
}

void BControl::SetValue(int32 value)
{
    fValue = value;
}
