// The shared pieces of the plugin host tests (see HostRig.h).

#include "HostRig.h"
#include "Wav.h"
#include "support/XvfbServer.h"

#include "RealtimeWatch.h"

#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <climits>
#include <map>
#include <tuple>

namespace hostrig
{

//==============================================================================
void Environment::SetUp()
{
    // A home of our own: the LV2 format also searches ~/.lv2, where an
    // installed copy of the plugin would stand in for the one under test,
    // and the editor keeps its page's data under the home folder.
    char pattern[] = "/tmp/zarnet-host-home-XXXXXX";
    // mkdtemp fills in the X's of the array in place, so the pattern has to be writable. If it
    // fails, home stays empty, HOME keeps its value and TearDown has no folder to delete.
    if (const char* made = mkdtemp (pattern))
    {
        home = made;
        setenv ("HOME", made, 1);
        // These variables win over HOME where they are set, so leaving them would lead programs
        // back to the user's own data, settings and cache folders.
        unsetenv ("XDG_DATA_HOME");
        unsetenv ("XDG_CONFIG_HOME");
        unsetenv ("XDG_CACHE_HOME");
    }
    // HOME has changed by now, so whatever JUCE or a plugin looks up under the home folder from
    // here on lands in the temporary one. The display is sought before JUCE starts for the same
    // reason: JUCE needs to find it there.
    xServer = testsupport::sharedXServer (whyNoX);
    juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    if (xServer) testsupport::ignoreXErrors();
}

void Environment::TearDown()
{
    // JUCE shuts down first, so that nothing of it still runs while the folder is deleted. An
    // empty home means that SetUp made no folder.
    juce.reset();
    if (! home.empty()) juce::File (home).deleteRecursively();
}

// Registered while the program's statics are set up, before main, so googletest runs SetUp ahead
// of the first test and TearDown after the last. Googletest owns the object and deletes it.
[[maybe_unused]] static auto* const environment = ::testing::AddGlobalTestEnvironment (new Environment);

void runFor (int ms)
{
    // Runs on the message thread, in slices of 10 ms, so it can overrun the time asked for by
    // about a slice or by one long callback.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
    while (std::chrono::steady_clock::now() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

bool runUntil (const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
    // The condition is asked before the clock: one that already holds returns without running the
    // loop, and one that comes true in the last slice still counts. With 25 ms, slices end near
    // 10, 20 and 30 ms, and the check at 30 can still succeed.
    while (! done())
    {
        if (std::chrono::steady_clock::now() > end) return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}

//==============================================================================
std::unique_ptr<juce::AudioPluginFormat> Format::make() const
{
    // Any name but VST3 is taken as LV2, here and in identifier() and bundle().
    if (name == "VST3") return std::make_unique<juce::VST3PluginFormat>();
    // An LV2 plugin is later asked for by its URI and not by a file, so the format must have seen
    // the bundle's folder before load() looks it up. The search is run for that effect; the list
    // it returns is dropped.
    auto lv2 = std::make_unique<juce::LV2PluginFormat>();
    // Our bundle's folder, besides the standard ones the format searches.
    lv2->searchPathsForPlugins (
        juce::FileSearchPath (juce::File (BM_LV2_BUNDLE).getParentDirectory().getFullPathName()), false, false);
    return lv2;
}

juce::String Format::identifier() const
{
    return name == "VST3" ? juce::String (BM_VST3_BUNDLE) : juce::String (lv2Uri);
}
juce::File Format::bundle() const { return juce::File (name == "VST3" ? BM_VST3_BUNDLE : BM_LV2_BUNDLE); }

Hosted load (const Format& f, double rate, int block)
{
    // Failures here don't end the test: the caller gets a Hosted whose plugin is null and has to
    // check it before use.
    Hosted h;
    h.format = f.make();
    juce::OwnedArray<juce::PluginDescription> found;
    h.format->findAllTypesForFile (found, f.identifier());
    // None means the plugin wasn't found; more than one would leave it open which of them found[0]
    // is.
    if (found.size() != 1)
    {
        ADD_FAILURE() << f.name << ": expected one plugin in " << f.identifier() << ", found " << found.size();
        return h;
    }
    // Copied, because the array owns its descriptions and deletes them when this function returns.
    h.description = *found[0];
    juce::String error;
    h.plugin = h.format->createInstanceFromDescription (h.description, rate, block, error);
    EXPECT_NE (h.plugin, nullptr) << f.name << ": " << error;
    return h;
}

void forEachRateAndBlock (const Format& f, const std::vector<double>& rates, const std::vector<int>& sizes,
                          const std::function<void (juce::AudioPluginInstance&, double rate, int size)>& body)
{
    // Each pair gets a freshly loaded plugin, so no state carries over from one to the next: two
    // rates and three sizes make six loads.
    for (double rate : rates)
        for (int size : sizes)
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, block " + juce::String (size));
            auto h = load (f, rate, size);
            ASSERT_NE (h.plugin, nullptr);
            body (*h.plugin, rate, size);
            // A fatal assertion in the body only returns from the body, so the loops have to stop
            // themselves. The caller is not stopped either and must check for the failure if it
            // goes on.
            if (::testing::Test::HasFatalFailure()) return;
        }
}

std::vector<std::vector<float>> tonesUnderNoise (double rate, double seconds, const Tones& tones)
{
    // A fixed seed gives the same signal on each call. The channels draw from one generator in
    // turn, left then right for each sample, so swapping the loops would change the noise.
    juce::Random random (tones.seed);
    const auto n = (size_t) (rate * seconds);
    const double hz[] = { tones.left, tones.right };
    std::vector<std::vector<float>> s (2, std::vector<float> (n));
    for (size_t i = 0; i < n; ++i)
    {
        // nextFloat() lies from 0 up to but not including 1, so the noise added below runs from
        // -noise to just under +noise: with noise 0.1, a draw of 0 gives -0.1 and a draw of 0.5
        // gives 0.
        const auto t = (double) i / rate;
        for (size_t c = 0; c < 2; ++c)
            s[c][i] = (float) (tones.level * std::sin (2.0 * juce::MathConstants<double>::pi * hz[c] * t))
                    + random.nextFloat() * (2.0f * tones.noise) - tones.noise;
    }
    return s;
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& p, const juce::String& name)
{
    // The first match wins. The pointer belongs to the plugin and is good only as long as the
    // plugin is.
    for (auto* param : p.getParameters())
        if (param->getName (100) == name) return param;
    return nullptr;
}

//==============================================================================
std::unique_ptr<juce::XmlElement> pluginXmlIn (const juce::MemoryBlock& data, int depth)
{
    // Each layer unwrapped adds one to depth, so this bounds the recursion on data that keeps
    // decoding into more data.
    if (depth > 3) return nullptr;
    const auto* bytes = static_cast<const char*> (data.getData());
    // The blob may lie behind bytes of the host's, so every offset is tried that leaves more than
    // the eight bytes of mark and length. The test adds to the offset because size is unsigned,
    // and size - 8 would wrap round for short data.
    const auto size = data.getSize();

    // The framework's XML blob ("VC2!", length, text): ours, or the VST3 host's
    // wrapper whose children carry the plugin's own state in base 64.
    for (size_t at = 0; at + 8 < size; ++at)
        if (std::memcmp (bytes + at, "VC2!", 4) == 0)
            if (auto xml = juce::AudioProcessor::getXmlFromBinary (bytes + at, (int) (size - at)))
            {
                if (xml->hasTagName ("BMPLUGIN")) return xml;
                for (auto* child : xml->getChildIterator())
                {
                    // Text that doesn't decode makes fromBase64Encoding return false, and that
                    // child is passed over. The search then goes on with the next child and, after
                    // the last, with the next offset.
                    juce::MemoryBlock inner;
                    if (inner.fromBase64Encoding (child->getAllSubText().trim()))
                        if (auto found = pluginXmlIn (inner, depth + 1)) return found;
                }
            }

    // An LV2 host's state: Turtle text whose StateString holds the blob.
    const auto text = data.toString();
    const auto key = text.indexOf ("StateString>");
    if (key >= 0)
    {
        // The blob is the text between the next two quotes. indexOfChar gives -1 where there is
        // none, and the second search would then start at 0 and could find an unrelated quote,
        // which is why open is tested as well as close.
        const auto open = text.indexOfChar (key, '"');
        const auto close = text.indexOfChar (open + 1, '"');
        juce::MemoryBlock inner;
        if (open > 0 && close > open && inner.fromBase64Encoding (text.substring (open + 1, close)))
            return pluginXmlIn (inner, depth + 1);
    }
    return nullptr;
}

std::map<juce::String, double> heldValues (juce::AudioPluginInstance& p)
{
    // Reads what the host would save instead of asking the parameters, so a value that never
    // reached the plugin's state shows up. If no state is found, the test is marked failed and the
    // map comes back empty.
    juce::MemoryBlock state;
    p.getStateInformation (state);
    std::map<juce::String, double> values;
    const auto xml = pluginXmlIn (state);
    EXPECT_NE (xml, nullptr) << "the host's state holds no state of ours";
    if (xml != nullptr)
        for (auto* e : xml->getChildWithTagNameIterator ("PARAM"))
            values[e->getStringAttribute ("id")] = e->getDoubleAttribute ("value");
    return values;
}

//==============================================================================
namespace
{
    bm::transport::State playingAt (double tempo)
    {
        bm::transport::State s;
        s.playing = true;
        // getPosition() passes the tempo on only with this set; bpm alone would be ignored.
        s.hasBpm = true;
        s.bpm = tempo;
        return s;
    }
}  // namespace

// 48000 is only a starting rate: advance() sets the caller's before it moves the song.
Transport::Transport (double tempo) : song (playingAt (tempo), {}, 48000.0) {}

Transport::Transport (bm::transport::State start, std::vector<bm::transport::Change> changes, double rate, int num,
                      int den)
    : song (start, std::move (changes), rate), numerator (num), denominator (den)
{
    // advance() ends with the same call, so the first block sees its changes applied just as later
    // blocks do.
    song.applyChanges();
}

juce::Optional<juce::AudioPlayHead::PositionInfo> Transport::getPosition() const
{
    const auto& now = song.state();
    PositionInfo info;
    // A tempo of 0 and no tempo at all are different cases for a plugin: tempoZero reports 0
    // whatever the song says, while a song without a tempo leaves the field unset.
    if (tempoZero) info.setBpm (0.0);
    else if (now.hasBpm) info.setBpm (now.bpm);
    info.setIsPlaying (now.playing);
    info.setPpqPosition (now.beat);
    // As a DAW's play head does: the bar and where it started, which JUCE's LV2
    // hosting passes on as time:bar and time:barBeat.
    const double quartersPerBar = numerator * 4.0 / denominator;
    // In 7/8 a bar is 7 * 4.0 / 8 = 3.5 quarters, so beat 8 lies in bar 2, which began at 7.0.
    // Rounding down also holds before the start: in 4/4, beat -1 is in bar -1, begun at -4.
    const double bar = std::floor (now.beat / quartersPerBar);
    info.setBarCount ((int64_t) bar);
    info.setPpqPositionOfLastBarStart (bar * quartersPerBar);
    info.setTimeInSamples (song.position());
    info.setTimeSignature (TimeSignature { numerator, denominator });
    return info;
}

void Transport::advance (int n, double rate)
{
    // The rate has to be set before the move, as the song turns samples into beats with it.
    // Changes are applied last, so the next block's getPosition() reports them.
    song.setSampleRate (rate);
    song.advance (n);
    song.applyChanges();
}

void Transport::setTempo (double tempo)
{
    bm::transport::Change c;
    // Stamped with the present position and handed to changeNow(), so the new tempo doesn't wait
    // for the next advance().
    c.sample = song.position();
    c.bpm = tempo;
    song.changeNow (c);
}

//==============================================================================
/** Plays the signal through the hosted plugin in blocks of `block`. */
void changeThroughHost (juce::AudioPluginInstance& p, double rate, int block, const std::function<void()>& change)
{
    p.prepareToPlay (rate, block);
    // The change is made between prepareToPlay and one block of silence, because a hosted plugin
    // may be given new parameter values only along with its next block. The block's output is
    // thrown away.
    change();
    juce::AudioBuffer<float> silence (2, block);
    silence.clear();
    juce::MidiBuffer midi;
    p.processBlock (silence, midi);
    p.releaseResources();
}

std::vector<std::vector<float>> process (juce::AudioPluginInstance& p, const std::vector<std::vector<float>>& in,
                                         double rate, int block, Transport* transport)
{
    // A null transport means no play head. The input needs two channels of equal length, and block
    // must be above 0 or the loop below would never move on.
    p.setPlayHead (transport);
    p.prepareToPlay (rate, block);
    // Copied for its shape; the loop overwrites every sample.
    auto out = in;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (size_t pos = 0; pos < in[0].size(); pos += (size_t) block)
    {
        // The last block may be short: 1000 samples in blocks of 256 give 256, 256, 256 and 232.
        // The view shares the buffer's memory but has only n samples, so the plugin sees the true
        // length.
        const int n = (int) std::min ((size_t) block, in[0].size() - pos);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
        for (int c = 0; c < 2; ++c)
            std::copy_n (in[(size_t) c].data() + pos, n, view.getWritePointer (c));
        p.processBlock (view, midi);
        for (int c = 0; c < 2; ++c)
            std::copy_n (view.getReadPointer (c), n, out[(size_t) c].data() + pos);
        // Moved on only after the block, so that during processBlock the play head gives the
        // position of the block's first sample.
        if (transport != nullptr) transport->advance (n, rate);
    }
    p.releaseResources();
    // The transport is the caller's and may be gone before the plugin is, so the plugin must not
    // keep a pointer to it.
    p.setPlayHead (nullptr);
    return out;
}

//==============================================================================
std::vector<int> helperChildren()
{
    std::vector<int> found;
    const auto self = getpid();
    if (DIR* d = opendir ("/proc"))
    {
        while (const dirent* e = readdir (d))
        {
            // Entries that aren't processes, such as "self" or "..", give 0 and are skipped.
            const int pid = std::atoi (e->d_name);
            if (pid <= 0) continue;
            std::ifstream stat ("/proc/" + std::string (e->d_name) + "/stat");
            std::string line;
            std::getline (stat, line);
            // A process name may itself hold spaces and brackets, so it runs from the first
            // opening bracket to the last closing one: "42 (a) b) S 7" gives the name "a) b",
            // state S and parent 7. A process that ended since readdir leaves an empty line, which
            // the next test skips.
            const auto open = line.find ('('), close = line.rfind (')');
            if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size()) continue;
            const auto name = line.substr (open + 1, close - open - 1);
            char state = 0;
            int ppid = 0;
            std::sscanf (line.c_str() + close + 2, "%c %d", &state, &ppid);
            // A zombie has already exited and only waits for its parent to collect it, so it
            // doesn't count as running. The kernel keeps 15 characters of a name; this one has 14
            // and is compared whole.
            if (ppid == self && name == "zarnet-webview" && state != 'Z') found.push_back (pid);
        }
        closedir (d);
    }
    return found;
}

bool guiToolkitLoaded()
{
    // Lists every file mapped into this process, so a library that a plugin or another library
    // brought in is found too.
    std::ifstream maps ("/proc/self/maps");
    std::string line;
    while (std::getline (maps, line))
        if (line.find ("libgtk-3") != std::string::npos || line.find ("libwebkit2gtk") != std::string::npos
            || line.find ("libjavascriptcoregtk") != std::string::npos)
            return true;
    return false;
}

//==============================================================================
// Function names for addresses, from a binary's own symbol table (plugins
// export almost nothing, so dladdr alone cannot name their functions).

namespace
{
    // The functions of one binary, sorted by start. A file that can't be read or isn't 64-bit ELF
    // leaves the list empty, and nameAt() then answers with an empty string.
    struct SymbolTable
    {
        struct Entry
        {
            // The address as the binary's symbol table gives it. It equals the distance from the
            // load base for binaries linked from address 0, as shared libraries are, and that
            // distance is what whereIs() looks up.
            uint64_t start, size;
            std::string name;
        };
        std::vector<Entry> entries;

        explicit SymbolTable (const std::string& path)
        {
            juce::MemoryBlock data;
            if (! juce::File (path).loadFileAsData (data) || data.getSize() < sizeof (Elf64_Ehdr)) return;
            const auto* base = static_cast<const char*> (data.getData());
            const auto size = data.getSize();
            const auto* header = reinterpret_cast<const Elf64_Ehdr*> (base);
            if (std::memcmp (header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64
                || header->e_shoff + (uint64_t) header->e_shnum * sizeof (Elf64_Shdr) > size)
                return;
            const auto* sections = reinterpret_cast<const Elf64_Shdr*> (base + header->e_shoff);
            // The full table comes first because it also names functions that aren't exported. The
            // dynamic one is read only if the first gave nothing, as in a stripped binary; reading
            // both would enter exported functions twice.
            for (const auto wanted : { SHT_SYMTAB, SHT_DYNSYM })
            {
                for (int i = 0; i < header->e_shnum; ++i)
                {
                    const auto& table = sections[i];
                    // sh_link is the index of the section that holds this table's names.
                    if (table.sh_type != wanted || table.sh_link >= header->e_shnum) continue;
                    const auto& names = sections[table.sh_link];
                    if (table.sh_offset + table.sh_size > size || names.sh_offset + names.sh_size > size) continue;
                    const auto* symbols = reinterpret_cast<const Elf64_Sym*> (base + table.sh_offset);
                    for (size_t k = 0; k < table.sh_size / sizeof (Elf64_Sym); ++k)
                    {
                        const auto& sym = symbols[k];
                        // A value of 0 marks a function that is only imported here and has no code
                        // in this file.
                        if (ELF64_ST_TYPE (sym.st_info) != STT_FUNC || sym.st_value == 0
                            || sym.st_name >= names.sh_size)
                            continue;
                        // demangle() returns a string of its own, which the entry needs: the
                        // file's bytes go when the constructor ends.
                        entries.push_back (
                            { sym.st_value, sym.st_size, demangle (base + names.sh_offset + sym.st_name) });
                    }
                }
                if (! entries.empty()) break;
            }
            std::sort (entries.begin(), entries.end(),
                       [] (const Entry& a, const Entry& b)
                       {
                           return a.start < b.start;
                       });
        }

        std::string nameAt (uint64_t offset) const
        {
            // Finds the first function that starts after the offset, then steps back one. With
            // functions at 100 (size 20) and 200 (size 10), offset 110 gives the first, 150 falls
            // in the gap and gives nothing, and 50 lies before them all. A symbol of size 0 counts
            // as one byte.
            auto it = std::upper_bound (entries.begin(), entries.end(), offset,
                                        [] (uint64_t o, const Entry& e)
                                        {
                                            return o < e.start;
                                        });
            if (it == entries.begin()) return {};
            --it;
            return offset < it->start + std::max<uint64_t> (it->size, 1) ? it->name : std::string();
        }

        static std::string demangle (const char* name)
        {
            int status = 0;
            // Names that aren't mangled C++, such as those of C functions, fail here and are
            // returned as they are. The buffer comes from malloc, so free() releases it, and a
            // null one does no harm.
            char* plain = abi::__cxa_demangle (name, nullptr, nullptr, &status);
            std::string result = status == 0 && plain != nullptr ? plain : name;
            std::free (plain);
            return result;
        }
    };

    /** The binary and function an address lies in. */
    std::pair<std::string, std::string> whereIs (const void* address)
    {
        // Kept for the life of the process, since reading a whole binary for each stack frame
        // would be slow. An unreadable file gets an empty table and isn't tried again. The map has
        // no lock, so calls must not overlap.
        static std::map<std::string, std::unique_ptr<SymbolTable>> tables;
        Dl_info info {};
        if (dladdr (address, &info) == 0 || info.dli_fname == nullptr) return { "?", "?" };
        char resolved[PATH_MAX];
        // Links are resolved so that a binary reached by two paths gets one table and one name in
        // the reports.
        const std::string path = realpath (info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
        auto& table = tables[path];
        if (table == nullptr) table = std::make_unique<SymbolTable> (path);
        // A return address points just past its call.
        auto name = table->nameAt ((uint64_t) ((const char*) address - (const char*) info.dli_fbase) - 1);
        // dladdr knows only exported symbols and offers the nearest one below the address, which
        // may be a different function, so it is asked only when the binary's own table has no
        // answer.
        if (name.empty() && info.dli_sname != nullptr) name = SymbolTable::demangle (info.dli_sname);
        return { path, name.empty() ? "?" : name };
    }

    const char* kindName (int kind)
    {
        // Indexed by kind, so the order must follow the numbering of the zarnetRt kinds.
        static const char* const names[] = { "allocation", "free",  "lock",        "contended lock", "shared lock",
                                             "wait",       "sleep", "system call", "elsewhere" };
        return kind >= 0 && kind < (int) std::size (names) ? names[kind] : "?";
    }
}  // namespace

// A lock taken without waiting and calls made by the host's own code are counted but not held
// against the plugin; a contended lock is its own kind and is.
bool RealtimeSite::isFault() const { return kind != zarnetRtLock && kind != zarnetRtElsewhere; }

std::string RealtimeSite::describe() const
{
    std::string text = std::to_string (count) + " x " + kindName (kind) + " (" + call + ") in " + function + " ["
                     + juce::File (library).getFileName().toStdString() + "]\n";
    // The stack as far as the first frame in the test program (the host).
    for (const auto& frame : stack)
    {
        text += "      " + frame + "\n";
        // Tested after the frame is added, so the host's frame closes the printed stack. The match
        // relies on the "function [file]" form that readRealtimeWatch() gives each frame.
        if (frame.find ("[plugin_host_tests]") != std::string::npos) break;
    }
    return text;
}

#if BM_RT_WATCH
InsideProcessBlock::InsideProcessBlock() { zarnet_rt_enter(); }
InsideProcessBlock::~InsideProcessBlock() { zarnet_rt_leave(); }

void resetRealtimeWatch (bool watchShared)
{
    // Set to 0 while the counts are cleared, and to the caller's choice only afterwards, so the
    // reset never runs under an earlier call's setting.
    zarnet_rt_watch (0);
    zarnet_rt_reset();
    zarnet_rt_watch (watchShared ? 1 : 0);
}

void watchCodeIn (const juce::File& folder)
{
    // dl_iterate_phdr takes a plain function pointer, so the lambda can't capture, and what it
    // needs travels through the context pointer.
    struct Search
    {
        juce::File folder;
        int ranges = 0;
    } search { folder };
    dl_iterate_phdr (
        [] (dl_phdr_info* info, size_t, void* context)
        {
            auto& s = *static_cast<Search*> (context);
            // Returning 0 goes on to the next loaded binary; any other value would end the walk.
            if (info->dlpi_name == nullptr || ! juce::File (info->dlpi_name).isAChildOf (s.folder)) return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i)
            {
                const auto& segment = info->dlpi_phdr[i];
                if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0)
                {
                    // Segment addresses are relative to where the binary was loaded: a base of
                    // 0x10000 and a p_vaddr of 0x1000 put the code at 0x11000.
                    const auto* begin = reinterpret_cast<const char*> (info->dlpi_addr + segment.p_vaddr);
                    zarnet_rt_watch_code (begin, begin + segment.p_memsz);
                    ++s.ranges;
                }
            }
            return 0;
        },
        &search);
    // With nothing to watch, a later report would look good without having measured the plugin.
    // The plugin must therefore be loaded before this is called.
    EXPECT_GT (search.ranges, 0) << "no code of " << folder.getFullPathName() << " is loaded";
}

RealtimeReport readRealtimeWatch()
{
    RealtimeReport r;
    r.allocations = zarnet_rt_count (zarnetRtAllocation);
    r.frees = zarnet_rt_count (zarnetRtFree);
    r.locks = zarnet_rt_count (zarnetRtLock);
    r.contended = zarnet_rt_count (zarnetRtContended);
    r.shared = zarnet_rt_count (zarnetRtShared);
    r.waits = zarnet_rt_count (zarnetRtWait);
    r.sleeps = zarnet_rt_count (zarnetRtSleep);
    r.systemCalls = zarnet_rt_count (zarnetRtSystemCall);
    r.elsewhere = zarnet_rt_count (zarnetRtElsewhere);

    std::vector<ZarnetRtSite> sites (256);
    // The count returned is capped at the room given, so no more than 256 sites are described; the
    // totals above are read separately.
    const int n = std::min (zarnet_rt_sites (sites.data(), (int) sites.size()), (int) sites.size());
    for (int i = 0; i < n; ++i)
    {
        const auto& s = sites[(size_t) i];
        RealtimeSite site;
        site.kind = s.kind;
        site.call = s.function;
        site.count = s.count;
        // whereIs() allocates and reads files, so the report has to be read outside any
        // InsideProcessBlock scope.
        std::tie (site.library, site.function) = whereIs (s.site);
        for (int f = 0; f < s.frameCount; ++f)
        {
            const auto [library, function] = whereIs (s.frames[f]);
            site.stack.push_back (function + " [" + juce::File (library).getFileName().toStdString() + "]");
        }
        r.sites.push_back (std::move (site));
    }
    return r;
}
#else
InsideProcessBlock::InsideProcessBlock() {}
InsideProcessBlock::~InsideProcessBlock() {}
void resetRealtimeWatch (bool) {}
void watchCodeIn (const juce::File&) {}
// The report is empty in this build, which is why expectRealtimeSafe() looks at realtimeWatch
// before it judges one.
RealtimeReport readRealtimeWatch() { return {}; }
#endif

namespace
{
    /** Whether the call came from the loader setting up a thread's block of a
    library's thread-local data. */
    bool isThreadSetUp (const RealtimeSite& site)
    {
        return std::any_of (site.stack.begin(), site.stack.end(),
                            [] (const std::string& frame)
                            {
                                // Frames read "function [file]", so the space after the name makes
                                // it match whole and not as the start of a longer one.
                                return frame.rfind ("__tls_get_addr ", 0) == 0;
                            });
    }
}  // namespace

const char* frameworkWrapperCall (const RealtimeSite& site)
{
    const auto in = [&] (const char* function)
    {
        // Compares only the start, up to the opening bracket the callers include, so the parameter
        // list doesn't matter but a longer function name won't match.
        return site.function.rfind (function, 0) == 0;
    };
    if (site.kind == zarnetRtAllocation && isThreadSetUp (site))
        return "the first use of a shared library's thread-local data on a thread: the C library's loader "
               "allocates that thread's block of it then, once (the plugin's own binary has no thread-local "
               "data; the libraries it links, such as the C++ runtime, do)";
    if (site.kind == zarnetRtShared || site.kind == zarnetRtContended)
    {
        if (in ("juce::AudioProcessorParameter::sendValueChangedMessageToListeners(")
            || in ("juce::AudioProcessorValueTreeState::ParameterAdapter::parameterValueChanged("))
            return "a parameter calls its listeners under a lock of its own (the value tree's adapter under "
                   "another) on whichever thread changes it: the host's automation on the audio thread, a "
                   "restore or the host's controls on the message thread";
    }
    // Null means there is no known reason, and expectRealtimeSafe() then reports the site if it is
    // a fault.
    return nullptr;
}

long expectRealtimeSafe (const RealtimeReport& report, long blocks, const std::string& what)
{
    if (! realtimeWatch) return 0;
    std::string faults;
    long known = 0;
    for (const auto& site : report.sites)
    {
        if (! site.isFault()) continue;
        // Allocations at most once a block, and a thread's set-up only once.
        const bool perBlock = site.kind == zarnetRtAllocation || site.kind == zarnetRtFree;
        // Over 100 blocks, a known allocation site may count up to 100 and the 101st makes it a
        // fault; a thread's set-up is a fault from its second. Known lock sites have no limit.
        const long most = isThreadSetUp (site) ? 1 : blocks;
        if (frameworkWrapperCall (site) == nullptr || (perBlock && site.count > most)) faults += "  " + site.describe();
        else known += site.count;
    }
    EXPECT_TRUE (faults.empty()) << what << ": processBlock made calls that can wait:\n" << faults;
    // How many calls were excused, so a caller can report them though the test passed.
    return known;
}

bool RealtimeReport::clean() const
{
    // Leaves out the same two kinds as isFault(), but excuses no framework calls, so it is
    // stricter than expectRealtimeSafe().
    return allocations + frees + contended + shared + waits + sleeps + systemCalls == 0;
}

std::string RealtimeReport::describe() const
{
    char text[256];
    std::snprintf (text, sizeof text,
                   "%ld allocations, %ld frees, %ld locks (%ld contended, %ld shared), %ld waits, %ld sleeps, "
                   "%ld system calls; %ld by the host's own code\n",
                   allocations, frees, locks, contended, shared, waits, sleeps, systemCalls, elsewhere);
    std::string all = text;
    for (const auto& site : sites)
        all += "  " + site.describe();
    return all;
}

Rendered render (const std::vector<std::vector<float>>& in, double rate, int block,
                 const std::map<juce::String, double>& values, std::optional<double> bpm,
                 const juce::StringArray& transport)
{
    // createTempFile only picks an unused name, so the folder has to be made. The checks below
    // don't stop the function, so the folder is deleted after a failed render too.
    const auto dir = juce::File::createTempFile ("zarnet-host");
    dir.createDirectory();
    const auto input = dir.getChildFile ("in.wav"), output = dir.getChildFile ("out.wav");
    bm::wav::Audio a;
    a.sampleRate = rate;
    a.channels = in;
    std::string error;
    EXPECT_TRUE (bm::wav::write (input.getFullPathName().toStdString(), a, error)) << error;

    juce::StringArray args { BM_RENDERER, input.getFullPathName(), output.getFullPathName(), "--quiet", "--info",
                             "--block",   juce::String (block) };
    for (const auto& [id, value] : values)
    {
        char text[64];
        std::snprintf (text, sizeof text, "%.9g", value);  // every float, exactly
        args.addArray ({ "--set", id + "=" + juce::String (text) });
    }
    // Without a tempo the renderer gets neither option; the caller can still add transport options
    // of its own.
    if (bpm) args.addArray ({ "--bpm", juce::String (*bpm), "--play" });
    args.addArray (transport);

    Rendered r;
    juce::ChildProcess child;
    EXPECT_TRUE (child.start (args));
    // Reads until the child closes its output, so the child can't stall on a full pipe and has
    // normally finished by the time its exit code is asked for.
    const auto said = child.readAllProcessOutput();
    EXPECT_EQ (child.getExitCode(), 0u) << args.joinIntoString (" ") << "\n" << said;
    EXPECT_TRUE (output.existsAsFile()) << args.joinIntoString (" ") << "\n" << said;
    // "tail 1.5" gives 1.5. Without such a line tail keeps its initial value, and with several the
    // last one counts.
    for (const auto& line : juce::StringArray::fromLines (said))
        if (line.startsWith ("tail ")) r.tail = line.substring (5).getDoubleValue();

    bm::wav::Audio got;
    EXPECT_TRUE (bm::wav::read (output.getFullPathName().toStdString(), got, error)) << error;
    r.audio = got.channels;
    dir.deleteRecursively();
    return r;
}

double largestDifference (const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
{
    // Signals of different shape are infinitely far apart, so a test against any finite limit
    // fails instead of comparing only the common part. Samples 0.5 and 0.25 differ by 0.25; two
    // empty signals by 0.
    if (a.size() != b.size()) return INFINITY;
    double worst = 0.0;
    for (size_t c = 0; c < a.size(); ++c)
    {
        if (a[c].size() != b[c].size()) return INFINITY;
        for (size_t i = 0; i < a[c].size(); ++i)
            worst = std::max (worst, (double) std::abs (a[c][i] - b[c][i]));
    }
    return worst;
}

void closeEditor (std::unique_ptr<juce::DocumentWindow>& window, juce::AudioProcessorEditor* editor,
                  const std::vector<int>& before)
{
    // The window lets go of its content before it is destroyed, and the editor is deleted last, by
    // this function, so the caller's pointer is dead afterwards and the window must not own the
    // editor.
    window->clearContentComponent();
    window.reset();
    delete editor;
    // The helper process ends in its own time, so the message loop runs on for up to ten seconds.
    // Only the number of helpers is compared with the one from before, not their process ids.
    EXPECT_TRUE (runUntil (
        [&]
        {
            return helperChildren().size() <= before.size();
        },
        10000))
        << helperChildren().size() << " helper processes left after closing the editor";
}

}  // namespace hostrig
