// The open editor's cost in a real window: the built bundle loaded through JUCE's VST3 host, its editor
// on the X display, audio running in real time on its own thread, the whole process on one core. For each
// window width and drawer state it reports the share of that core with the editor open beside the same
// process without it, and, from the X server's damage reports, how often each part of the panel reached
// the screen and how many pixels that took.
#include "DrumLoop.h"
#include "hosting/HostedPlugin.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <thread>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
// Panel positions below are given for a window this wide; dividing a real width by it gives the
// scale, 2.0 at 2144 pixels.
constexpr double designWidth = 1072.0;
constexpr double targetRefreshHz = 60.0;

// Process-wide CPU time sums every thread, so the audio thread and the message thread both count
// towards the measured share.
double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Waits while running the message loop on this thread. Timers, input and repaints are delivered
// only while it runs, so a plain sleep would freeze the editor being measured.
void pump(double seconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(juce::roundToInt(seconds * 1000.0));
}

// The host's audio callback: 512-frame blocks of drums or silence, each at its real-time deadline.
class AudioThread
{
public:
    // The block is processed in place, so the buffer needs as many channels as the larger of the
    // two sides. The thread starts in the body, once every member it uses exists. The plug-in must
    // outlive this object.
    explicit AudioThread(juce::AudioPluginInstance& p)
        : plugin(p),
          buffer(juce::jmax(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), blockSize)
    {
        thread = std::thread([this] { run(); });
    }
    // The loop sees the flag after its current wait, about one block at most when it runs on time;
    // joining then guarantees that no processBlock call is still running.
    ~AudioThread()
    {
        running = false;
        thread.join();
    }

    // Written by the message thread and read once per block, so a change takes effect from the
    // next block.
    std::atomic<bool> drums{true};

private:
    void run()
    {
        using Clock = std::chrono::steady_clock;
        // 512 frames at 48000 Hz last about 10.67 ms.
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>((double)blockSize / sampleRate));
        auto next = Clock::now();
        juce::MidiBuffer midi;
        while (running)
        {
            if (drums)
                loop.fill(buffer, 2);
            else
                buffer.clear();
            plugin.processBlock(buffer, midi);
            // Deadlines advance from the previous deadline, not from the current time, so a late
            // block does not shift those after it: the sleep returns at once until the schedule is
            // caught up.
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    juce::AudioPluginInstance& plugin;
    juce::AudioBuffer<float> buffer;
    mirl::test::DrumLoop loop{sampleRate};
    std::atomic<bool> running{true};
    std::thread thread;
};

struct Damage
{
    juce::Rectangle<int> area;
    // The X server's clock, in milliseconds.
    Time time;
};

// The rectangles the X server reports drawn into a window, read only after the measurement so that
// reading them costs the measured process nothing.
class DamageLog
{
public:
    // Opens its own connection to the server, so damage events queue here, apart from the events
    // of the window toolkit.
    DamageLog() : display(XOpenDisplay(nullptr))
    {
        if (display == nullptr || !XDamageQueryExtension(display, &eventBase, &errorBase))
            throw std::runtime_error("no X display with the DAMAGE extension");
    }
    ~DamageLog() { XCloseDisplay(display); }

    // The deepest window below `top` as large as the panel: the plug-in's own.
    ::Window pluginWindow(::Window top, int width, int height) const
    {
        ::Window found = 0;
        // A parent is taken off the stack before its children are added, so a match further down
        // the same branch replaces the one above it. The result stays 0 when nothing has the exact
        // size.
        std::vector<::Window> pending{top};
        while (!pending.empty())
        {
            const auto w = pending.back();
            pending.pop_back();
            XWindowAttributes a{};
            if (XGetWindowAttributes(display, w, &a) != 0 && a.width == width && a.height == height)
                found = w;

            ::Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(display, w, &root, &parent, &children, &count) != 0)
            {
                // The child list belongs to the caller and is null for a window without children.
                pending.insert(pending.end(), children, children + count);
                if (children != nullptr)
                    XFree(children);
            }
        }
        return found;
    }

    // A new damage object first reports the whole window, which no paint drew: that report is dropped.
    void start(::Window window)
    {
        // At the raw level the server reports each drawn rectangle as it comes, without the damage
        // having to be subtracted between reports.
        damage = XDamageCreate(display, window, XDamageReportRawRectangles);
        read();
    }

    std::vector<Damage> stop()
    {
        auto reports = read();
        XDamageDestroy(display, damage);
        XSync(display, False);
        return reports;
    }

private:
    std::vector<Damage> read()
    {
        // The round trip makes the server handle all earlier requests and deliver their events, so
        // the loop below can drain the queue without blocking.
        XSync(display, False);
        std::vector<Damage> reports;
        while (XPending(display) > 0)
        {
            XEvent event;
            XNextEvent(display, &event);
            // Extension events have no fixed number: the server assigns the base, which the
            // constructor queried.
            if (event.type != eventBase + XDamageNotify)
                continue;
            const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
            reports.push_back(
                {{notify.area.x, notify.area.y, notify.area.width, notify.area.height}, notify.timestamp});
        }
        return reports;
    }

    Display* display;
    int eventBase = 0, errorBase = 0;
    ::Damage damage = 0;
};

struct Layers
{
    // The first five count frames in which that part was drawn. classify() accumulates totals here
    // and divides them by the measured time at the end.
    double meter = 0, body = 0, column = 0, readout = 0, picture = 0, frames = 0, megapixels = 0;
};

// Per second: frames that reached the screen, the frames in which each part of the panel was drawn, and
// the pixels drawn. Rectangles reported within 2 ms of a frame's first belong to that frame.
Layers classify(const std::vector<Damage>& reports, int width, double seconds)
{
    const double s = width / designWidth;
    // Maps a panel rectangle to window pixels: shift by (20, -14), scale, round outwards, then
    // grow by 4 pixels on each side. The readout (62, 380, 200, 52) becomes (78, 362, 208, 60) at
    // width 1072 and (160, 728, 408, 112) at 2144.
    const auto pixels = [s](double x, double y, double w, double h)
    {
        return juce::Rectangle<double>{(x + 20.0) * s, (y - 14.0) * s, w * s, h * s}
            .getSmallestIntegerContainer()
            .expanded(4);
    };
    const auto meter = pixels(52, 38, 236, 224), picture = pixels(378, 310, 592, 132),
               readout = pixels(62, 380, 200, 52);
    // A report lying wholly inside the union of these three areas is put down to them alone; one
    // that reaches outside also counts as body or column.
    juce::RectangleList<int> moving(meter);
    moving.add(picture);
    moving.add(readout);
    // The height of the window with its drawer closed: 272 at width 1072, 544 at 2144.
    const int bodyBottom = juce::roundToInt(272.0 * s);

    Layers l;
    Time frameStart = 0;
    bool inFrame = false;
    std::map<const char*, bool> drawn;
    // Each flag adds 0 or 1, so a part drawn by several rectangles of one frame counts once.
    const auto endFrame = [&]
    {
        l.meter += drawn["meter"];
        l.body += drawn["body"];
        l.column += drawn["column"];
        l.readout += drawn["readout"];
        l.picture += drawn["picture"];
        drawn.clear();
    };
    for (const auto& d : reports)
    {
        // The gap is taken from the frame's first report, not the previous one: reports at 100,
        // 101 and 102 ms share a frame, and one at 103 starts the next.
        if (!inFrame || d.time - frameStart > 2)
        {
            if (inFrame)
                endFrame();
            inFrame = true;
            frameStart = d.time;
            ++l.frames;
        }
        // Areas are summed report by report, so pixels covered by two overlapping rectangles count
        // twice.
        l.megapixels += 1e-6 * (double)d.area.getWidth() * d.area.getHeight();
        drawn["meter"] |= d.area.intersects(meter);
        drawn["picture"] |= d.area.intersects(picture);
        drawn["readout"] |= d.area.intersects(readout);
        // The top edge decides: a rectangle that starts above the boundary is body even if it
        // extends into the drawer.
        if (!moving.containsRectangle(d.area))
            drawn[d.area.getY() < bodyBottom ? "body" : "column"] = true;
    }
    // No later report closes the last frame, so it is closed here; with no reports at all there is
    // none to close.
    if (inFrame)
        endFrame();
    for (auto* v : {&l.meter, &l.body, &l.column, &l.readout, &l.picture, &l.frames, &l.megapixels})
        *v /= seconds;
    return l;
}

// Percent of one core the process used over `seconds`.
double measureShare(double seconds)
{
    // Divides by the time that really passed, since the message loop may overrun its limit: 0.15 s
    // of CPU over 3 s gives 5 percent.
    const double wall = wallSeconds(), cpu = processCpuSeconds();
    pump(seconds);
    return 100.0 * (processCpuSeconds() - cpu) / (wallSeconds() - wall);
}

// True only if the program started, finished within 10 seconds and returned 0. The message loop
// stands still meanwhile, so input it causes is handled at the next pump().
bool runCommand(const juce::StringArray& command)
{
    juce::ChildProcess process;
    return process.start(command) && process.waitForProcessToFinish(10000) && process.getExitCode() == 0;
}

struct Options
{
    int rounds = 5;
    double seconds = 3.0;
    // How long the open or closed editor runs on silence before it is measured, so that movement
    // left over from the drums is not counted.
    double idleSettleSeconds = 10.0;
    // Negative lets pinToCore() choose.
    int cpu = -1;
    juce::File bundle;
};

struct Sample
{
    double share = 0.0;
    Layers layers;
};

struct Config
{
    int width;
    bool open;
    bool drums;
    // Serves as both the key of the results and the printed row label; report() also looks for
    // "drums" in it to pick the matching baseline.
    [[nodiscard]] juce::String name() const
    {
        return juce::String(width) + (open ? "  open  " : "  closed") + (drums ? "  drums  " : "  silence");
    }
};

// Takes a copy because it sorts. An even count averages the middle two, so 1, 2, 4, 9 gives 3; an
// empty list gives 0.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const auto n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Holds the plug-in, its audio thread and the current editor. Each round() adds one sample per
// configuration, and report() reduces them to medians.
class Bench
{
public:
    explicit Bench(const Options& o) : options(o)
    {
        juce::String error;
        hosted = mirl::host::loadBundle(o.bundle, sampleRate, blockSize, error);
        if (hosted.instance == nullptr)
            throw std::runtime_error(error.toStdString());
        // Must come before the audio thread is made, which calls processBlock as soon as it
        // starts.
        hosted.instance->prepareToPlay(sampleRate, blockSize);
        audio = std::make_unique<AudioThread>(*hosted.instance);
    }

    // Measures the process without an editor first, then each width with the drawer open and
    // closed, under both signals. The baseline is taken again in every round, so slow changes in
    // the machine's load reach both sides of the subtraction.
    void round()
    {
        for (const bool drums : {true, false})
        {
            audio->drums = drums;
            pump(drums ? 1.0 : 0.5);
            baseline[drums].push_back(measureShare(options.seconds));
        }
        for (const int width : {1072, 2144})
        {
            openEditor(width);
            for (const bool open : {true, false})
            {
                // openEditor() leaves the drawer open, so only the second pass has to click.
                if (!open)
                    clickSidechainButton(false);
                for (const bool drums : {true, false})
                {
                    audio->drums = drums;
                    pump(drums ? 1.0 : options.idleSettleSeconds);
                    measureEditor({width, open, drums});
                }
            }
            // The old editor must be gone before the next openEditor(), which asks the plug-in for
            // a new one.
            editor.reset();
            pump(0.3);
        }
    }

    // Needs at least one finished round, because the baseline lookups throw on a missing entry;
    // parse() keeps the round count at 1 or more.
    void report() const
    {
        std::cout << "share of one core, median of " << options.rounds << " rounds of " << options.seconds
                  << " s; without the editor: drums " << juce::String(median(baseline.at(true)), 2)
                  << " %, silence " << juce::String(median(baseline.at(false)), 2) << " %\n\n";
        std::cout << "width drawer  signal   editor %  at 60 Hz  frames/s  meter  body  column  readout  "
                     "picture  Mpixel/s\n";
        for (const auto& [name, samples] : results)
        {
            std::vector<double> shares, meter, body, column, readout, picture, frames, pixels;
            for (const auto& s : samples)
            {
                shares.push_back(s.share);
                meter.push_back(s.layers.meter);
                body.push_back(s.layers.body);
                column.push_back(s.layers.column);
                readout.push_back(s.layers.readout);
                picture.push_back(s.layers.picture);
                frames.push_back(s.layers.frames);
                pixels.push_back(s.layers.megapixels);
            }
            const bool drums = name.contains("drums");
            // Subtracts the baseline for the same signal, so the audio processing cancels and the
            // editor's share remains.
            const double editorShare = median(shares) - median(baseline.at(drums));
            // The feed follows the display: scale a drawn frame's share to a 60 Hz display.
            const double rate = median(frames);
            // A share of 4 percent at 120 frames a second is shown as 2 at 60. Silence, or a rate
            // of 1 or less, stays unscaled, as hardly any frames were drawn to scale by.
            const double at60 = drums && rate > 1.0 ? editorShare * targetRefreshHz / rate : editorShare;
            std::cout << name << juce::String(editorShare, 2).paddedLeft(' ', 8)
                      << juce::String(at60, 2).paddedLeft(' ', 10)
                      << juce::String(rate, 1).paddedLeft(' ', 10)
                      << juce::String(median(meter), 1).paddedLeft(' ', 7)
                      << juce::String(median(body), 1).paddedLeft(' ', 6)
                      << juce::String(median(column), 1).paddedLeft(' ', 8)
                      << juce::String(median(readout), 1).paddedLeft(' ', 9)
                      << juce::String(median(picture), 1).paddedLeft(' ', 9)
                      << juce::String(median(pixels), 2).paddedLeft(' ', 10) << "\n";
        }
    }

private:
    // Opens the editor, opens its drawer and sizes the window to `width`: a host's resize keeps the
    // drawer-open aspect, so the drawer opens first, at the default width.
    void openEditor(int width)
    {
        editor.reset(hosted.instance->createEditorIfNeeded());
        if (editor == nullptr)
            throw std::runtime_error("the plug-in opened no editor");
        editor->setTopLeftPosition(20, 20);
        editor->addToDesktop(0);
        editor->setVisible(true);
        pump(0.5);
        clickSidechainButton(true);
        // No resize is needed when the default width is already the wanted one.
        if (editor->getWidth() != width)
        {
            editor->setSize(width, heightFor(width, true));
            pump(1.5);
        }
        // The plug-in may constrain its own size, and later clicks and areas are computed from
        // this width, so a mismatch ends the run.
        if (editor->getWidth() != width || editor->getHeight() != heightFor(width, true))
            throw std::runtime_error("the editor did not take the width " + std::to_string(width) +
                                     ", it is " + editor->getBounds().toString().toStdString());
    }

    // At width 1072 the window is 452 high with the drawer open and 272 closed; at 2144, 904 and
    // 544.
    static int heightFor(int width, bool open)
    {
        return juce::roundToInt(width * (open ? 452.0 : 272.0) / designWidth);
    }

    // Opens or closes the drawer as a user does, with a real click on SIDECHAIN, and moves the pointer away.
    void clickSidechainButton(bool open)
    {
        // The click is the same for both directions; `open` only says which height to expect
        // afterwards. The button centre, at (410, 236) in the 1072-wide window, moves to (820,
        // 472) at 2144, relative to the window's place on screen.
        const int width = editor->getWidth();
        const double s = width / designWidth;
        const auto origin = editor->getScreenPosition();
        const auto x = juce::String(origin.x + juce::roundToInt((390.0 + 20.0) * s));
        const auto y = juce::String(origin.y + juce::roundToInt((250.0 - 14.0) * s));
        if (!runCommand({"xdotool", "mousemove", "--sync", x, y, "click", "1"}))
            throw std::runtime_error("xdotool could not click");
        pump(0.6);
        runCommand({"xdotool", "mousemove", "--sync", "0", "0"});
        pump(1.0);
        // The height shows whether the click took effect, so a missed click cannot file samples
        // under the wrong drawer state.
        if (editor->getHeight() != heightFor(width, open))
            throw std::runtime_error(std::string("the drawer did not ") + (open ? "open" : "close"));
    }

    void measureEditor(const Config& config)
    {
        auto* peer = editor->getPeer();
        // Looked up for each measurement, since the drawer changes the window's height and the
        // editor is recreated for each width.
        const auto window = damage.pluginWindow((::Window)(juce::pointer_sized_uint)peer->getNativeHandle(),
                                                editor->getWidth(), editor->getHeight());
        if (window == 0)
            throw std::runtime_error("the plug-in's window was not found");
        // Damage recording brackets the CPU measurement; its reports wait in the queue and are
        // read and sorted only after the share is taken.
        damage.start(window);
        Sample sample;
        sample.share = measureShare(options.seconds);
        sample.layers = classify(damage.stop(), config.width, options.seconds);
        results[config.name()].push_back(sample);
    }

    Options options;
    // Members are destroyed in reverse order, which matters here: the editor goes first, then the
    // audio thread is joined, and only then is the plug-in they both use released.
    mirl::host::HostedPlugin hosted;
    std::unique_ptr<AudioThread> audio;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    DamageLog damage;
    std::map<bool, std::vector<double>> baseline;
    std::map<juce::String, std::vector<Sample>> results;
};

bool parse(int argc, char** argv, Options& o)
{
    o.bundle = juce::File(MIRL_BENCH_BUNDLE);
    // Options come in pairs of flag and value. Values too small, or not numbers, are raised to the
    // minimum: "--rounds 0" runs one round.
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String flag(argv[i]), value(argv[i + 1]);
        if (flag == "--rounds")
            o.rounds = juce::jmax(1, value.getIntValue());
        else if (flag == "--seconds")
            o.seconds = juce::jmax(0.5, value.getDoubleValue());
        else if (flag == "--settle")
            o.idleSettleSeconds = juce::jmax(0.0, value.getDoubleValue());
        else if (flag == "--cpu")
            o.cpu = value.getIntValue();
        else if (flag == "--bundle")
            o.bundle = juce::File(value);
        else
            return false;
    }
    // The program name plus whole pairs makes an odd count, so a last flag without its value is
    // refused.
    return argc % 2 == 1;
}

// The whole process on one core, as the measurement assumes: threads made later inherit it.
bool pinToCore(int cpu)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
        return false;
    auto chosen = (size_t)juce::jmax(0, cpu);
    // Without a requested core, the loop runs to the end and keeps the highest one allowed: 3 when
    // 0 to 3 are.
    if (cpu < 0)
        for (size_t c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &allowed))
                chosen = c;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(chosen, &one);
    return sched_setaffinity(0, sizeof(one), &one) == 0;
}
} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options))
    {
        std::cerr
            << "usage: mirl-window-bench [--rounds N] [--seconds S] [--settle S] [--cpu N] [--bundle PATH]\n";
        return 2;
    }
    // Comes before JUCE and the plug-in start any threads, because only threads created afterwards
    // inherit the setting.
    if (!pinToCore(options.cpu))
    {
        std::cerr << "mirl-window-bench: could not pin the process to one core\n";
        return 1;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    try
    {
        // Lives inside the try block, so the editor and plug-in are destroyed while JUCE is still
        // initialised, also when a round throws.
        Bench bench(options);
        for (int r = 0; r < options.rounds; ++r)
            bench.round();
        bench.report();
    }
    catch (const std::exception& e)
    {
        std::cerr << "mirl-window-bench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
