/*
 * Opens the plug-in's editor through the VST3 host and checks its size, its texts, its behaviour
 * while audio runs and the pictures it draws of itself. The tests that show a window share one
 * cycle: openOnScreen, changes followed by pumped messages, then close, which lets deferred calls
 * finish before the view is destroyed. Editor work stays on the test's thread, which has to pump
 * messages for anything queued to happen. Audio runs on a second thread in one test, which reports
 * back through atomics.
 */
#include "ByteSink.h"
#include "DependentTexts.h"
#include "HostedMirl.h"
#include "SnapshotTap.h"

#include <atomic>
#include <functional>
#include <thread>

namespace
{
class HostedEditor : public mirl::test::HostedMirlTest
{
protected:
    // The host's window around the plug-in's view, on screen as a DAW shows it.
    std::unique_ptr<juce::AudioProcessorEditor> openOnScreen()
    {
        // The caller owns the editor. JUCE hands back the existing one while it lives, so it must
        // be destroyed before a new one can be opened. A null result is passed on for the caller
        // to assert.
        std::unique_ptr<juce::AudioProcessorEditor> editor(plugin().createEditorIfNeeded());
        if (editor != nullptr)
        {
            // Puts the editor in a native window of its own, which gives it the peer that the
            // resize test asks for.
            editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
            editor->setVisible(true);
            pumpMessages(50);
        }
        return editor;
    }

    // JUCE's own host answers a resize of the embedded view with a deferred call into its window, which
    // must have run before the window goes: let the window settle, then run everything queued so far.
    static void close(std::unique_ptr<juce::AudioProcessorEditor>& editor)
    {
        pumpMessages(100);
        bool drained = false;
        // Messages run in order, so once this one has run, those queued before it have too. It
        // writes to a local variable by reference, so the function must not return until the flag
        // is set.
        juce::MessageManager::callAsync([&drained] { drained = true; });
        while (!drained)
            pumpMessages(5);
        editor.reset();
    }
};

TEST_F(HostedEditor, OpensAtThePanelSizeForTheSavedDrawer)
{
    EXPECT_TRUE(plugin().hasEditor());
    {
        // The inner scope destroys this editor before the drawer is changed, so that the second
        // one is built anew and reads the restored state.
        std::unique_ptr<juce::AudioProcessorEditor> editor(plugin().createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->getWidth(), 1072);
        EXPECT_EQ(editor->getHeight(), 272);
    }
    restoreDrawer(true, 1);
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin().createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getWidth(), 1072);
    // The open drawer adds 180 to the height of 272 and leaves the width alone.
    EXPECT_EQ(editor->getHeight(), 452);
}

// A host asks the view whether a size suits it; the plug-in answers with the largest window of its
// aspect that fits the asked size within its limits.
TEST_F(HostedEditor, HostResizesHonourTheAspectAndLimits)
{
    struct Case
    {
        bool drawerOpen;
        int askedWidth, askedHeight, width, height;
    };
    // Closed, the shape is 1072 by 272; open, 1072 by 452. The tighter side decides: 2144x300 is
    // bound by its height, as 300 * 1072 / 272 is just over 1182, and 1340x2000 by its width, as
    // 1340 * 452 / 1072 = 565. Sizes outside the limits end at a width of 804 or 2144, even when
    // 804 is wider than what was asked for.
    const Case cases[] = {
        {false, 2144, 544, 2144, 544}, {false, 3000, 3000, 2144, 544}, {false, 500, 500, 804, 204},
        {false, 2144, 300, 1183, 300}, {true, 2144, 904, 2144, 904},   {true, 600, 200, 804, 339},
        {true, 1340, 2000, 1340, 565},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.askedWidth) + "x" + juce::String(c.askedHeight) +
                     (c.drawerOpen ? " open" : " closed"));
        // The drawer's state is restored first because the editor takes its size from it when it
        // opens.
        restoreDrawer(c.drawerOpen, 0);
        auto editor = openOnScreen();
        ASSERT_NE(editor, nullptr);
        ASSERT_NE(editor->getPeer(), nullptr);
        editor->setSize(c.askedWidth, c.askedHeight);
        pumpMessages(30);
        EXPECT_EQ(editor->getWidth(), c.width);
        EXPECT_EQ(editor->getHeight(), c.height);
        close(editor);
    }
}

// Each text that depends on another parameter follows it, whichever of them the host changes last, and
// after a state restore.
TEST_F(HostedEditor, DependentTextsFollowTheHostsChanges)
{
    using namespace mirl::test;
    for (const auto& [id, text] : dependentStartTexts)
        setText(id, text);
    auto editor = openOnScreen();
    ASSERT_NE(editor, nullptr);

    struct Step
    {
        const char* id;
        const char* text;
        // Makes the same change to the expected settings as the text makes in the plug-in. The
        // changes add up, so a step is checked on top of those before it.
        std::function<void(DependentSettings&)> change;
    };
    const Step steps[] = {
        {"mode", "BUS", [](DependentSettings& s) { s.mode = 1; }},
        {"mode", "FET", [](DependentSettings& s) { s.mode = 2; }},
        {"mode", "OPTO", [](DependentSettings& s) { s.mode = 3; }},
        {"mode", "BUS", [](DependentSettings& s) { s.mode = 1; }},
        {"autorelease", "Off", [](DependentSettings& s) { s.autoRelease = false; }},
        {"autorelease", "On", [](DependentSettings& s) { s.autoRelease = true; }},
        {"ratio", "4", [](DependentSettings& s) { s.ratio = 4.0; }},
        {"knee", "0", [](DependentSettings& s) { s.kneeDb = 0.0; }},
        {"threshold", "-20", [](DependentSettings& s) { s.thresholdDb = -20.0; }},
        {"mode", "VARI-MU", [](DependentSettings& s) { s.mode = 4; }},
        {"mode", "FET", [](DependentSettings& s) { s.mode = 2; }},
    };
    DependentSettings expected;
    mirl::PanelReadout shown;
    // The start has to be right before the steps begin, or their failures would say nothing about
    // the change they make.
    ASSERT_TRUE(waitForPanel([&](const auto& r) { return showsDependents(r, expected); }, shown))
        << describe(shown);
    juce::MemoryBlock savedInBus;
    for (const auto& step : steps)
    {
        SCOPED_TRACE(juce::String(step.id) + " " + step.text);
        setText(step.id, step.text);
        step.change(expected);
        EXPECT_TRUE(waitForPanel([&](const auto& r) { return showsDependents(r, expected); }, shown))
            << describe(shown) << " instead of " << describe(expected);
        // Saved in the middle of the walk: BUS, auto release on and ratio 4, but knee and
        // threshold still at their start values.
        if (juce::String(step.id) == "ratio")
            plugin().getStateInformation(savedInBus);
    }

    SCOPED_TRACE("state restore");
    plugin().setStateInformation(savedInBus.getData(), (int)savedInBus.getSize());
    // By now the mode is FET, the knee 0 and the threshold -20, so the restore has to bring back
    // three values: BUS, -30 and 3. The ratio of 4 was already in the saved state.
    expected = {1, true, -30.0, 4.0, 3.0};
    EXPECT_TRUE(waitForPanel([&](const auto& r) { return showsDependents(r, expected); }, shown))
        << describe(shown) << " instead of " << describe(expected);
    close(editor);
}

TEST_F(HostedEditor, OpenResizeAndCloseWhileAudioRuns)
{
    plugin().prepareToPlay(48000.0, 512);
    std::atomic<bool> running{true};
    std::atomic<int> blocks{0};
    // The audio thread just lowers this flag, and the test's own thread checks it after the join.
    std::atomic<bool> finite{true};
    std::thread audio(
        [&]
        {
            // JUCE processes in place, so one buffer must have room for the inputs or the outputs,
            // whichever are more.
            juce::AudioBuffer<float> buffer(
                juce::jmax(plugin().getTotalNumInputChannels(), plugin().getTotalNumOutputChannels()), 512);
            juce::MidiBuffer midi;
            juce::Random random(7);
            while (running)
            {
                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    for (int i = 0; i < buffer.getNumSamples(); ++i)
                        buffer.setSample(ch, i, random.nextFloat() - 0.5f);
                plugin().processBlock(buffer, midi);
                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    for (int i = 0; i < buffer.getNumSamples(); ++i)
                        if (!std::isfinite(buffer.getSample(ch, i)))
                            finite = false;
                ++blocks;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        auto editor = openOnScreen();
        ASSERT_NE(editor, nullptr);
        for (const auto& size :
             {juce::Point<int>{900, 228}, juce::Point<int>{2144, 544}, juce::Point<int>{804, 204},
              juce::Point<int>{1500, 381}, juce::Point<int>{1072, 272}})
        {
            editor->setSize(size.x, size.y);
            pumpMessages(40);
        }
        // The last size asked for was the default one, and it must come back exactly after the
        // larger and smaller ones.
        EXPECT_EQ(editor->getWidth(), 1072);
        EXPECT_EQ(editor->getHeight(), 272);
        close(editor);
    }
    running = false;
    // The thread must be finished before the resources are released, or a block could still be in
    // progress.
    audio.join();
    plugin().releaseResources();
    // Shows that audio really ran alongside the editor; a thread that hardly got going would make
    // the finite check empty.
    EXPECT_GT(blocks.load(), 10);
    EXPECT_TRUE(finite.load());
}

// The plug-in hands its editor's picture to the host as PNG bytes, and the host decides where they go; the
// path form writes the same bytes into the file.
TEST_F(HostedEditor, SnapshotTapHandsThePngBytesToTheHost)
{
    auto* tap = static_cast<mirl::IEditorSnapshot*>(
        mirl::host::queryProcessorInterface(plugin(), mirl::editorSnapshotIid));
    ASSERT_NE(tap, nullptr);
    const std::vector<unsigned char> pngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    struct Case
    {
        int width;
        float scale;
        mirl::SnapshotDrawer drawer;
    };
    for (const auto& c : {Case{mirl::editorMinWidth, 1.0f, mirl::SnapshotDrawer::closed},
                          Case{mirl::editorDefaultWidth, 2.0f, mirl::SnapshotDrawer::duck}})
    {
        SCOPED_TRACE(juce::String(c.width) + " wide at " + juce::String(c.scale));
        mirl::EditorSnapshotRequest request;
        request.width = c.width;
        request.scale = c.scale;
        request.drawer = c.drawer;

        mirl::ByteSink sink;
        ASSERT_EQ(tap->drawEditorPng(&request, &sink), Steinberg::kResultOk);
        const auto& bytes = sink.bytes();
        // Stops here if there are too few bytes, as the comparison below reads as many as the
        // signature holds.
        ASSERT_GT(bytes.size(), pngSignature.size());
        EXPECT_TRUE(std::equal(pngSignature.begin(), pngSignature.end(), bytes.begin()));
        juce::PNGImageFormat png;
        // The stream reads the sink's bytes in place without copying them, so the sink has to
        // outlive it.
        juce::MemoryInputStream in(bytes.data(), bytes.size(), false);
        const auto image = png.decodeImage(in);
        // The picture's width is the asked width times the scale, so a scale of 2 doubles the
        // pixels.
        EXPECT_EQ(image.getWidth(), juce::roundToInt((float)c.width * c.scale));
        EXPECT_GT(image.getHeight(), 0);

        // The file is deleted when this object goes out of scope, at the end of each case.
        const juce::TemporaryFile file(".png");
        ASSERT_EQ(tap->writeEditorPng(&request, file.getFile().getFullPathName().toRawUTF8()),
                  Steinberg::kResultOk);
        juce::MemoryBlock written;
        ASSERT_TRUE(file.getFile().loadFileAsData(written));
        EXPECT_TRUE(written.matches(bytes.data(), bytes.size()));
    }
    mirl::EditorSnapshotRequest request;
    // A missing sink or a missing request must be answered with an error code and not a crash.
    EXPECT_EQ(tap->drawEditorPng(&request, nullptr), Steinberg::kInvalidArgument);
    EXPECT_EQ(tap->drawEditorPng(nullptr, nullptr), Steinberg::kInvalidArgument);
    tap->release();
}
} // namespace
