/*
 * Binds the front panel to the plug-in's parameters, feeds it meter, duck and key data, and keeps
 * the window at the panel's aspect. Parameter changes come in through attachments whose callbacks
 * update the panel, and user actions go back out through the same attachments as host gestures.
 * Display refreshes drive feedPanel, with the 30 Hz timer standing in when they stop. The drawer
 * state lives both in the telemetry and in the panel, and the two have to agree before the window
 * is shaped. Size changes are settled over several timer ticks, because a host may refuse a size
 * or impose its own.
 */
#include "PluginEditor.h"

#include "ModeCurves.h"
#include "ParameterTable.h"
#include "SnapshotTap.h"

namespace
{
constexpr float openHeightUnits = mirl::layout::bodyHeight + mirl::layout::trayHeight;
constexpr double openAspect = (double)mirl::layout::designWidth / (double)openHeightUnits;
constexpr double closedAspect = (double)mirl::layout::designWidth / (double)mirl::layout::bodyHeight;
constexpr int minWidth = mirl::editorMinWidth;
constexpr int defaultWidth = mirl::editorDefaultWidth;
constexpr int maxWidth = mirl::editorMaxWidth;
static_assert(defaultWidth == (int)mirl::layout::designWidth, "the editor opens at a pixel per design unit");
// About a second after a height change, enough for a host to have granted or refused it.
constexpr int drawerSettleTicks = 30;
// The body and the first 135 units of the drawer tray: less than that hides the drawer's controls.
constexpr float openNeededUnits = mirl::layout::bodyHeight + 135.0f;
// The height drawerIsCutOff asks for while the drawer is closed.
constexpr float closedNeededUnits = 227.0f;
// Long enough for a host to have followed the window's answer to a size it imposed.
constexpr int answerSettleTicksMax = 10;
// The metal body's middle tone, around the panel at a size the window could not refuse.
const juce::Colour letterboxColour{0xffc8c8c8u};

// The panel is fed at most once per 14.5 ms, so a 120 Hz display feeds on every second refresh.
constexpr double minFeedIntervalSeconds = 0.0145;
// Without a display refresh for this long (window hidden, no display link yet) the timer feeds.
constexpr double vblankSilenceMs = 100.0;
// Caps the time one feed can report, so a long pause does not arrive at the panel as one large
// step.
constexpr float maxFeedSeconds = 0.1f;
// Meters hold this long when no block arrives before they start to fall.
constexpr float stallHoldSeconds = 0.17f;
// On slow displays feeds shorter than this alternate the duck and key part, which halves its rate.
constexpr float slowFeedSeconds = 0.025f;
constexpr auto keyStepSeconds = static_cast<float>(mirl::CompressorEngine::keyHistoryStepSeconds);
// The key trace never lags more than 250 ms behind the audio.
constexpr std::uint32_t maxKeyBacklog = 25;
// After 150 ms of an empty key ring the trace draws silence.
constexpr int keyUnderrunsBeforeSilence = 15;
constexpr float silenceDb = -100.0f;
// A knee at or below this counts as hard and is not remembered as the width to return to.
constexpr float softKneeAboveDb = 0.05f;

// Looked up by parameter id, so these stay right if the parameter table moves a parameter to
// another slot.
constexpr int thresholdSlot = mirl::params::slotOf("threshold"), ratioSlot = mirl::params::slotOf("ratio"),
              attackSlot = mirl::params::slotOf("attack"), releaseSlot = mirl::params::slotOf("release"),
              kneeSlot = mirl::params::slotOf("knee");

bool isOn(float v)
{
    return v > 0.5f;
}

} // namespace

// The order matters: slotParams is filled before any initial update, since the callbacks read
// several parameters at once, and the drawer state is set before the window is shaped from it. The
// timer and the display refresh start last, when all they touch is in place.
MirlEditor::MirlEditor(MirlProcessor& p) : juce::AudioProcessorEditor(p), mirlProcessor(p)
{
    setOpaque(true);
    addAndMakeVisible(panel);

    for (int slot = 0; slot < mirl::layout::numSlots; ++slot)
    {
        const char* id = mirl::layout::slotParameterIds[(size_t)slot];
        slotParams[(size_t)slot] = mirlProcessor.valueTreeState.getParameter(id);
        slotAttachments[(size_t)slot] =
            attach(id,
                   [this, slot](float)
                   {
                       refreshParamText(slot);
                       // These three shape the transfer curve, so a change in one redraws it from
                       // the current values of all three.
                       if (slot == thresholdSlot || slot == ratioSlot || slot == kneeSlot)
                           updateCurve();
                   });
    }

    modeParam = mirlProcessor.valueTreeState.getParameter("mode");
    modeAttachment =
        attach("mode",
               [this](float v)
               {
                   // A "mode" outside the five named modes runs, and is shown and stepped,
                   // as CLEAN.
                   const auto mode = mirl::modeFromIndex(juce::roundToInt(v));
                   panel.setMode(mode, mirl::modes::modeName(mode), mirl::modes::row(mode).rmsDetection);
                   // The attack text shows the mode's effective attack, the release text may turn
                   // to AUTO, and the effective threshold depends on the mode, so a mode change
                   // renews all three.
                   refreshParamText(attackSlot);
                   refreshParamText(releaseSlot);
                   updateEffectiveThreshold();
               });
    autoAttachment = attach("auto", [this](float v) { panel.setAutoMakeup(isOn(v)); });
    autoReleaseAttachment = attach("autorelease",
                                   [this](float v)
                                   {
                                       autoReleaseOn = isOn(v);
                                       panel.setAutoRelease(autoReleaseOn);
                                       // In a mode whose auto release owns the release, this
                                       // switch changes the release text between AUTO and the set
                                       // time.
                                       refreshParamText(releaseSlot);
                                   });
    rmsAttachment = attach("rms", [this](float v) { panel.setRms(isOn(v)); });
    // The parameter says bypassed while the panel shows power, so the sense is inverted here and
    // again in onPower.
    bypassAttachment = attach("bypass", [this](float v) { panel.setPower(v < 0.5f); });
    extKeyAttachment = attach("extkey",
                              [this](float v)
                              {
                                  extKeyOn = isOn(v);
                                  panel.setExternalKey(extKeyOn, extKeyAvailable);
                              });
    oversamplingAttachment =
        attach("oversampling", [this](float v) { panel.setHighQuality(juce::roundToInt(v) > 0); });
    duckAttachment = attach("duck",
                            [this](float v)
                            {
                                duckOn = isOn(v);
                                updateDuck();
                            });
    duckRateAttachment = attach("duckrate",
                                [this](float v)
                                {
                                    duckRate = juce::roundToInt(v);
                                    updateDuck();
                                });
    duckShapeAttachment = attach("duckshape",
                                 [this](float v)
                                 {
                                     duckShape = juce::roundToInt(v);
                                     updateDuck();
                                 });

    connectPanelCallbacks();

    auto& telemetry = mirlProcessor.getTelemetry();

    // Read before the "extkey" initial update below, whose callback passes it to the panel.
    extKeyAvailable = telemetry.extKeyAvailable.load();

    modeAttachment->sendInitialUpdate();
    for (auto& attachment : slotAttachments)
        attachment->sendInitialUpdate();
    for (auto* attachment :
         {&autoAttachment, &autoReleaseAttachment, &extKeyAttachment, &oversamplingAttachment,
          &bypassAttachment, &duckAttachment, &duckRateAttachment, &duckShapeAttachment})
        (*attachment)->sendInitialUpdate();
    // Set straight from the parameter, after the mode's update has handed the panel that mode's
    // own RMS detection flag.
    panel.setRms(isOn(mirlProcessor.valueTreeState.getRawParameterValue("rms")->load()));

    panel.setDrawer(telemetry.drawerOpen.load(), telemetry.drawerPage.load());

    setResizable(true, true);
    applyWindowShape();

    // Levels queued before this editor opened would otherwise be drawn as if they were current.
    telemetry.keyHistory.discardBacklog();

    startTimerHz(30);
    vblank.emplace(this, [this](double seconds) { onVBlank(seconds); });
}

// Members are destroyed in reverse order of declaration: the display refresh callback goes first,
// then the attachments, and only then the panel that their callbacks write to.
MirlEditor::~MirlEditor() = default;

// The id must name an existing parameter, as the result of the lookup is dereferenced. The
// callback receives the value in the parameter's own units, not 0..1, and no undo manager is
// involved.
MirlEditor::Attachment MirlEditor::attach(const char* id, std::function<void(float)> callback)
{
    return std::make_unique<juce::ParameterAttachment>(*mirlProcessor.valueTreeState.getParameter(id),
                                                       std::move(callback), nullptr);
}

// Converts the normalised 0..1 value the parameter holds to its own units, such as dB or a ratio.
float MirlEditor::realValue(int slot) const
{
    const auto* parameter = slotParams[(size_t)slot];
    return parameter->convertFrom0to1(parameter->getValue());
}

// The parameter itself, not the tree's raw value: a listener of the mode runs before that is updated.
int MirlEditor::modeAsSet() const
{
    return juce::roundToInt(modeParam->convertFrom0to1(modeParam->getValue()));
}

mirl::Mode MirlEditor::currentMode() const
{
    return mirl::modeFromIndex(modeAsSet());
}

// Sends the panel a slot's 0..1 position with its text. The text can differ from the parameter's
// own: the release may read AUTO, and the attack shows the time the current mode really uses.
void MirlEditor::refreshParamText(int slot)
{
    const auto* parameter = slotParams[(size_t)slot];
    const float value01 = parameter->getValue();
    auto text = parameter->getText(value01, 0);
    // Making the knee hard sets it to 0, which this test skips, so lastKnee still holds the
    // earlier soft width when onKneeToggle asks for it.
    if (slot == kneeSlot && realValue(kneeSlot) > softKneeAboveDb)
        lastKnee = realValue(kneeSlot);
    if (slot == releaseSlot && mirl::modes::row(currentMode()).autoReleaseOwnsRelease && autoReleaseOn)
        text = "AUTO";
    if (slot == attackSlot)
        text = mirl::params::formatMs(
            1000.0 * mirl::modes::effectiveAttackSeconds(currentMode(), (double)realValue(attackSlot)));
    panel.setParam(slot, value01, text);
}

void MirlEditor::updateCurve()
{
    panel.setCurve(realValue(thresholdSlot), realValue(ratioSlot), realValue(kneeSlot));
    updateEffectiveThreshold();
}

void MirlEditor::updateEffectiveThreshold()
{
    const auto curve = mirl::modes::effectiveCurve(currentMode(), (double)realValue(thresholdSlot),
                                                   (double)realValue(ratioSlot), (double)realValue(kneeSlot));
    panel.setEffectiveThreshold((float)curve.thresholdDb);
}

void MirlEditor::updateDuck()
{
    panel.setDuck(duckOn, duckRate, duckShape);
}

void MirlEditor::paint(juce::Graphics& g)
{
    g.fillAll(letterboxColour);
}

// Places the panel, then decides whether the size needs an answer. None is sent for an accepted
// size, for one already answered, or while an answer is queued, so window and host cannot keep
// resizing each other.
void MirlEditor::resized()
{
    panel.setBounds(panelArea());
    // Local bounds start at (0, 0), so their bottom right corner is the size.
    const auto size = getLocalBounds().getBottomRight();
    if (acceptsSize(size) || size == answeredSize || answerPending)
        return;
    // Answered later, not from inside the host's own resize.
    answerPending = true;
    juce::MessageManager::callAsync(
        [safe = juce::Component::SafePointer<MirlEditor>(this)]
        {
            if (safe != nullptr)
                safe->answerImposedSize();
        });
}

double MirlEditor::windowAspect() const
{
    return panel.drawerOpen ? openAspect : closedAspect;
}

// One pixel of slack in the height allows for rounding: with the drawer closed, a width of 1072
// goes with heights from 271 to 273.
bool MirlEditor::acceptsSize(juce::Point<int> size) const
{
    const double aspect = windowAspect();
    return size.x >= minWidth && size.x <= maxWidth && size.y >= juce::roundToInt(minWidth / aspect) &&
           size.y <= juce::roundToInt(maxWidth / aspect) && std::abs((double)size.y - size.x / aspect) <= 1.0;
}

// The same arithmetic as the VST3 wrapper's size check, so that a host that asks and one that imposes are
// answered alike.
juce::Point<int> MirlEditor::nearestWindowSize(juce::Point<int> size) const
{
    const auto aspect = (float)windowAspect();
    const auto minW = (float)minWidth, maxW = (float)maxWidth;
    const auto minH = (float)juce::roundToInt(minWidth / windowAspect());
    const auto maxH = (float)juce::roundToInt(maxWidth / windowAspect());
    float width = juce::jlimit(minW, maxW, (float)size.x);
    float height = juce::jlimit(minH, maxH, (float)size.y);
    // A window too wide for the aspect keeps its height and derives the width; otherwise the width
    // is kept. With the drawer closed, 1072 × 400 has a ratio of 2.68, below 3.94, so the height
    // drops to about 272. If the derived side breaks a limit, it is clamped and the other side is
    // derived from it instead.
    if (width / height > aspect)
    {
        width = height * aspect;
        if (width > maxW || width < minW)
        {
            width = juce::jlimit(minW, maxW, width);
            height = width / aspect;
        }
    }
    else
    {
        height = width / aspect;
        if (height > maxH || height < minH)
        {
            height = juce::jlimit(minH, maxH, height);
            width = height * aspect;
        }
    }
    // Rounding up may pass a limit by a pixel.
    return {juce::jlimit(minWidth, maxWidth, (int)std::ceil(width)),
            juce::jlimit((int)minH, (int)maxH, (int)std::ceil(height))};
}

// Fits by width first, then by height if that is too tall. With the drawer open, 1072 × 300 would
// need a height of 452, so the panel becomes 712 × 300, centred. No least width is applied here;
// drawerIsCutOff checks for that.
juce::Rectangle<int> MirlEditor::panelArea() const
{
    const auto bounds = getLocalBounds();
    if (acceptsSize(bounds.getBottomRight()))
        return bounds;
    const double aspect = windowAspect();
    int width = juce::jmin(bounds.getWidth(), maxWidth);
    int height = juce::roundToInt(width / aspect);
    if (height > bounds.getHeight())
    {
        height = bounds.getHeight();
        width = juce::roundToInt(height * aspect);
    }
    return bounds.withSizeKeepingCentre(width, height);
}

void MirlEditor::answerImposedSize()
{
    answerPending = false;
    // Read again, because the size may have changed between the queuing of this call and its
    // running.
    const auto size = getLocalBounds().getBottomRight();
    if (acceptsSize(size))
        return;
    // Recorded before setSize, which calls resized at once. If the host imposes the same size
    // again, resized recognises it and leaves it alone.
    answeredSize = size;
    answerSettleTicks = answerSettleTicksMax;
    const auto nearest = nearestWindowSize(size);
    setSize(nearest.x, nearest.y);
}

void MirlEditor::keepHostSize()
{
    const auto* parent = getParentComponent();
    if (parent == nullptr)
        return;
    // The parent's area in the editor's coordinates; its corner equals the parent's size as long
    // as the editor lies at the parent's top left.
    const auto hostSize = getLocalArea(parent, parent->getLocalBounds()).getBottomRight();
    if (hostSize == getLocalBounds().getBottomRight())
        return;
    // Marks the host's size as answered first, so that the resized call from setSize does not
    // start another round.
    answeredSize = hostSize;
    setSize(hostSize.x, hostSize.y);
}

// The very first feed, with lastFeedMs still 0, is normally limited to the 0.1 s cap.
float MirlEditor::secondsSinceLastFeed(double nowMs) const
{
    return juce::jlimit(0.0f, maxFeedSeconds, (float)((nowMs - lastFeedMs) * 0.001));
}

void MirlEditor::onVBlank(double timestampSeconds)
{
    // Compared before lastVBlankTime is overwritten. At 120 Hz refreshes come 8.3 ms apart, so
    // this is true and every second one feeds, at 16.7 ms; at 60 Hz it is false and each one
    // feeds.
    vblankFast = timestampSeconds - lastVBlankTime < minFeedIntervalSeconds;
    lastVBlankTime = timestampSeconds;
    const double now = millisecondClock();
    // Noted even for refreshes that do not feed, so the timer knows the display is alive.
    lastVBlankMs = now;
    if (timestampSeconds - lastFeedVBlankTime < minFeedIntervalSeconds)
        return;
    lastFeedVBlankTime = timestampSeconds;
    feedPanel(secondsSinceLastFeed(now));
    lastFeedMs = now;
}

void MirlEditor::takeTelemetry()
{
    auto& telemetry = mirlProcessor.getTelemetry();
    // The exchange takes a peak and restores its reset value in one step; a separate read and
    // write could lose a peak stored between them.
    for (size_t i = 0; i < meterValues.size(); ++i)
        meterValues[i] = telemetry.meterPeaksDb[i].exchange(MirlProcessor::Telemetry::meterResetDb[i]);
    duckPhaseCopy = telemetry.duckPhase.load();
    duckSyncedCopy = telemetry.duckSynced.load();
}

// A changed block counter means new audio. Without it the last values are pushed again until the
// stall exceeds 0.17 s, which at 60 Hz is the eleventh feed; from then on the telemetry is taken
// anyway and the duck position is reported as not synced.
void MirlEditor::feedPanel(float seconds)
{
    const auto count = mirlProcessor.getTelemetry().blockCounter.load();
    const bool fresh = count != lastBlockCount;
    lastBlockCount = count;
    bool live = true;
    if (fresh)
    {
        staleSeconds = 0.0f;
        takeTelemetry();
    }
    else
    {
        staleSeconds += seconds;
        // A stalled host: after a short hold the reset values make the meters fall.
        if (staleSeconds > stallHoldSeconds)
        {
            live = false;
            takeTelemetry();
        }
    }
    panel.pushMeters(&meterValues[3], &meterValues[5], meterValues[2], seconds);
    // Collected over skipped feeds too, so the key trace still receives the full elapsed time.
    feedSeconds += seconds;

    // At 60 Hz the first feed finds the counter at 0, raises it to 1 and returns; the next finds
    // 1, goes on and resets it. Feeds of 25 ms or more, such as the timer's, are not skipped.
    if (!vblankFast && slowFeedSkip++ <= 0 && seconds < slowFeedSeconds)
        return;
    slowFeedSkip = 0;
    panel.pushDuckPosition(duckPhaseCopy, live && duckSyncedCopy);
    feedKeyHistory(feedSeconds);
    feedSeconds = 0.0f;
}

void MirlEditor::feedKeyHistory(float seconds)
{
    auto& ring = mirlProcessor.getTelemetry().keyHistory;
    float level = silenceDb;
    // The excess is pushed to the trace rather than dropped, so catching up leaves no gap in it.
    while (ring.size() > maxKeyBacklog && ring.pop(level))
        panel.pushKeyLevel(level, keyStepSeconds);

    // The trace advances in real time, 100 steps a second, whether or not the audio keeps up.
    keyFeedPhase += (double)seconds / (double)keyStepSeconds;
    // Each whole step takes one level: 33 ms gives 3.3 steps, so three are taken and 0.3 carries
    // over to the next feed. While the ring is empty the trace stands still for 15 steps, then
    // moves on with silence until a level arrives.
    while (keyFeedPhase >= 1.0)
    {
        if (ring.pop(level))
        {
            panel.pushKeyLevel(level, keyStepSeconds);
            keyUnderruns = 0;
        }
        else if (keyUnderruns >= keyUnderrunsBeforeSilence)
            panel.pushKeyLevel(silenceDb, keyStepSeconds);
        else
            ++keyUnderruns;
        keyFeedPhase -= 1.0;
    }
}

// Runs at 30 Hz and does what must not depend on the display: feeding without refreshes, following
// state changed elsewhere, and counting down the two settle periods.
void MirlEditor::timerCallback()
{
    const double now = millisecondClock();
    if (now - lastVBlankMs > vblankSilenceMs)
    {
        vblankFast = false;
        feedPanel(secondsSinceLastFeed(now));
        lastFeedMs = now;
    }

    auto& telemetry = mirlProcessor.getTelemetry();
    const bool available = telemetry.extKeyAvailable.load();
    if (available != extKeyAvailable)
    {
        extKeyAvailable = available;
        panel.setExternalKey(extKeyOn, extKeyAvailable);
    }

    // A drawer state restored by the host reaches an open editor here.
    const bool open = telemetry.drawerOpen.load();
    const int page = telemetry.drawerPage.load();
    // A change made on the panel is already in the telemetry through onDrawerChange, so a
    // difference here comes from elsewhere.
    if (open != panel.drawerOpen || page != panel.drawerPage)
    {
        panel.setDrawer(open, page);
        applyWindowShape();
    }

    // Ten ticks, a third of a second, after the answer: if the host's area still differs from the
    // window, the host's size wins.
    if (answerSettleTicks > 0 && --answerSettleTicks == 0)
        keepHostSize();

    if (resizeSettleTicks > 0 && --resizeSettleTicks == 0 && panel.drawerOpen && drawerIsCutOff())
    {
        // Telemetry and panel are both closed; with the telemetry left open, the next tick would
        // open the drawer again.
        telemetry.drawerOpen.exchange(false);
        panel.setDrawer(false, panel.drawerPage);
        applyWindowShape();
    }
}

// Expects panel.drawerOpen to hold the new state already. The width is kept and the height
// follows: at 1072 wide, opening the drawer goes from 272 to 452.
void MirlEditor::applyWindowShape()
{
    const double aspect = windowAspect();
    if (auto* limits = getConstrainer())
    {
        limits->setFixedAspectRatio(aspect);
        limits->setSizeLimits(minWidth, juce::roundToInt(minWidth / aspect), maxWidth,
                              juce::roundToInt(maxWidth / aspect));
    }
    // The first call, from the constructor, finds no width yet and takes the default.
    const int width = getWidth() < 1 ? defaultWidth : getWidth();
    const int height = juce::roundToInt(width / aspect);
    const int previousHeight = getHeight();
    setSize(width, height);
    // setSize does not call resized when the size is unchanged, so the panel is placed here in any
    // case.
    panel.setBounds(panelArea());
    // A new height with the drawer open starts the one-second wait before the cut-off check;
    // closing the drawer cancels a wait in progress.
    if (previousHeight != height)
        resizeSettleTicks = panel.drawerOpen ? drawerSettleTicks : 0;
}

// The needed units scale with the panel's width: the open drawer needs 407 units, so 407 pixels at
// a width of 1072 and 203.5 at half that. The visible height is the smaller of the window's and
// its parent's.
bool MirlEditor::drawerIsCutOff() const
{
    int visible = getHeight();
    if (auto* parent = getParentComponent())
        visible = juce::jmin(visible, getLocalArea(parent, parent->getLocalBounds()).getHeight());
    const float needed = panel.drawerOpen ? openNeededUnits : closedNeededUnits;
    // A panel letterboxed in a window it does not fit counts as shown only while it keeps its least width.
    const int panelWidth = panelArea().getWidth();
    return panelWidth < minWidth || (float)panelWidth / mirl::layout::designWidth * needed > (float)visible;
}

// Attachments take values in the parameter's own units, so 0..1 values from the panel are
// converted first, while ratios, switches and choice indices pass as they are.
void MirlEditor::connectPanelCallbacks()
{
    // Begins the gesture, sets the value and ends the gesture in one call, for clicks that have no
    // drag around them.
    const auto complete = [](const Attachment& attachment, float value)
    { attachment->setValueAsCompleteGesture(value); };
    // The returned callback keeps a reference to the attachment, so only a member that lives as
    // long as the editor may be passed, not a temporary.
    const auto switchOf = [complete](const Attachment& attachment)
    { return [&attachment, complete](bool on) { complete(attachment, on ? 1.0f : 0.0f); }; };
    const auto choiceOf = [complete](const Attachment& attachment)
    { return [&attachment, complete](int index) { complete(attachment, (float)index); }; };

    // A drag is one gesture: begin, any number of onParamChange calls, then end, which lets the
    // host record it as a single move.
    panel.onBeginGesture = [this](int slot) { slotAttachments[(size_t)slot]->beginGesture(); };
    panel.onEndGesture = [this](int slot) { slotAttachments[(size_t)slot]->endGesture(); };
    panel.onResetParam = [this, complete](int slot)
    {
        const auto* param = slotParams[(size_t)slot];
        complete(slotAttachments[(size_t)slot], param->convertFrom0to1(param->getDefaultValue()));
    };
    panel.onParamChange = [this](int slot, float value) {
        slotAttachments[(size_t)slot]->setValueAsPartOfGesture(
            slotParams[(size_t)slot]->convertFrom0to1(value));
    };
    panel.onRatioKey = [this, complete](float ratio) { complete(slotAttachments[ratioSlot], ratio); };
    // Back to soft, the knee returns to the width it had before it was made hard.
    panel.onKneeToggle = [this, complete](bool soft)
    { complete(slotAttachments[kneeSlot], soft ? lastKnee : 0.0f); };
    panel.onAutoMakeup = switchOf(autoAttachment);
    panel.onRms = switchOf(rmsAttachment);
    panel.onPower = [this, complete](bool on) { complete(bypassAttachment, on ? 0.0f : 1.0f); };
    panel.onAutoRelease = switchOf(autoReleaseAttachment);
    panel.onExternalKey = switchOf(extKeyAttachment);
    panel.onModeStep = [this, complete](int delta)
    {
        // Adding modeCount keeps the sum from going negative: with five modes, one step back from
        // 0 gives (−1 + 0 + 5) % 5 = 4. This holds for steps down to −modeCount.
        const int next = (delta + static_cast<int>(currentMode()) + mirl::modeCount) % mirl::modeCount;
        complete(modeAttachment, (float)next);
    };
    // The panel's switch knows only on and off: on is "High Quality".
    panel.onHighQuality = switchOf(oversamplingAttachment);
    panel.onDuck = switchOf(duckAttachment);
    panel.onDuckRate = choiceOf(duckRateAttachment);
    panel.onDuckShape = choiceOf(duckShapeAttachment);
    panel.onDrawerChange = [this](bool open, int page)
    {
        auto& telemetry = mirlProcessor.getTelemetry();
        // Stored before the window is reshaped, so the timer's comparison does not put the old
        // drawer state back.
        telemetry.drawerOpen.exchange(open);
        telemetry.drawerPage.exchange(page);
        applyWindowShape();
    };
}
