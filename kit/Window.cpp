/*
 * Keeps a view's list entry, its handler registration and its back pointer in step under the
 * window's lock.
 */
#include "Window.h"

#include "View.h"

#include <algorithm>

BWindow::~BWindow()
{
    // No view may receive a message while the views go.
    Quit();
    // RemoveChild takes the lock again inside this one, so the looper's lock has to nest.
    Lock();
    while (!fChildren.empty()) {
        BView* view = fChildren.back();
        // This clears the view's fWindow, so its destructor does not try to remove it again.
        RemoveChild(view);
        delete view;
    }
    Unlock();
}

void BWindow::AddChild(BView* view) noexcept
{
    if (view == nullptr)
        return;
    // The old window is left before this one is locked, so AddChild itself does not hold both
    // locks at once.
    if (view->fWindow != nullptr)
        view->fWindow->RemoveChild(view);
    Lock();
    fChildren.push_back(view);
    view->fWindow = this;
    AddHandler(view);
    view->AttachedToWindow();
    Unlock();
}

bool BWindow::RemoveChild(BView* view)
{
    Lock();
    auto found = std::find(fChildren.begin(), fChildren.end(), view);
    const bool present = found != fChildren.end();
    if (present) {
        view->DetachedFromWindow();
        fChildren.erase(found);
        RemoveHandler(view);
        view->fWindow = nullptr;
    }
    Unlock();
    return present;
}

int32 BWindow::CountChildren()
{
    Lock();
    const int32 count = int32(fChildren.size());
    Unlock();
    return count;
}

BView* BWindow::ChildAt(int32 index)
{
    Lock();
    BView* view = index >= 0 && size_t(index) < fChildren.size() ? fChildren[size_t(index)] : nullptr;
    Unlock();
    return view;
}

void BWindow::Show()
{
    Run();
}
