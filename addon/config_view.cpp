#include "config_view.h"

#include "setting.h"

namespace {

// The frame before ResizeToPreferred fits it to the label.
constexpr BRect kInitialFrame(0.0f, 0.0f, 90.0f, 17.0f);

static_assert((B_FOLLOW_LEFT | B_FOLLOW_TOP) == 0x1212);
static_assert((B_WILL_DRAW | B_NAVIGABLE) == 0x22000000);

} // namespace

// The base takes the message and releases it.
IFFConfigView::IFFConfigView()
    : BCheckBox(kInitialFrame, "", "Compression", new BMessage(kCompressionChanged),
        B_FOLLOW_LEFT | B_FOLLOW_TOP, B_WILL_DRAW | B_NAVIGABLE)
{
    // The byte is compared with 1, not tested for non-zero.
    if (compression_setting.load(std::memory_order_relaxed) == 1)
        SetValue(B_CONTROL_ON);
}

IFFConfigView::~IFFConfigView() = default;

void IFFConfigView::MessageReceived(BMessage* message)
{
    if (message->what == kCompressionChanged) {
        compression_setting.store(Value() == B_CONTROL_ON ? 1 : 0, std::memory_order_relaxed);
        return;
    }
    BCheckBox::MessageReceived(message);
}

void IFFConfigView::AttachedToWindow()
{
    SetTarget(this, nullptr);
    BCheckBox::AttachedToWindow();
}
