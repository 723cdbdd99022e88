// A view with a label and a value that sends its message when the user
// changes it.
#pragma once

#include "Invoker.h"
#include "View.h"

#include <string>

constexpr int32 B_CONTROL_OFF = 0;
constexpr int32 B_CONTROL_ON = 1;

class BControl : public BView, public BInvoker {
public:
    // Takes ownership of `message`, which may be null. The value starts at
    // B_CONTROL_OFF.
    BControl(BRect frame, const char* name, const char* label, BMessage* message,
        uint32 resizingMode, uint32 flags)
        : BView(frame, name, resizingMode, flags),
          BInvoker(message, nullptr, nullptr),
          fLabel(label != nullptr ? label : "")
    {
    }
    ~BControl() override;

    // A control that has no target yet sends its messages to its window.
    void AttachedToWindow() override;

    const char* Label() const { return fLabel.c_str(); }
    // Without memory for the label, the process ends.
    virtual void SetLabel(const char* label) noexcept;
    // Any value is kept as given; the controls here only ever set
    // B_CONTROL_OFF and B_CONTROL_ON themselves.
    virtual void SetValue(int32 value);
    int32 Value() const { return fValue; }

private:
    std::string fLabel;
    int32 fValue = B_CONTROL_OFF;
};
