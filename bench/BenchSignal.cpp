/*
 * Builds the shared stereo test signal on the first call and returns the same buffer by reference
 * from then on. The fixed seed makes each run of a program measure the same samples.
 */
#include "BenchSignal.h"

#include <cmath>
#include <random>

namespace mirl::bench
{
const Signal& pinkNoise()
{
    static const auto noise = []
    {
        Signal out(2, std::vector<float>(signal::samples));
        std::mt19937 generator(42);
        std::uniform_real_distribution<double> white(-1.0, 1.0);
        for (auto& channel : out)
        {
            double b[7] = {};
            double sumSquares = 0.0;
            for (auto& sample : channel)
            {
                const double w = white(generator);
                b[0] = 0.99886 * b[0] + w * 0.0555179;
                b[1] = 0.99332 * b[1] + w * 0.0750759;
                b[2] = 0.96900 * b[2] + w * 0.1538520;
                b[3] = 0.86650 * b[3] + w * 0.3104856;
                b[4] = 0.55000 * b[4] + w * 0.5329522;
                b[5] = -0.7616 * b[5] - w * 0.0168980;
                // b[6] still holds the previous sample's white value here, so it must be updated
                // after this sum, not before.
                const double pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
                b[6] = w * 0.115926;
                sample = static_cast<float>(pink);
                sumSquares += pink * pink;
            }
            // Target RMS (10^(-12/20), about 0.251) over measured RMS. Each channel is scaled by
            // its own factor, so both reach the same level.
            const double scale = std::pow(10.0, -12.0 / 20.0) / std::sqrt(sumSquares / signal::samples);
            for (auto& sample : channel)
                sample = static_cast<float>(sample * scale);
        }
        return out;
    }();
    return noise;
}
} // namespace mirl::bench
