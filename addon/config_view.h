// The settings view of an add-on whose one setting is compression: one
// check box labelled "Compression", ticked while BODY rows are packed with
// ByteRun1. Toggling it stores 0 or 1 in the add-on's setting at once, for
// every later conversion in the process. The view keeps no state of its
// own, and is not refreshed from the setting after it was built. Each
// add-on names its own setting; IFFConfigView is the ILBM add-on's.
#pragma once

#include "CheckBox.h"
#include "setting.h"

#include <atomic>
#include <new>

// The command of the check box's message.
constexpr uint32 kCompressionChanged = FourCharCode("chco");

template <std::atomic<uint8>& Setting>
class CompressionConfigView : public BCheckBox {
public:
    // Ticked when the setting is 1, unticked otherwise. The base takes the
    // message and releases it.
    CompressionConfigView()
        : BCheckBox(BRect(0.0f, 0.0f, 90.0f, 17.0f), "", "Compression",
            new BMessage(kCompressionChanged), B_FOLLOW_LEFT | B_FOLLOW_TOP,
            B_WILL_DRAW | B_NAVIGABLE)
    {
        // The byte is compared with 1, not tested for non-zero.
        if (Setting.load(std::memory_order_relaxed) == 1)
            SetValue(B_CONTROL_ON);
    }
    ~CompressionConfigView() override = default;

    // A kCompressionChanged message stores 1 when the box is ticked and 0
    // for any other value; every other message goes to BCheckBox.
    void MessageReceived(BMessage* message) override
    {
        if (message->what == kCompressionChanged) {
            Setting.store(Value() == B_CONTROL_ON ? 1 : 0, std::memory_order_relaxed);
            return;
        }
        BCheckBox::MessageReceived(message);
    }

    // Makes the view the target of its own message before BCheckBox's
    // AttachedToWindow runs, so that toggling comes back to this view in the
    // window's thread.
    void AttachedToWindow() override
    {
        SetTarget(this, nullptr);
        BCheckBox::AttachedToWindow();
    }
};

static_assert((B_FOLLOW_LEFT | B_FOLLOW_TOP) == 0x1212);
static_assert((B_WILL_DRAW | B_NAVIGABLE) == 0x22000000);

using IFFConfigView = CompressionConfigView<compression_setting>;
extern template class CompressionConfigView<compression_setting>;

// MakeConfig of an add-on with the view `View`: creates the view and
// stores it, owned by the caller from then on, in `view`, and its bounds
// after sizing in `extent`. Returns B_OK; B_BAD_VALUE for a null `view` or
// `extent`, B_NO_MEMORY when the view could not be made (`view` is then
// null).
template <class View>
status_t MakeCompressionConfig(BView** view, BRect* extent)
{
    if (view == nullptr || extent == nullptr)
        return B_BAD_VALUE;
    try {
        *view = new View;
    } catch (...) {
        *view = nullptr;
        return B_NO_MEMORY;
    }
    // The extent follows the label in the view's font, not the first frame.
    (*view)->ResizeToPreferred();
    const BRect bounds = (*view)->Bounds();
    extent->left = bounds.left;
    extent->top = bounds.top;
    extent->right = bounds.right;
    extent->bottom = bounds.bottom;
    return B_OK;
}
