#pragma once
// Test inputs and a small offline host loop for engines.

#include "core/BmEngine.h"

#include <vector>

namespace testsupport
{

using Signal = std::vector<float>;

Signal noise (int n, double amplitude, unsigned seed = 1);
Signal sine (int n, double hz, double fs, double amplitude);
Signal saw (int n, double hz, double fs, double amplitude);
Signal impulse (int n, int at = 0, float height = 1.0f);
Signal constant (int n, float value);

double rms (const Signal& s, int from = 0, int to = -1);
double peak (const Signal& s, int from = 0, int to = -1);

struct Stereo
{
    Signal left, right;
};

/** Runs `engine` over the signals in host blocks of `block` samples (in
    place), with the transport in `host` (ppq advanced per block while playing). */
void renderBlocks (bm::Engine& engine, Stereo& audio, const std::vector<float>& params, int block,
                   bm::HostInfo host = {}, double fs = 48000.0);
void renderBlocksMono (bm::Engine& engine, Signal& audio, const std::vector<float>& params, int block,
                       bm::HostInfo host = {}, double fs = 48000.0);

}  // namespace testsupport
