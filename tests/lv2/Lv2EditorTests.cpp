#include "Lv2Host.h"
#include "RunHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Last, and without the macros that clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#undef Bool

namespace mirl::test
{
namespace
{
using Clock = std::chrono::steady_clock;

// Starts the command with stdout and stderr going to the log, tied to this program: should the program end
// before it stops the command itself (a crash, a timeout's SIGKILL), the command gets `ending`. A JACK
// server is to end by SIGTERM, so that it takes its name out of JACK's registry, which holds only eight.
pid_t spawnTiedToThisProgram(const juce::StringArray& command, const juce::File& log, int ending = SIGKILL)
{
    mirl::test::expectListed(command);
    const SpawnArguments argv(command);
    const auto logPath = log.getFullPathName().toStdString();
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0)
    {
        // Only calls that are safe between fork and exec.
        if (prctl(PR_SET_PDEATHSIG, ending) != 0 || getppid() != parent)
            _exit(127);
        const int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
            _exit(127);
        execv(argv.get()[0], argv.get());
        _exit(127);
    }
    return pid > 0 ? pid : 0;
}

// Ends a process this program started: politely, then, should it not end within a few seconds, for sure.
void stopProcess(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    for (int waited = 0; waited < 5000; waited += 10)
    {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

// A JACK server that has ended leaves its semaphores behind.
void removeSemaphores(const juce::String& server)
{
    for (const auto& f :
         juce::File("/dev/shm").findChildFiles(juce::File::findFiles, false, "jack_sem.*_" + server + "_*"))
        f.deleteFile();
}

// The processes of a JACK server by its name: the server itself and the clients that use it.
std::vector<pid_t> processesOfServer(const juce::String& server)
{
    std::vector<pid_t> found;
    for (const auto& entry : juce::File("/proc").findChildFiles(juce::File::findDirectories, false))
    {
        const auto pid = entry.getFileName().getIntValue();
        if (pid <= 0 || entry.getFileName() != juce::String(pid))
            continue;
        // Their words, split at the null characters; /proc gives no size, so the files are read to their end.
        const auto words = [&entry](const char* name)
        {
            std::ifstream in(entry.getChildFile(name).getFullPathName().toStdString(), std::ios::binary);
            juce::StringArray list;
            for (std::string word; std::getline(in, word, '\0');)
                list.add(juce::String::fromUTF8(word.data(), (int)word.size()));
            return list;
        };
        // As "-n NAME", "-nNAME" or "JACK_DEFAULT_SERVER=NAME".
        const auto names = [&server](const juce::StringArray& list)
        { return std::any_of(list.begin(), list.end(), [&](const auto& w) { return w.endsWith(server); }); };
        if (names(words("cmdline")) || names(words("environ")))
            found.push_back((pid_t)pid);
    }
    return found;
}

// jalv, the LV2 project's reference host, with its GTK front end, on a JACK server of its own that runs
// without audio hardware. Both are stopped when this ends, and die with the test program should it end
// first.
class Jalv
{
public:
    // With a state folder, jalv loads the plug-in from it, as it reopens a saved session.
    explicit Jalv(const juce::File& home, const juce::File& state = {})
    {
        jackd = spawnTiedToThisProgram(
            {"/usr/bin/jackd", "--no-realtime", "-n", server, "-d", "dummy", "-r", "48000", "-p", "512"},
            jackLog, SIGTERM);
        const auto ready = runCommand({"/usr/bin/jack_wait", "-s", server, "-w", "-t", "30"});
        if (jackd == 0 || ready.exitCode != 0)
            return;
        const auto folder = juce::File(MIRL_TEST_LV2_BUNDLE).getParentDirectory().getFullPathName();
        juce::StringArray command{"/usr/bin/env",
                                  "HOME=" + home.getFullPathName(),
                                  "JACK_DEFAULT_SERVER=" + server,
                                  "JACK_NO_START_SERVER=1",
                                  "LV2_PATH=" + folder,
                                  "/usr/bin/jalv.gtk3"};
        if (state != juce::File())
            command.addArray({"--load", state.getFullPathName()});
        command.add(MIRL_LV2_URI);
        pid = spawnTiedToThisProgram(command, log);
    }

    ~Jalv()
    {
        stopProcess(pid);
        stopProcess(jackd);
        log.deleteFile();
        jackLog.deleteFile();
        removeSemaphores(server);
    }

    Jalv(const Jalv&) = delete;
    Jalv& operator=(const Jalv&) = delete;

    bool started() const { return pid > 0; }
    juce::String output() const { return jackLog.loadFileAsString() + log.loadFileAsString(); }

private:
    const juce::String server = "mirl-lv2-" + juce::String(getpid());
    juce::File log = juce::File::createTempFile("jalv.log"),
               jackLog = juce::File::createTempFile("jackd.log");
    pid_t jackd = 0, pid = 0;
};

class Lv2EditorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.createDirectory());
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr) << "no X display";
        // jalv makes and replaces its windows as it likes: a query that races with that fails and is
        // asked again, instead of ending the test program as Xlib's default handler would.
        previousHandler = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }

    void TearDown() override
    {
        XSetErrorHandler(previousHandler);
        if (display != nullptr)
            XCloseDisplay(display);
        home.deleteRecursively();
    }

    // Waits, up to a generous limit, until `ready` holds.
    static bool waitFor(const std::function<bool()>& ready, int seconds = 60)
    {
        const auto limit = Clock::now() + std::chrono::seconds(seconds);
        while (!ready())
        {
            if (Clock::now() > limit)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    Window topLevelNamed(const char* name) const
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0)
        {
            for (unsigned i = 0; i < count && found == 0; ++i)
            {
                char* title = nullptr;
                if (XFetchName(display, children[i], &title) != 0 && title != nullptr)
                {
                    if (std::strcmp(title, name) == 0)
                        found = children[i];
                    XFree(title);
                }
            }
            XFree(children);
        }
        return found;
    }

    // The innermost window under `window`: the plug-in's own, inside the host's widgets.
    Window innermost(Window window) const
    {
        for (;;)
        {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (XQueryTree(display, window, &root, &parent, &children, &count) == 0 || count == 0)
                return window;
            const Window next = children[count - 1];
            XFree(children);
            window = next;
        }
    }

    juce::Rectangle<int> sizeOf(Window window) const
    {
        XWindowAttributes a{};
        if (window == 0 || XGetWindowAttributes(display, window, &a) == 0)
            return {};
        return {a.width, a.height};
    }

    juce::Image capture(Window window) const
    {
        const auto size = sizeOf(window);
        XImage* x = XGetImage(display, window, 0, 0, (unsigned)size.getWidth(), (unsigned)size.getHeight(),
                              AllPlanes, ZPixmap);
        if (x == nullptr)
            return {};
        juce::Image image(juce::Image::RGB, size.getWidth(), size.getHeight(), false);
        for (int y = 0; y < size.getHeight(); ++y)
            for (int px = 0; px < size.getWidth(); ++px)
            {
                const auto p = XGetPixel(x, px, y);
                image.setPixelAt(px, y,
                                 juce::Colour((juce::uint8)((p >> 16) & 0xff), (juce::uint8)((p >> 8) & 0xff),
                                              (juce::uint8)(p & 0xff)));
            }
        XDestroyImage(x);
        return image;
    }

    // The editor as the VST3 draws it, headless, through mirl-host.
    juce::Image reference(int width, const char* drawer = "off") const
    {
        const auto file = home.getChildFile("reference.png");
        const auto run = runHost({"snapshot", file.getFullPathName(), "--width", juce::String(width),
                                  "--drawer", drawer, "--overwrite"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return juce::ImageFileFormat::loadFrom(file);
    }

    // The share of the reference's pixels that the capture shows in nearly the same colour.
    static double agreement(const juce::Image& captured, const juce::Image& expected)
    {
        if (captured.getWidth() < expected.getWidth() || captured.getHeight() < expected.getHeight())
            return 0.0;
        int close = 0;
        for (int y = 0; y < expected.getHeight(); ++y)
            for (int x = 0; x < expected.getWidth(); ++x)
            {
                const auto a = captured.getPixelAt(x, y), b = expected.getPixelAt(x, y);
                const int d = std::abs(a.getRed() - b.getRed()) + std::abs(a.getGreen() - b.getGreen()) +
                              std::abs(a.getBlue() - b.getBlue());
                close += d <= 24;
            }
        return (double)close / ((double)expected.getWidth() * expected.getHeight());
    }

    static void save(const juce::Image& image, const char* name)
    {
        const auto file = juce::File(MIRL_TEST_OUTPUT_DIR).getChildFile(name);
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(image, out);
    }

    juce::File home = juce::File::createTempFile("mirl-jalv-home");
    Display* display = nullptr;
    XErrorHandler previousHandler = nullptr;
};

TEST_F(Lv2EditorTest, OpensInJalvShowingThePanelAndKeepsItsAspectWhenTheWindowIsResized)
{
    const Jalv jalv(home);
    ASSERT_TRUE(jalv.started());
    Window window = 0;
    ASSERT_TRUE(waitFor([&] { return (window = topLevelNamed("Mirl Compressor")) != 0; })) << jalv.output();

    const auto closed = reference(1072);
    ASSERT_EQ(closed.getBounds(), juce::Rectangle<int>(1072, 272));
    Window editor = 0;
    ASSERT_TRUE(waitFor([&] { return sizeOf(editor = innermost(window)) == closed.getBounds(); }))
        << jalv.output();
    // The panel is painted once the plug-in's message loop has run: wait for the picture to match.
    EXPECT_TRUE(waitFor([&] { return agreement(capture(editor), closed) > 0.97; }))
        << agreement(capture(editor), closed);
    save(capture(window), "lv2-editor-in-jalv.png");

    // A wider window: the panel grows to its width at its own aspect, the space left below stays black.
    XResizeWindow(display, window, 1608, 480);
    XSync(display, False);
    const auto wide = reference(1608);
    ASSERT_EQ(wide.getBounds(), juce::Rectangle<int>(1608, 408));
    ASSERT_TRUE(waitFor([&] { return sizeOf(editor = innermost(window)).getWidth() == 1608; }))
        << jalv.output();
    EXPECT_TRUE(waitFor([&] { return agreement(capture(editor), wide) > 0.97; }))
        << agreement(capture(editor), wide);
    const auto shot = capture(editor);
    save(capture(window), "lv2-editor-in-jalv-resized.png");
    ASSERT_GT(shot.getHeight(), 408);
    for (int x = 0; x < shot.getWidth(); x += 50)
        EXPECT_EQ(shot.getPixelAt(x, shot.getHeight() - 1), juce::Colours::black) << x;
}

TEST_F(Lv2EditorTest, SessionSavedWithTheDrawerOpenReopensInJalvWithTheTallerPanel)
{
    // A state that differs from the defaults only in the drawer, saved as a host saves a session.
    juce::XmlElement document("STATE");
    document.setAttribute("stateVersion", 3);
    document.setAttribute("drawerOpen", 1);
    document.setAttribute("drawerPage", 0);
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary(document, blob);
    const auto session = home.getChildFile("session.lv2");
    {
        lv2::World world{juce::File(MIRL_TEST_LV2_BUNDLE)};
        lv2::Instance instance(world, 48000.0, 512);
        ASSERT_TRUE(instance.restoreState(blob));
        ASSERT_TRUE(instance.saveSessionFolder(session));
    }

    const Jalv jalv(home, session);
    ASSERT_TRUE(jalv.started());
    Window window = 0;
    ASSERT_TRUE(waitFor([&] { return (window = topLevelNamed("Mirl Compressor")) != 0; })) << jalv.output();
    const auto open = reference(1072, "sidechain");
    ASSERT_EQ(open.getBounds(), juce::Rectangle<int>(1072, 452));
    Window editor = 0;
    ASSERT_TRUE(waitFor([&] { return sizeOf(editor = innermost(window)) == open.getBounds(); }))
        << sizeOf(innermost(window)).toString() << jalv.output();
    EXPECT_TRUE(waitFor([&] { return agreement(capture(editor), open) > 0.97; }))
        << agreement(capture(editor), open);
    save(capture(window), "lv2-editor-in-jalv-drawer.png");
}
TEST_F(Lv2EditorTest, JalvAndItsJackServerEndWithATestProgramThatIsKilled)
{
    // The first editor test runs in a program of its own, killed once jalv shows its window, as a
    // timeout kills a test that hangs.
    const auto log = home.getChildFile("killed-test.log");
    const pid_t child = spawnTiedToThisProgram(
        {juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName(),
         "--gtest_filter=Lv2EditorTest.OpensInJalvShowingThePanelAndKeepsItsAspectWhenTheWindowIsResized"},
        log);
    ASSERT_GT(child, 0);
    const bool shown = waitFor([&] { return topLevelNamed("Mirl Compressor") != 0; });
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(shown) << log.loadFileAsString();
    const auto server = "mirl-lv2-" + juce::String(child);
    const auto described = [&server]
    {
        juce::StringArray pids;
        for (const auto pid : processesOfServer(server))
            pids.add(juce::String(pid));
        return pids.joinIntoString(", ");
    };
    EXPECT_TRUE(waitFor([&] { return processesOfServer(server).empty(); }, 20))
        << "processes of " << server << " outlived their test: " << described();
    for (const auto leftover : processesOfServer(server))
        kill(leftover, SIGTERM);
    removeSemaphores(server);
}
} // namespace
} // namespace mirl::test
