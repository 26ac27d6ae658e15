/*
 * Converts between WAV files and planar float audio, one vector per channel. Reading loads the
 * whole file into memory, walks its chunks to find the format and the sample bytes, then splits
 * the interleaved samples into channels. Writing does the reverse, building the complete file in
 * memory before opening the output. Both report failure by returning false with the error text
 * set.
 */
#pragma once
// Just enough WAV for the LV2 host's command line: reads 16/24/32-bit integer
// and 32/64-bit float files, writes 32-bit float.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace bm::wav
{

struct Audio
{
    double sampleRate = 48000.0;
    std::vector<std::vector<float>> channels;
    // Takes the first channel's length for all of them. write() indexes every channel up to this
    // count, so the others must be at least as long; read() makes them equal.
    size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

inline uint32_t le32 (const unsigned char* p)
{
    // Each byte is widened before shifting, since a top byte of 0x80 or more would not fit a
    // signed int.
    return (uint32_t) p[0] | (uint32_t) p[1] << 8 | (uint32_t) p[2] << 16 | (uint32_t) p[3] << 24;
}
inline uint16_t le16 (const unsigned char* p) { return (uint16_t) (p[0] | p[1] << 8); }

inline bool read (const std::string& path, Audio& out, std::string& error)
{
    std::ifstream f (path, std::ios::binary);
    std::vector<unsigned char> b ((std::istreambuf_iterator<char> (f)), std::istreambuf_iterator<char>());
    // A file that could not be opened leaves b empty and ends up here too.
    if (b.size() < 12 || std::memcmp (b.data(), "RIFF", 4) != 0 || std::memcmp (b.data() + 8, "WAVE", 4) != 0)
    {
        error = "cannot read " + path + " as a WAV file";
        return false;
    }
    int format = 0, channels = 0, bits = 0;
    const unsigned char* data = nullptr;
    size_t dataBytes = 0;
    for (size_t at = 12; at + 8 <= b.size();)
    {
        const uint32_t size = le32 (&b[at + 4]);
        const size_t body = at + 8;
        // A chunk claiming more bytes than remain ends the walk; what earlier chunks gave is kept.
        if (body + size > b.size()) break;
        if (std::memcmp (&b[at], "fmt ", 4) == 0 && size >= 16)
        {
            format = le16 (&b[body]);
            channels = le16 (&b[body + 2]);
            out.sampleRate = le32 (&b[body + 4]);
            bits = le16 (&b[body + 14]);
            if (format == 0xFFFE && size >= 26) format = le16 (&b[body + 24]);  // the extensible format's sub-format
        }
        else if (std::memcmp (&b[at], "data", 4) == 0)
        {
            data = &b[body];
            dataBytes = size;
        }
        // Chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14 bytes.
        at = body + size + (size & 1);
    }
    const bool integer = format == 1 && (bits == 16 || bits == 24 || bits == 32);
    const bool floating = format == 3 && (bits == 32 || bits == 64);
    // Checked after the walk, so chunk order does not matter. It also keeps the division below
    // from dividing by zero.
    if (data == nullptr || channels < 1 || ! (integer || floating))
    {
        error = path + ": unsupported WAV format";
        return false;
    }
    // Rounds down, dropping a partial last frame: 20 bytes of 24-bit stereo give 3 frames of 6
    // bytes.
    const size_t bytes = (size_t) bits / 8, frames = dataBytes / (bytes * (size_t) channels);
    out.channels.assign ((size_t) channels, std::vector<float> (frames));
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < (size_t) channels; ++c)
        {
            const unsigned char* p = data + (i * (size_t) channels + c) * bytes;
            // Integers scale to -1 up to just under 1. For 24 bits the bytes fill the top of a
            // 32-bit word, and shifting back by 8 extends the sign: FF FF FF becomes -1.
            float v = 0.0f;
            if (floating && bits == 32)
            {
                std::memcpy (&v, p, 4);
            }
            else if (floating)
            {
                double d;
                std::memcpy (&d, p, 8);
                v = (float) d;
            }
            else if (bits == 16) v = (float) (int16_t) le16 (p) / 32768.0f;
            else if (bits == 24)
                v = (float) ((int32_t) ((uint32_t) p[0] << 8 | (uint32_t) p[1] << 16 | (uint32_t) p[2] << 24) >> 8)
                  / 8388608.0f;
            else v = (float) ((double) (int32_t) le32 (p) / 2147483648.0);
            out.channels[c][i] = v;
        }
    return true;
}

inline bool write (const std::string& path, const Audio& in, std::string& error)
{
    const auto channels = (uint32_t) in.channels.size();
    const auto frames = (uint32_t) in.frames();
    const uint32_t dataBytes = frames * channels * 4;
    std::vector<unsigned char> b;
    auto put32 = [&b] (uint32_t v)
    {
        for (int k = 0; k < 4; ++k)
            b.push_back ((unsigned char) (v >> (8 * k)));
    };
    auto put16 = [&b] (uint32_t v)
    {
        b.push_back ((unsigned char) v);
        b.push_back ((unsigned char) (v >> 8));
    };
    auto tag = [&b] (const char* t)
    {
        b.insert (b.end(), t, t + 4);
    };
    tag ("RIFF");
    // 36 is "WAVE" (4), the format chunk (8 + 16) and the data chunk's header (8).
    put32 (36 + dataBytes);
    tag ("WAVE");
    tag ("fmt ");
    put32 (16);
    put16 (3);
    put16 (channels);
    put32 ((uint32_t) in.sampleRate);
    put32 ((uint32_t) in.sampleRate * channels * 4);
    put16 (channels * 4);
    put16 (32);
    tag ("data");
    put32 (dataBytes);
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c)
        {
            uint32_t v;
            std::memcpy (&v, &in.channels[c][i], 4);
            put32 (v);
        }
    std::ofstream f (path, std::ios::binary | std::ios::trunc);
    f.write (reinterpret_cast<const char*> (b.data()), (std::streamsize) b.size());
    if (! f)
    {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace bm::wav
