/*
 * Host parameters are expanded into a full settings array before the wrapped engine sees them.
 * Calls that take no parameters go straight through to that engine.
 */
#include "shell/Lite.h"

#include <algorithm>

namespace bm
{

Lite& Lite::link (int param, std::function<void (float, float*)> apply)
{
    links.push_back ({ param, std::move (apply) });
    return *this;
}

// Wraps the plain store in a lambda, so both overloads end up in the same ordered list.
Lite& Lite::link (int param, int setting)
{
    return link (param,
                 [setting] (float v, float* s)
                 {
                     s[setting] = v;
                 });
}

// `settings` needs room for `base.size()` floats, and `params` must reach the highest linked
// index.
void Lite::assemble (const float* params, float* settings) const
{
    // Rewriting the whole base first leaves nothing over from the previous call: base {0.5, 0.2}
    // with link (0, 1) and params {0.8} gives {0.5, 0.8}.
    std::copy (base.begin(), base.end(), settings);
    for (const auto& l : links)
        l.apply (params[l.param], settings);
}

// The arrays are sized from the member `lite`, since `l` has already been moved from.
LiteEngine::LiteEngine (Lite l, std::unique_ptr<Engine> f)
    : lite (std::move (l)), full (std::move (f)), work (lite.base.size(), 0.0f), idleWork (lite.base.size(), 0.0f)
{
}

LiteEngine::~LiteEngine()
{
    // Arrays first, then the engine, then the description, as they were made.
    work = {};
    idleWork = {};
    full.reset();
}

void LiteEngine::prepare (double sampleRate, int maxBlockSize, int numChannels)
{
    full->prepare (sampleRate, maxBlockSize, numChannels);
}

void LiteEngine::process (juce::AudioBuffer<float>& buffer, const float* params, const HostInfo& host) BM_NONBLOCKING
{
    // `work` got its size in the constructor, so no array is allocated here.
    lite.assemble (params, work.data());
    full->process (buffer, work.data(), host);
}

double LiteEngine::tailSeconds (const float* params) const
{
    // A local array leaves `work` untouched for the audio thread.
    std::vector<float> s (lite.base.size());
    lite.assemble (params, s.data());
    return full->tailSeconds (s.data());
}

int LiteEngine::latencySamples() const { return full->latencySamples(); }

int LiteEngine::latencyHint (const float* params)
{
    std::vector<float> s (lite.base.size());
    lite.assemble (params, s.data());
    return full->latencyHint (s.data());
}

void LiteEngine::idle (const float* params)
{
    lite.assemble (params, idleWork.data());
    full->idle (idleWork.data());
}

void LiteEngine::report (juce::DynamicObject& out) { full->report (out); }
void LiteEngine::setSidechain (const float* left, const float* right) { full->setSidechain (left, right); }
void LiteEngine::message (const juce::var& msg) { full->message (msg); }
juce::String LiteEngine::saveState() { return full->saveState(); }
void LiteEngine::restoreState (const juce::String& state) { full->restoreState (state); }

}  // namespace bm
