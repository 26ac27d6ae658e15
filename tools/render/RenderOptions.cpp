/*
 * Turns the command line into an Options record and builds the help text. parseOptions walks the
 * arguments once, checks numbers as it meets them and stops at the first mistake with a message,
 * which main prints before any audio is opened. The number of file names is judged after the walk,
 * because --demo may stand anywhere. Parameter IDs and their values are passed on as text, since
 * the table they belong to depends on --full. --help, -h and --params are dealt with by main
 * beforehand and count as unknown options here.
 */
#include "RenderOptions.h"

#include "plugin/LiteParameters.h"
#include "zarnet/ZarnetSettings.h"

namespace render
{

namespace
{
    // The ids the two tables hold, as the help names them: the host
    // parameters on one line, the engine's settings wrapped in parentheses.
    juce::String hostIds()
    {
        juce::StringArray ids;
        for (const auto& p : bm::lite::HOST_PARAMETERS)
            ids.add (p.id);
        return ids.joinIntoString (" ");
    }

    juce::String settingIds()
    {
        const juce::String indent ("                     ");
        // line is the row being filled and out the finished ones. empty is true while the row has
        // no ID yet, which leaves out the space after the parenthesis and keeps an overlong ID
        // from producing a blank row.
        juce::String out, line = indent + "(";
        bool empty = true;
        for (int i = 0; i < fxp::SETTING_COUNT; ++i)
        {
            // The closing parenthesis is part of the last word, so it is counted when the row's
            // width is checked.
            const juce::String word = juce::String (fxp::SETTINGS[i].id) + (i + 1 == fxp::SETTING_COUNT ? ")" : "");
            // The 1 is the space before the word. A row of 90 characters takes a word of 9 and
            // ends at 100; a word of 10 would make 101 and starts a new row.
            if (! empty && line.length() + 1 + word.length() > 100)
            {
                out << line << "\n";
                // The extra space stands under the opening parenthesis, so the IDs of all rows
                // line up.
                line = indent + " ";
                empty = true;
            }
            line << (empty ? "" : " ") << word;
            empty = false;
        }
        return out + line + "\n";
    }
}  // namespace

// The IDs and the settings count come from the tables, but the rest is plain text: a new option in
// parseOptions or a changed default in Options has to be written here by hand.
juce::String usage()
{
    return "usage: zarnet-render INPUT OUTPUT [options]\n"
           "       zarnet-render --demo OUTPUT [options]\n"
           "       zarnet-render --params [--full]\n"
           "\n"
           "Filters an audio file (WAV, AIFF, FLAC, Ogg; mono or stereo) through Velmora Zarnet Lite\n"
           "and writes a WAV file (32-bit float unless --bits says otherwise).\n"
           "\n"
           "  --set ID=VALUE     set a parameter: "
         + hostIds()
         + " (freq=2k, div=1/8, bypass=on)\n"
           "  --full             --set addresses the full engine's "
         + juce::String (fxp::SETTING_COUNT) + " settings instead\n" + settingIds()
         + "  --bpm N            host tempo in BPM\n"
           "  --tempo-change T=N tempo N from T seconds on (repeatable)\n"
           "  --play             the host transport plays from song position 0\n"
           "  --at S:CHANGES     the transport changes at sample S: play=0|1, beat=QUARTERS (song\n"
           "                     position), bpm=TEMPO, comma-separated (repeatable)\n"
           "  --metre N/D        the host's metre (default 4/4)\n"
           "  --block N          host block size in samples (default 512)\n"
           "  --align            drop the engine's 83-sample delay (the tail is rendered, nothing is cut)\n"
           "  --sidechain FILE   key input for the envelope follower (with --full key=on)\n"
           "  --bits 16|24|32    output sample format (32 = float, the default)\n"
           "  --report           print the engine's last report as JSON\n"
           "  --info             print the latency (samples) and the tail (seconds) a host is told\n"
           "  --params           print the host parameters (with --full the engine's settings) as JSON\n"
           "  --quiet            no progress bar\n"
           "  --demo             render a built-in sound at 120 BPM with the transport playing\n";
}

namespace
{
    bool number (const juce::String& text, double& out)
    {
        const auto t = text.trim();
        // getDoubleValue reads a leading number and ignores what follows, so other characters are
        // refused first: "2k" is an error here, not 2.
        if (t.isEmpty() || ! t.containsOnly ("+-0123456789.eE")) return false;
        out = t.getDoubleValue();
        return std::isfinite (out);
    }
}

bool parseOptions (const juce::StringArray& args, Options& o, juce::String& error)
{
    juce::StringArray positional;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        // Moves i on to the value, so the loop does not read it as an argument of its own.
        // Whatever follows is taken: "--sidechain --demo" names a file called --demo.
        auto next = [&] (juce::String& value)
        {
            if (i + 1 >= args.size())
            {
                error = "option " + a + " needs a value";
                return false;
            }
            value = args[++i];
            return true;
        };
        juce::String v;
        double d = 0.0;

        if (a == "--set")
        {
            if (! next (v)) return false;
            const int eq = v.indexOfChar ('=');
            // -1 means there is no '=' and 0 an empty ID. The split is at the first '=', so later
            // ones stay in the value; "freq=2k" has eq = 4.
            if (eq <= 0)
            {
                error = "--set wants ID=VALUE, not \"" + v + "\"";
                return false;
            }
            o.sets.emplace_back (v.substring (0, eq).trim(), v.substring (eq + 1).trim());
        }
        else if (a == "--full") o.full = true;
        else if (a == "--demo") o.demo = true;
        else if (a == "--play") o.play = true;
        else if (a == "--align") o.align = true;
        else if (a == "--report") o.report = true;
        else if (a == "--info") o.info = true;
        else if (a == "--quiet") o.quiet = true;
        else if (a == "--bpm")
        {
            if (! next (v)) return false;
            if (! number (v, d) || d <= 1.0 || d > 1000.0)
            {
                error = "--bpm wants a tempo above 1 and up to 1000, not \"" + v + "\"";
                return false;
            }
            o.hasBpm = true;
            o.bpm = d;
        }
        else if (a == "--tempo-change")
        {
            if (! next (v)) return false;
            double t = 0.0;
            const int eq = v.indexOfChar ('=');
            if (eq <= 0 || ! number (v.substring (0, eq), t) || t < 0.0 || ! number (v.substring (eq + 1), d)
                || d <= 1.0 || d > 1000.0)
            {
                error = "--tempo-change wants SECONDS=BPM, not \"" + v + "\"";
                return false;
            }
            o.tempoChanges.push_back ({ t, d });
        }
        else if (a == "--at")
        {
            if (! next (v)) return false;
            bm::transport::Change change;
            std::string why;
            if (! bm::transport::parseChange (v.toStdString(), change, why))
            {
                error = why;
                return false;
            }
            o.transportChanges.push_back (change);
        }
        else if (a == "--metre")
        {
            if (! next (v)) return false;
            std::string why;
            if (! bm::transport::parseMetre (v.toStdString(), o.numerator, o.denominator, why))
            {
                error = why;
                return false;
            }
        }
        else if (a == "--block")
        {
            if (! next (v)) return false;
            // containsOnly accepts an empty string, hence the separate isEmpty test. Allowing
            // digits alone rules out signs and fractions before getIntValue reads the text.
            if (! v.containsOnly ("0123456789") || v.isEmpty() || v.getIntValue() < 1 || v.getIntValue() > 65536)
            {
                error = "--block wants a size from 1 to 65536, not \"" + v + "\"";
                return false;
            }
            o.block = v.getIntValue();
        }
        else if (a == "--bits")
        {
            if (! next (v)) return false;
            if (v != "16" && v != "24" && v != "32")
            {
                error = "--bits wants 16, 24 or 32, not \"" + v + "\"";
                return false;
            }
            o.bits = v.getIntValue();
        }
        else if (a == "--sidechain")
        {
            if (! next (v)) return false;
            o.sidechain = v;
        }
        else if (a.startsWith ("--") || (a.startsWith ("-") && a.length() > 1))
        {
            // A lone "-" does not get here; it is taken as a file name.
            error = "unknown option " + a;
            return false;
        }
        else positional.add (a);
    }

    const int wanted = o.demo ? 1 : 2;
    if (positional.size() != wanted)
    {
        error = o.demo ? "--demo wants exactly one OUTPUT file" : "wants an INPUT and an OUTPUT file";
        return false;
    }
    if (o.demo)
    {
        o.output = positional[0];
        // The demo runs with a known tempo and a playing transport even without --bpm and --play.
        // bpm itself is left alone, so it is 120 or the value --bpm gave.
        o.hasBpm = true;
        o.play = true;
    }
    else
    {
        o.input = positional[0];
        o.output = positional[1];
    }
    return true;
}

}  // namespace render
