/*
 * Renders many files in parallel, with one plug-in instance and one thread for each job, then
 * reports on them as a table and, if asked, as JSON. The calling thread loads the instances,
 * starts the threads and runs the message loop until they are through. The threads draw file
 * indices from a shared counter and store each outcome at the index of its input; one mutex guards
 * the progress figures and the messages. The summaries read the results only after the threads
 * have joined. A file that fails does not stop the others, but makes the run end with exitFailure.
 */
#include "BatchRender.h"

#include "RenderSummary.h"
#include "base/ExitCodes.h"
#include "base/Paths.h"
#include "base/StopSignals.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace mirl::host
{
namespace
{
// The message thread keeps turning while the jobs run: the VST3 host needs it when a job prepares.
constexpr int dispatchSliceMs = 10;
// Instances are made at this rate; each file then prepares its instance at the file's own rate.
constexpr double instanceSampleRate = 48000.0;

// The outcome for the input at the same index. One thread fills it, so the slot itself needs no
// lock.
struct FileResult
{
    int code = exitOk;
    juce::String error;
    RenderReport report;
};

double secondsOf(const RenderReport& r)
{
    // A report without a sample rate counts as no audio rather than dividing by zero.
    return r.output.sampleRate > 0.0 ? (double)r.frames / r.output.sampleRate : 0.0;
}

void printSummary(const BatchOptions& b, const std::vector<FileResult>& results, double wallSeconds, int jobs,
                  std::ostream& out)
{
    // Starts at the length of the heading "File" and grows to the longest input name, so the
    // columns line up.
    int width = 4;
    for (const auto& in : b.inputs)
        width = juce::jmax(width, in.getFileName().length());
    out << juce::String("File").paddedRight(' ', width)
        << "   Duration    Mean GR     Max GR   Output peak\n";
    double audioSeconds = 0.0;
    int failed = 0;
    for (size_t i = 0; i < results.size(); ++i)
    {
        const auto& r = results[i];
        out << b.inputs[i].getFileName().paddedRight(' ', width) << "  ";
        if (r.code != exitOk)
        {
            ++failed;
            out << "failed: " << r.error << "\n";
            continue;
        }
        audioSeconds += secondsOf(r.report);
        out << (juce::String(secondsOf(r.report), 2) + " s").paddedLeft(' ', 10)
            << (juce::String(r.report.meanReductionDb, 2) + " dB").paddedLeft(' ', 11)
            << (juce::String(r.report.maxReductionDb, 2) + " dB").paddedLeft(' ', 11)
            << formatDbfs(r.report.outputLevels.peak).paddedLeft(' ', 14) << "\n";
    }
    // 120 s of audio rendered in 8 s shows as "15.0x real time". The floor of 1e-9 keeps a run too
    // short to measure from dividing by zero.
    out << "Total: " << results.size() << " files, " << (int)results.size() - failed << " rendered, "
        << failed << " failed; " << juce::String(audioSeconds, 2) << " s of audio in "
        << juce::String(wallSeconds, 2) << " s ("
        << juce::String(audioSeconds / juce::jmax(1e-9, wallSeconds), 1) << "x real time, " << jobs
        << (jobs == 1 ? " job)\n" : " jobs)\n");
}

// Every file's summary, or its failure, and the total, for scripts.
Json batchJson(const RenderSettings& s, const BatchOptions& b, const std::vector<FileResult>& results,
               const juce::StringArray& warnings, double wallSeconds, int jobs)
{
    Json files = Json::array();
    double audioSeconds = 0.0;
    int failed = 0;
    for (size_t i = 0; i < results.size(); ++i)
    {
        const auto& r = results[i];
        const auto output = batchOutputFor(b, b.inputs[i]);
        if (r.code != exitOk)
        {
            // A failed file has no summary, so its entry holds just the paths, the status and the
            // message, and adds nothing to the audio total.
            ++failed;
            files.push_back({{"files",
                              {{"input", b.inputs[i].getFullPathName().toStdString()},
                               {"output", output.getFullPathName().toStdString()}}},
                             {"status", "failed"},
                             {"error", r.error.toStdString()}});
            continue;
        }
        auto summary = summarise(s, b.inputs[i], output, r.report);
        if (r.report.clippedSamples > 0)
            summary.warnings.add(clippingWarning(r.report, output.getFileName()));
        audioSeconds += summary.seconds;
        auto file = summaryJson(summary);
        file["status"] = "rendered";
        files.push_back(file);
    }
    // Warnings about the run as a whole, kept apart from those in each file's summary.
    Json all = Json::array();
    for (const auto& w : warnings)
        all.push_back(w.toStdString());
    return {{"files", files},
            {"total",
             {{"files", results.size()},
              {"rendered", (int)results.size() - failed},
              {"failed", failed},
              {"audioSeconds", audioSeconds},
              {"wallSeconds", wallSeconds},
              {"realTimeFactor", audioSeconds / juce::jmax(1e-9, wallSeconds)},
              {"jobs", jobs}}},
            {"warnings", all}};
}
} // namespace

// The rendering and the JSON both take the name from here, so they agree. Only the input's file
// name counts, not its folder, so inputs in one batch need different names.
juce::File batchOutputFor(const BatchOptions& b, const juce::File& input)
{
    return writableNameFor(b.outDir.getChildFile(input.getFileName()));
}

int runBatch(const RenderSettings& s, const BatchOptions& b, std::ostream& out, std::ostream& err)
{
    // A job count of zero or less means one for each CPU, and there are never more jobs than
    // files: 3 files on 8 CPUs make 3 jobs. The limits need at least one input.
    const int jobs =
        juce::jlimit(1, (int)b.inputs.size(), b.jobs > 0 ? b.jobs : juce::SystemStats::getNumCpus());
    if (!b.outDir.isDirectory() && !b.outDir.createDirectory())
    {
        err << "mirl-host: cannot make the output folder " << b.outDir.getFullPathName() << "\n";
        return exitBadInput;
    }
    std::vector<HostedPlugin> instances((size_t)jobs);
    juce::StringArray warnings;
    juce::String error;
    for (auto& hosted : instances)
    {
        // All instances are loaded before the first file is rendered, so a plug-in or setting that
        // fails ends the run with no output written.
        hosted = loadConfigured(s, instanceSampleRate, warnings, error);
        if (hosted.instance == nullptr)
        {
            err << "mirl-host: " << error << "\n";
            return exitBadInput;
        }
    }
    // Every instance is loaded with the same settings and can give the same warnings again.
    warnings.removeDuplicates(false);
    for (const auto& w : warnings)
        err << "mirl-host: warning: " << w << "\n";

    std::vector<FileResult> results(b.inputs.size());
    std::atomic<size_t> next{0};
    std::atomic<int> running{jobs};
    std::mutex printing;
    // This and `audioSeconds` are plain variables because the threads touch them only while
    // holding `printing`.
    int finished = 0;
    double audioSeconds = 0.0;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    auto work = [&](juce::AudioPluginInstance& plugin)
    {
        // Each fetch of `next` hands out an index once. With 3 files and 2 jobs the threads take 0
        // and 1, whichever is free first takes 2, and both stop on reaching 3 or more.
        for (size_t i = next++; i < b.inputs.size(); i = next++)
        {
            auto& r = results[i];
            const auto output = batchOutputFor(b, b.inputs[i]);
            // Checked when the file's turn comes, so an output that appeared while earlier files
            // rendered is noticed, and only this file fails.
            if (!checkOverwrite(output, b.overwrite, r.error))
                r.code = exitFailure;
            else
                r.code = renderFile(s, b.inputs[i], output, r.report, r.error, false, {}, &plugin);
            // Taken after the render, so the jobs wait for each other only to report, and the
            // lines for one file stay together.
            const std::lock_guard<std::mutex> lock(printing);
            for (const auto& w : r.report.warnings)
                err << "mirl-host: warning: " << w << "\n";
            if (r.code == exitOk && r.report.clippedSamples > 0)
                err << "mirl-host: warning: " << clippingWarning(r.report, output.getFileName()) << "\n";
            audioSeconds += r.code == exitOk ? secondsOf(r.report) : 0.0;
            err << "[" << ++finished << "/" << results.size() << "] " << b.inputs[i].getFileName()
                << (r.code == exitOk
                        ? " -> " + output.getFullPathName() + " (" + juce::String(secondsOf(r.report), 2) +
                              " s; " + juce::String(audioSeconds, 2) + " s done)"
                        : ": failed: " + r.error)
                << "\n";
        }
        // The loop below ends only when every thread has come through here.
        --running;
    };
    std::vector<std::thread> threads;
    // std::ref passes the instance itself, as a thread would otherwise copy its argument.
    // `instances` must not be resized while the threads run.
    for (auto& hosted : instances)
        threads.emplace_back(work, std::ref(*hosted.instance));
    // Joining at once would block the message loop, and a job that needs it to prepare would never
    // finish.
    while (running > 0)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(dispatchSliceMs);
    for (auto& t : threads)
        t.join();
    // From here a stop signal is ignored, so one that arrives during the summary cannot report
    // finished outputs as not written.
    markWorkDone();

    const double wallSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    // With JSON the table goes to the error stream, which leaves `out` holding nothing but the
    // document.
    printSummary(b, results, wallSeconds, jobs, b.json ? err : out);
    if (b.json)
    {
        auto all = b.warnings;
        all.addArray(warnings);
        out << batchJson(s, b, results, all, wallSeconds, jobs).dump(2) << "\n";
    }
    for (const auto& r : results)
        if (r.code != exitOk)
            return exitFailure;
    return exitOk;
}
} // namespace mirl::host
