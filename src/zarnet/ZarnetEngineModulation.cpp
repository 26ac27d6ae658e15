// The engine's modulation for one block: the LFO's block work (its rate,
// the song lock, shape changes), the envelope follower, and each sample's
// LFO value and cutoff place into the slice's coefficients.

#include "zarnet/ZarnetEngine.h"
#include "zarnet/ZarnetEngineShared.h"

namespace zarnet
{

using namespace engine;

template <bool Plain>
double EngineT<Plain>::lfoBlock (int n, bool snapped, double& w, double& rate)
{
    const float* s = settings;
    const auto& specs = specList();
    const double fs = sampleRate;
    const double bpm = host.hasBpm ? host.bpm : settingIn (s, fxp::TEMPO, specs);
    const bool sync = s[fxp::SYNC] > 0.5f;
    double beats = 0.0;
    if (sync)
    {
        beats = DIV_BEATS[(int) choiceOf<fxp::Division> (s[fxp::DIV])];
        rate = bpm / 60.0 / beats;
    }
    else rate = settingIn (s, fxp::RATE, specs);
    w = std::min (0.25, std::max (0.0, EDGE_SECONDS * rate));

    const bool lock = host.playing && beats > 0.0 && host.hasPosition && bpm > 0.0;
    const bool wasLocked = locked;
    double q = 0.0;
    if (lock)
    {
        q = (host.ppq - LOOK_BACK / fs * bpm / 60.0) / beats;
        inc = bpm / 60.0 / beats / fs;
        double d = (q - std::floor (q)) - ph;
        d -= std::round (d);
        if (wasLocked && ! (std::abs (d) < 1e-7)) d *= 1.0 - std::exp (-n / (SONG_LOCK_SECONDS * fs));
        ph += d;
    }
    else inc = rate / fs;
    locked = lock;

    double p0 = ph - std::floor (ph);
    if (! (p0 >= 0.0 && p0 < 1.0)) p0 = 0.0;
    ph = fracPart (p0 + n * inc);
    if (! (ph >= 0.0 && ph <= 1.0)) ph = 0.0;

    const int oldCyc = lfoCyc;
    if (lock)
    {
        const double c = std::floor (q - p0 + 0.5);
        const long long whole = std::abs (c) < 1e15 ? (long long) c : 0;
        lfoCyc = (int) (whole & CYCLE_MASK);
    }

    // The song takes over a free-running LFO: keep the value where it was and
    // let the difference fade, so the cutoff does not step.
    if (lock && ! wasLocked && ! snapped)
    {
        double pOld = lfoPh;
        int cOld = oldCyc;
        double pNew = p0;
        int cNew = lfoCyc;
        lo0 += lfoValue (si, pOld, cOld, w) - lfoValue (si, pNew, cNew, w);
        pOld += cv[OFF];
        pNew += cv[OFF];
        wrapPhase (pOld, cOld);
        wrapPhase (pNew, cNew);
        lo1 += lfoValue (si, pOld, cOld, w) - lfoValue (si, pNew, cNew, w);
    }

    // A new shape starts from the old shape's value and glides to its own.
    const int shape = (int) choiceOf<fxp::Shape> (s[fxp::SHAPE]);
    if (shape != si)
    {
        double pr = p0 + cv[OFF];
        int cr = lfoCyc;
        wrapPhase (pr, cr);
        lo0 += lfoValue (si, p0, lfoCyc, w) - lfoValue (shape, p0, lfoCyc, w);
        lo1 += lfoValue (si, pr, cr, w) - lfoValue (shape, pr, cr, w);
        si = shape;
    }
    return p0;
}

// The envelope follower, listening 41 samples back like the LFO: its
// coefficients for the block and its state, in locals while the modulation
// steps it sample by sample (stores elsewhere could otherwise be the
// members for all the compiler knows, and every sample would go through
// memory). Every gliding value a phase reads is stepped by that phase itself,
// in the same order of additions, so each sample sees the value the circuits see.
template <bool Plain>
typename EngineT<Plain>::Follower EngineT<Plain>::follower (const double* srcL, const double* srcR) const
{
    const auto& specs = specList();
    const double fs = sampleRate;
    Follower f;
    f.srcL = srcL;
    f.srcR = srcR;
    f.pkDec = std::exp (-PEAK_DECAY_PER_SECOND / fs);
    f.sm = 1.0 - std::exp (-FOLLOWER_SMOOTH_PER_SECOND / fs);
    // The attack/release coefficient only takes two values in a block.
    f.attackCoef = 1.0 - std::exp (-1000.0 / (settingIn (settings, fxp::ATTACK, specs) * fs));
    f.releaseCoef = 1.0 - std::exp (-1000.0 / (settingIn (settings, fxp::RELEASE, specs) * fs));
    f.sens = cv[SENS];
    f.pk = envPk;
    f.raw = envRaw;
    f.now = envNow;
    f.w = rw;
    return f;
}

template <bool Plain>
void EngineT<Plain>::keepFollower (const Follower& f) noexcept
{
    envPk = f.pk;
    envRaw = f.raw;
    envNow = f.now;
    rw = f.w;
}

// The LFO and the cutoff places of both sides, into each sample's coefficient
// (gSlice). What runs from sample to sample (glides, the phase, the fading
// offsets) is worked out here; the sine and the coefficients then run a
// register of samples at a time in the level's kernel. Returns the phase
// after the slice.
template <bool Plain>
template <int Shape>
double EngineT<Plain>::modulate (int n, double p, double w, Follower& f, bool stereo)
{
    const double dec = std::exp (-1.0 / (OFFSET_FADE_SECONDS * sampleRate));
    const double octave = scale.gScale * LN2;  // places per octave
    double lnf = cv[LNF], amt = cv[AMT], dep = cv[DEP], off = cv[OFF];
    double fade0 = lo0, fade1 = lo1;  // in locals, as in follow()
    int cycle = lfoCyc;
    const bool gl0 = gliding;
    const double lnLow = scale.lnLow, places = scale.gScale;
    simd::CutoffPass& c = cutoffs;
    for (int i = 0; i < n; ++i)
    {
        if (gl0)
        {
            lnf += glideStep[LNF];
            dep += glideStep[DEP];
            amt += glideStep[AMT];
            off += glideStep[OFF];
        }
        // The follower's value for this sample.
        if (gl0) f.sens += glideStep[SENS];
        const double peak = std::max (std::abs (f.srcL[i]), std::abs (f.srcR[i]));
        ring[f.w] = peak;
        const double heard = ring[(f.w - LOOK_BACK) & 63] * f.sens;
        f.w = (f.w + 1) & 63;
        f.pk = f.pk < heard ? heard : f.pk * f.pkDec;
        f.raw += (f.pk - f.raw) * (f.raw < f.pk ? f.attackCoef : f.releaseCoef);
        f.now += (f.raw - f.now) * f.sm;
        const double en = std::min (1.0, f.now);

        c.lfo[0][i] = Shape == 0 ? p : lfoShape<Shape> (p, cycle, w);
        c.fade[0][i] = fade0;
        if (stereo)
        {
            double pr = p + off;
            int cr = cycle;
            wrapPhase (pr, cr);
            c.lfo[1][i] = Shape == 0 ? pr : lfoShape<Shape> (pr, cr, w);
            c.fade[1][i] = fade1;
        }
        c.bias[i] = (lnf - lnLow) * places + amt * octave * en;
        c.swing[i] = dep * octave;
        if (fade0 != 0.0 || fade1 != 0.0)
        {
            fade0 *= dec;
            fade1 *= dec;
            if (std::abs (fade0) < OFFSET_SNAP) fade0 = 0.0;
            if (std::abs (fade1) < OFFSET_SNAP) fade1 = 0.0;
        }
        p += inc;
        wrapPhase (p, cycle);
    }
    lo0 = fade0;
    lo1 = fade1;
    lfoCyc = cycle;

    c.padFrom (n);
    c.sine = Shape == 0;
    c.stereo = stereo;
    c.table = scale.gt.data();
    c.g[0] = gSlice[0];
    c.g[1] = gSlice[1];
    lanes->cutoffs (c, n);
    for (int side = 0; side < 2; ++side)
    {
        lastPlace[side] = c.lastPlace[side];
        lastLfo[side] = c.lastLfo[side];
    }
    return p;
}

// Taking each shape's loop here instantiates it where its body is.
template <bool Plain>
const std::array<typename EngineT<Plain>::Modulate, LFO_SHAPES>
    EngineT<Plain>::modulateByShape = EngineT<Plain>::modulateFor (std::make_index_sequence<LFO_SHAPES>());

#define ZARNET_MODULATION_MEMBERS(P)                                                                                   \
    template double EngineT<P>::lfoBlock (int, bool, double&, double&);                                                \
    template EngineT<P>::Follower EngineT<P>::follower (const double*, const double*) const;                           \
    template void EngineT<P>::keepFollower (const Follower&) noexcept;                                                 \
    template const std::array<EngineT<P>::Modulate, LFO_SHAPES> EngineT<P>::modulateByShape;

ZARNET_MODULATION_MEMBERS (false)
ZARNET_MODULATION_MEMBERS (true)

}  // namespace zarnet
