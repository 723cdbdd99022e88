// The add-on's settings view: one check box labelled "Compression", ticked
// while ILBM BODY rows are packed with ByteRun1. Toggling it stores 0 or 1 in
// compression_setting at once, for every later conversion in the process.
// The view keeps no state of its own, and is not refreshed from the setting
// after it was built.
#pragma once

#include "CheckBox.h"

// The command of the check box's message.
constexpr uint32 kCompressionChanged = FourCharCode("chco");

class IFFConfigView : public BCheckBox {
public:
    // Ticked when compression_setting is 1, unticked otherwise.
    IFFConfigView();
    ~IFFConfigView() override;

    // A kCompressionChanged message stores 1 when the box is ticked and 0
    // for any other value; every other message goes to BCheckBox.
    void MessageReceived(BMessage* message) override;
    // Makes the view the target of its own message before BCheckBox's
    // AttachedToWindow runs, so that toggling comes back to this view in the
    // window's thread.
    void AttachedToWindow() override;
};
