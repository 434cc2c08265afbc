#include "ByteSink.h"
#include "HostedMirl.h"
#include "ImposingHost.h"
#include "SnapshotTap.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using mirl::test::ImposingHost;

// The metal body's middle tone, which the editor shows around a panel it cannot size to the window.
const juce::Colour letterbox{0xffc8c8c8u};

class ImposedSize : public mirl::test::HostedMirlTest
{
protected:
    // Runs the message loop until `done` holds or `limitMs` has passed.
    static bool waitFor(const std::function<bool()>& done, int limitMs = 5000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)limitMs;
        while (!done())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            pumpMessages(10);
        }
        return true;
    }

    // The panel as the plug-in draws it at `width`, for the drawer as saved.
    juce::Image panelAt(int width)
    {
        auto* tap = static_cast<mirl::IEditorSnapshot*>(
            mirl::host::queryProcessorInterface(plugin(), mirl::editorSnapshotIid));
        if (tap == nullptr)
            return {};
        mirl::EditorSnapshotRequest request;
        request.width = width;
        mirl::ByteSink png;
        const bool drawn = tap->drawEditorPng(&request, &png) == 0;
        tap->release();
        return drawn ? juce::ImageFileFormat::loadFrom(png.bytes().data(), png.bytes().size())
                     : juce::Image();
    }

    // Pixels where the host window shows through.
    static int unpaintedPixels(const juce::Image& shot)
    {
        int count = 0;
        for (int y = 0; y < shot.getHeight(); ++y)
            for (int x = 0; x < shot.getWidth(); ++x)
                count += shot.getPixelAt(x, y) == ImposingHost::uncovered;
        return count;
    }

    // Mean difference per channel between the shot's `area` and the panel drawn alone at that size.
    static double meanDifference(const juce::Image& shot, juce::Rectangle<int> area, const juce::Image& panel)
    {
        if (panel.getWidth() != area.getWidth() || panel.getHeight() != area.getHeight())
            return 255.0;
        double sum = 0.0;
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                const auto a = shot.getPixelAt(area.getX() + x, area.getY() + y);
                const auto b = panel.getPixelAt(x, y);
                sum += std::abs(a.getRed() - b.getRed()) + std::abs(a.getGreen() - b.getGreen()) +
                       std::abs(a.getBlue() - b.getBlue());
            }
        return sum / (3.0 * area.getWidth() * area.getHeight());
    }

    // Pixels of the shot outside `area` that are not the letterbox colour, leaving out the editor's corner
    // resizer in the window's bottom-right corner.
    static int offLetterbox(const juce::Image& shot, juce::Rectangle<int> area)
    {
        const auto resizer = shot.getBounds().removeFromBottom(resizerSize).removeFromRight(resizerSize);
        int count = 0;
        for (int y = 0; y < shot.getHeight(); ++y)
            for (int x = 0; x < shot.getWidth(); ++x)
                if (!area.contains(x, y) && !resizer.contains(x, y))
                    count += shot.getPixelAt(x, y).getARGB() != letterbox.getARGB();
        return count;
    }
    static constexpr int resizerSize = 20;
};

// A window manager resizes the host's window and the host sets that size on the view without asking.
// The editor answers with the nearest size it takes; a host that follows settles there, and one that
// cannot shows the panel whole, centred in the body colour.
TEST_F(ImposedSize, TheEditorAnswersAnImposedSizeAndLetterboxesWhenTheHostKeepsIt)
{
    struct Case
    {
        bool drawerOpen;
        bool hostFollows;
        int width, height;
        int settledWidth, settledHeight;
        juce::Rectangle<int> panel;
    };
    const Case cases[] = {
        {true, true, 1300, 466, 1106, 466, {0, 0, 1106, 466}},
        {false, true, 1300, 566, 1300, 330, {0, 0, 1300, 330}},
        {false, true, 3000, 900, 2144, 544, {0, 0, 2144, 544}},
        {true, true, 600, 300, 804, 339, {0, 0, 804, 339}},
        {true, false, 1300, 466, 1300, 466, {97, 0, 1105, 466}},
        {false, false, 1300, 566, 1300, 566, {0, 118, 1300, 330}},
        {false, false, 1880, 700, 1880, 700, {0, 111, 1880, 477}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.width) + "x" + juce::String(c.height) +
                     (c.drawerOpen ? " open" : " closed") +
                     (c.hostFollows ? ", host follows" : ", host keeps its size"));
        restoreDrawer(c.drawerOpen, 0);
        ImposingHost host(plugin(), juce::File(MIRL_TEST_BUNDLE), c.hostFollows);
        juce::String reason;
        ASSERT_TRUE(host.isOpen(reason)) << reason;
        pumpMessages(200);

        const juce::Point<int> settled{c.settledWidth, c.settledHeight};
        if (c.hostFollows)
        {
            EXPECT_EQ(host.askedSize(c.width, c.height), settled) << "a host that asks is answered otherwise";
        }
        host.impose(c.width, c.height);
        ASSERT_TRUE(waitFor([&] { return host.resizeRequests() > 0; })) << "the editor never answered";
        EXPECT_TRUE(waitFor([&] { return host.viewSize() == settled && host.windowSize() == settled; }))
            << "view " << host.viewSize().toString() << ", window " << host.windowSize().toString();
        // Long enough for the editor to have given up waiting for the host: it must end at the settled size.
        pumpMessages(600);
        EXPECT_TRUE(waitFor([&] { return host.viewSize() == settled; }))
            << "view " << host.viewSize().toString();

        if (!host.isWhollyOnScreen())
        {
            // Wider than the test display: only the size is checked.
            continue;
        }
        // The letterboxed panel arrives with the editor's next paint, which a slow build can take a while to
        // render: wait for the picture itself.
        const auto expected = panelAt(c.panel.getWidth());
        juce::Image shot;
        waitFor(
            [&]
            {
                shot = host.capture();
                return unpaintedPixels(shot) == 0 && offLetterbox(shot, c.panel) == 0 &&
                       meanDifference(shot, c.panel, expected) < 2.0;
            },
            20000);
        EXPECT_EQ(unpaintedPixels(shot), 0);
        EXPECT_EQ(offLetterbox(shot, c.panel), 0);
        EXPECT_LT(meanDifference(shot, c.panel, expected), 2.0);
    }
}
} // namespace
