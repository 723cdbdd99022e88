/*
 * Asks an add-on for its settings view and either reports its state or clears its check box. Both
 * entry points get the view from MakeSettingsView, which owns it until it goes into a window.
 * RunSettings only reads the view, while TurnCompressionOff hands it to a window whose thread must
 * deliver the box's message before the result is known.
 */
#include "settings_view.h"

#include "cli.h"

#include "Control.h"
#include "Window.h"

#include <cstdio>
#include <memory>

namespace {

struct ReceivedView {
    std::unique_ptr<BView> view;
    BControl* control = nullptr; // the same view, when it is a control
    BRect extent;
};

bool MakeSettingsView(const LoadedAddon& addon, ReceivedView& received, std::string& error)
{
    BView* view = nullptr;
    const status_t status = addon.makeConfig(nullptr, &view, &received.extent);
    // Owned before the status is checked, so a view that came along with a failing status is still
    // deleted.
    received.view.reset(view);
    if (status != B_OK || view == nullptr) {
        error = "the add-on " + addon.path + " could not make its settings view";
        return false;
    }
    received.control = dynamic_cast<BControl*>(view);
    if (received.control == nullptr) {
        error = "the add-on " + addon.path
            + " has a settings view without a check box; use a Tarnwick add-on";
        return false;
    }
    return true;
}

} // namespace

bool TurnCompressionOff(const LoadedAddon& addon, std::string& error)
{
    ReceivedView received;
    if (!MakeSettingsView(addon, received, error))
        return false;
    BControl* box = received.control;
    // The extent keeps its size but moves to 100, 100: one from 0 to 199 across gives a window
    // from 100 to 299.
    BWindow window(BRect(100.0f, 100.0f, 100.0f + received.extent.Width(),
                       100.0f + received.extent.Height()),
        "Tarnwick settings");
    // The window owns the view from here; `box` still points to it.
    window.AddChild(received.view.release());
    window.Show();

    // Once shown, the window runs its own thread, so the box is touched only under the lock. The
    // lock is released before the wait because that thread needs it to dispatch the message.
    window.Lock();
    box->SetValue(B_CONTROL_OFF);
    const status_t invoked = box->Invoke();
    window.Unlock();
    if (invoked != B_OK || !window.WaitForPostedMessages()) {
        error = "the add-on's settings view did not take the change; use a Tarnwick add-on";
        return false;
    }
    // The window deletes the view, in this thread, once its own has ended.
    return true;
}

int RunSettings(const LoadedAddon& addon)
{
    ReceivedView received;
    std::string error;
    if (!MakeSettingsView(addon, received, error)) {
        ReportProblem(error);
        return kExitFailure;
    }
    const BControl& box = *received.control;
    const bool ticked = box.Value() == B_CONTROL_ON;
    const BRect& extent = received.extent;
    std::printf("check box \"%s\": %s\n", box.Label(), ticked ? "ticked" : "unticked");
    std::printf("extent: left %g, top %g, right %g, bottom %g\n", double(extent.left),
        double(extent.top), double(extent.right), double(extent.bottom));
    std::printf("%s\n",
        ticked ? "ILBM files are written with ByteRun1-packed BODY data; "
                 "convert --no-compression unticks the box for one run"
               : "ILBM files are written with an unpacked BODY");
    return kExitSuccess;
}
