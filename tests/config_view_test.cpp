// The settings view: the "Compression" check box and what toggling it does to
// the add-on's one setting.

#include "addon/config_view.h"
#include "addon/exports.h"
#include "addon/setting.h"

#include "Window.h"
#include "formats/ilbm.h"
#include "support/bitmap_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

// Puts the setting back as the add-on loads it, whatever a test left.
class ConfigView : public testing::Test {
protected:
    void TearDown() override { compression_setting.store(1); }
};

// Collects the messages that a view passes on.
class MessageRecorder : public BHandler {
public:
    struct Received {
        BMessage* message;
        uint32 what;
    };

    void MessageReceived(BMessage* message) override
    {
        received.push_back({ message, message->what });
    }

    std::vector<Received> received;
};

// A config view that notes every SetTarget call and the thread of every
// message it is handed, and otherwise behaves as IFFConfigView.
class WatchedConfigView : public IFFConfigView {
public:
    struct TargetCall {
        const BHandler* handler;
        const BLooper* looper;
    };

    status_t SetTarget(const BHandler* handler, const BLooper* looper) override
    {
        targetCalls.push_back({ handler, looper });
        return IFFConfigView::SetTarget(handler, looper);
    }

    void MessageReceived(BMessage* message) override
    {
        messageThreads.push_back(std::this_thread::get_id());
        IFFConfigView::MessageReceived(message);
    }

    std::vector<TargetCall> targetCalls;
    std::vector<std::thread::id> messageThreads;
};

BRect WindowFrame()
{
    return BRect(50.0f, 50.0f, 250.0f, 150.0f);
}

// What a click on the box does: the value changes, and the box sends its
// message, which the window's thread delivers.
void SetAndInvoke(BWindow& window, BControl& box, int32 value)
{
    window.Lock();
    box.SetValue(value);
    ASSERT_EQ(box.Invoke(), B_OK);
    window.Unlock();
    ASSERT_TRUE(window.WaitForPostedMessages());
}

TEST_F(ConfigView, ConstructionValuesAndInitialStateFollowTheSetting)
{
    struct Case {
        uint8 setting;
        int32 value;
    };
    // The byte is compared with 1: any other value builds an unticked box.
    const Case cases[] = { { 1, B_CONTROL_ON }, { 0, B_CONTROL_OFF }, { 2, B_CONTROL_OFF },
        { 255, B_CONTROL_OFF } };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testing::Message() << "setting " << int(testCase.setting));
        compression_setting.store(testCase.setting);
        IFFConfigView view;
        EXPECT_EQ(view.Value(), testCase.value);
        EXPECT_STREQ(view.Label(), "Compression");
        EXPECT_STREQ(view.Name(), "");
        EXPECT_EQ(view.ResizingMode(), 0x1212u);
        EXPECT_EQ(view.Flags(), 0x22000000u);
        ASSERT_NE(view.Message(), nullptr);
        EXPECT_EQ(view.Message()->what, FourCharCode("chco"));
        const BRect frame = view.Frame();
        EXPECT_EQ(frame.left, 0.0f);
        EXPECT_EQ(frame.top, 0.0f);
        EXPECT_EQ(frame.right, 90.0f);
        EXPECT_EQ(frame.bottom, 17.0f);
        // Building a view never writes the setting.
        EXPECT_EQ(compression_setting.load(), testCase.setting);
    }
}

TEST_F(ConfigView, TogglingInAWindowStoresTheSetting)
{
    BWindow window(WindowFrame(), "settings");
    auto* view = new WatchedConfigView;
    window.AddChild(view);
    window.Show();
    ASSERT_EQ(view->Value(), B_CONTROL_ON);

    struct Step {
        int32 value;
        uint8 setting;
    };
    // Unticking stores 0 and ticking 1; a value that is neither stores 0.
    const Step steps[] = { { B_CONTROL_OFF, 0 }, { B_CONTROL_ON, 1 }, { 2, 0 }, { B_CONTROL_ON, 1 },
        { -1, 0 } };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "value " << step.value);
        SetAndInvoke(window, *view, step.value);
        EXPECT_EQ(compression_setting.load(), step.setting)
            << "have " << int(compression_setting.load()) << ", want " << int(step.setting);
    }
    // Every message came back to the view in the window's own thread.
    ASSERT_EQ(view->messageThreads.size(), std::size(steps));
    for (std::thread::id thread : view->messageThreads) {
        EXPECT_NE(thread, std::this_thread::get_id());
        EXPECT_EQ(thread, window.Thread());
    }
}

TEST_F(ConfigView, TwoViewsShareTheSettingButNotTheirState)
{
    BWindow window(WindowFrame(), "settings");
    auto* first = new IFFConfigView;
    auto* second = new IFFConfigView;
    window.AddChild(first);
    window.AddChild(second);
    window.Show();

    SetAndInvoke(window, *first, B_CONTROL_OFF);
    EXPECT_EQ(compression_setting.load(), 0);
    // The other box is not refreshed from the setting.
    EXPECT_EQ(second->Value(), B_CONTROL_ON);

    // Its own message stores its own state.
    SetAndInvoke(window, *second, second->Value());
    EXPECT_EQ(compression_setting.load(), 1);
    EXPECT_EQ(first->Value(), B_CONTROL_OFF);
}

TEST_F(ConfigView, OtherMessagesGoToTheBaseUnchanged)
{
    IFFConfigView view;
    MessageRecorder next;
    view.SetNextHandler(&next);

    // A scripting request ("PSET") and a stray code: the base passes both on
    // to the next handler, the very message and its code as they came.
    for (uint32 code : { FourCharCode("PSET"), FourCharCode("chcO"), uint32(0) }) {
        SCOPED_TRACE(code);
        next.received.clear();
        compression_setting.store(1);
        BMessage message(code);
        view.SetValue(B_CONTROL_OFF);
        view.MessageReceived(&message);
        ASSERT_EQ(next.received.size(), 1u);
        EXPECT_EQ(next.received[0].message, &message);
        EXPECT_EQ(next.received[0].what, code);
        EXPECT_EQ(message.what, code);
        EXPECT_EQ(compression_setting.load(), 1);
    }

    // The view's own message is handled and not passed on.
    next.received.clear();
    BMessage own(kCompressionChanged);
    view.MessageReceived(&own);
    EXPECT_TRUE(next.received.empty());
    EXPECT_EQ(compression_setting.load(), 0);
}

TEST_F(ConfigView, AttachingTargetsTheViewBeforeTheBaseRuns)
{
    BWindow firstWindow(WindowFrame(), "first");
    auto* view = new WatchedConfigView;
    firstWindow.AddChild(view);

    // Had the base's AttachedToWindow come first, it would have found no
    // target and aimed the box at the window before the view took it over.
    ASSERT_EQ(view->targetCalls.size(), 1u);
    EXPECT_EQ(view->targetCalls[0].handler, view);
    EXPECT_EQ(view->targetCalls[0].looper, nullptr);
    BLooper* looper = nullptr;
    EXPECT_EQ(view->Target(&looper), view);
    EXPECT_EQ(looper, &firstWindow);

    // Again on every attachment, and the target follows the view's window.
    ASSERT_TRUE(firstWindow.RemoveChild(view));
    BWindow secondWindow(WindowFrame(), "second");
    secondWindow.AddChild(view);
    ASSERT_EQ(view->targetCalls.size(), 2u);
    EXPECT_EQ(view->targetCalls[1].handler, view);
    EXPECT_EQ(view->targetCalls[1].looper, nullptr);
    EXPECT_EQ(view->Target(&looper), view);
    EXPECT_EQ(looper, &secondWindow);

    secondWindow.Show();
    SetAndInvoke(secondWindow, *view, B_CONTROL_OFF);
    EXPECT_EQ(compression_setting.load(), 0);
}

// The BMHD compression byte of the ILBM that Translate writes for a small
// bitmap: the writer puts BMHD first, so the byte lies at 12 (FORM header)
// + 8 (chunk header) + 10.
uint8 WrittenCompression()
{
    constexpr size_t kCompressionOffset = kFormHeaderBytes + kChunkHeaderBytes + 10;
    const std::vector<uint8> bitmap
        = MakeBitmapStream(MakeBitmapHeader(16, 2, B_CMAP8, 16), std::vector<uint8>(32, 7));
    MemoryIO source(bitmap);
    MemoryIO destination;
    translator_info info = {};
    info.type = B_TRANSLATOR_BITMAP;
    EXPECT_EQ(Translate(&source, &info, nullptr, kIlbmId, &destination), B_OK);
    const std::span<const uint8> bytes = destination.Buffer();
    EXPECT_GT(bytes.size(), kCompressionOffset);
    EXPECT_EQ(ReadBigEndian32(bytes.data() + kFormHeaderBytes), kBmhdId);
    return bytes.size() > kCompressionOffset ? bytes[kCompressionOffset] : 0xFF;
}

TEST_F(ConfigView, TheBoxSwitchesPackingForLaterConversions)
{
    BWindow window(WindowFrame(), "settings");
    auto* view = new IFFConfigView;
    window.AddChild(view);
    window.Show();
    EXPECT_EQ(WrittenCompression(), kCompressionByteRun1);
    SetAndInvoke(window, *view, B_CONTROL_OFF);
    EXPECT_EQ(WrittenCompression(), kCompressionNone);
    EXPECT_EQ(WrittenCompression(), kCompressionNone);
    SetAndInvoke(window, *view, B_CONTROL_ON);
    EXPECT_EQ(WrittenCompression(), kCompressionByteRun1);
}

TEST_F(ConfigView, MakeConfigReturnsTheViewAndItsFittedExtent)
{
    BView* view = nullptr;
    BRect extent(-5.0f, -5.0f, -5.0f, -5.0f);
    ASSERT_EQ(MakeConfig(nullptr, &view, &extent), B_OK);
    std::unique_ptr<BView> owner(view);
    ASSERT_NE(view, nullptr);
    auto* box = dynamic_cast<IFFConfigView*>(view);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->Value(), B_CONTROL_ON);

    const BRect bounds = view->Bounds();
    EXPECT_EQ(extent.left, bounds.left);
    EXPECT_EQ(extent.top, bounds.top);
    EXPECT_EQ(extent.right, bounds.right);
    EXPECT_EQ(extent.bottom, bounds.bottom);
    // Fitted to the label as the font measures it, not the 90 x 17 frame.
    const float labelWidth = view->StringWidth("Compression");
    EXPECT_EQ(extent.Width(), kCheckBoxLabelOffset + labelWidth)
        << "have " << extent.Width() << ", want " << kCheckBoxLabelOffset + labelWidth;
    EXPECT_NE(extent.Width(), 90.0f);
    EXPECT_EQ(extent.Height(), kFontLineHeight + kCheckBoxVerticalMargin);
    EXPECT_NE(extent.Height(), 17.0f);

    // A longer label makes a wider box.
    box->SetLabel("Compression of BODY rows");
    box->ResizeToPreferred();
    EXPECT_EQ(view->Bounds().Width(), extent.Width() + view->StringWidth(" of BODY rows"));

    EXPECT_EQ(MakeConfig(nullptr, nullptr, &extent), B_BAD_VALUE);
    EXPECT_EQ(MakeConfig(nullptr, &view, nullptr), B_BAD_VALUE);
}

} // namespace
