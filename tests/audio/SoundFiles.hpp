#pragma once
// Sound files written by the tests, well-formed or with one field set as a test needs: RIFF
// WAVE (PCM, float, IMA ADPCM, extra chunks), AIFF and AIFF-C, Sun AU, VOC, and FLAC streams of
// constant frames whose stream info may disagree with the frames.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace AudioTest {

using Bytes = std::vector<std::uint8_t>;

struct Writer {
    Bytes bytes;
    void u8(std::uint32_t v) { bytes.push_back(static_cast<std::uint8_t>(v)); }
    void le16(std::uint32_t v) { u8(v), u8(v >> 8); }
    void le32(std::uint32_t v) { le16(v), le16(v >> 16); }
    void be16(std::uint32_t v) { u8(v >> 8), u8(v); }
    void be32(std::uint32_t v) { be16(v >> 16), be16(v); }
    void text(const std::string& t) { bytes.insert(bytes.end(), t.begin(), t.end()); }
    void raw(const Bytes& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
    // A RIFF or IFF chunk: id, length in the file's byte order, body, pad byte.
    void chunk(const std::string& id, const Bytes& body, bool bigEndian = false) {
        text(id);
        bigEndian ? be32(static_cast<std::uint32_t>(body.size())) : le32(static_cast<std::uint32_t>(body.size()));
        raw(body);
        if (body.size() & 1) u8(0);
    }
};

// Samples of a quiet 440 Hz sine, `bits` wide (8-bit unsigned as in WAV, else signed).
inline Bytes sinePcm(std::uint32_t frames, std::uint32_t channels, std::uint32_t bits, bool bigEndian) {
    Writer w;
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        const double value = 0.25 * std::sin(2 * std::numbers::pi * 440 * frame / 8000.0);
        for (std::uint32_t c = 0; c < channels; ++c) {
            const std::int64_t peak = bits >= 64 ? INT64_MAX : (std::int64_t{1} << (bits - 1)) - 1;
            const auto sample = static_cast<std::int64_t>(value * static_cast<double>(peak));
            if (bits == 8) {
                w.u8(static_cast<std::uint32_t>(sample + 128));
                continue;
            }
            for (std::uint32_t byte = 0; byte < bits / 8; ++byte) {
                const std::uint32_t shift = bigEndian ? bits - 8 * (byte + 1) : 8 * byte;
                w.u8(static_cast<std::uint32_t>(static_cast<std::uint64_t>(sample) >> shift));
            }
        }
    }
    return w.bytes;
}

struct WavSpec {
    std::uint32_t encoding = 1;  // PCM
    std::uint32_t channels = 1;
    std::uint32_t rate = 8000;
    std::uint32_t bits = 16;
    std::uint32_t frames = 800;
    std::vector<std::pair<std::string, Bytes>> chunks;  // placed between "fmt " and "data"
    Bytes data;                                         // when empty, a sine of `frames`
};

inline Bytes wav(const WavSpec& spec) {
    const std::uint32_t blockAlign = spec.channels * spec.bits / 8;
    Writer fmt;
    fmt.le16(spec.encoding), fmt.le16(spec.channels), fmt.le32(spec.rate);
    fmt.le32(spec.rate * blockAlign), fmt.le16(blockAlign), fmt.le16(spec.bits);
    Writer body;
    body.text("WAVE");
    body.chunk("fmt ", fmt.bytes);
    for (const auto& [id, chunk] : spec.chunks) body.chunk(id, chunk);
    body.chunk("data", spec.data.empty() ? sinePcm(spec.frames, spec.channels, spec.bits, false) : spec.data);
    Writer file;
    file.text("RIFF");
    file.le32(static_cast<std::uint32_t>(body.bytes.size()));
    file.raw(body.bytes);
    return file.bytes;
}

// Mono IMA ADPCM, four 256-byte blocks of 505 samples each.
inline Bytes imaAdpcmWav() {
    Writer fmt;
    fmt.le16(0x11), fmt.le16(1), fmt.le32(8000), fmt.le32(4055), fmt.le16(256), fmt.le16(4), fmt.le16(2), fmt.le16(505);
    Writer data;
    for (int block = 0; block < 4; ++block) {
        data.le16(0), data.u8(20), data.u8(0);
        for (int i = 0; i < 252; ++i) data.u8(static_cast<std::uint32_t>(0x17 + block * 16 + i * 3));
    }
    Writer body;
    body.text("WAVE");
    body.chunk("fmt ", fmt.bytes);
    body.chunk("data", data.bytes);
    Writer file;
    file.text("RIFF");
    file.le32(static_cast<std::uint32_t>(body.bytes.size()));
    file.raw(body.bytes);
    return file.bytes;
}

// A sampler chunk with forward loops, as [start, end] frame pairs (end inclusive).
inline Bytes samplerChunk(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& loops, std::uint32_t count) {
    Writer w;
    for (int i = 0; i < 7; ++i) w.le32(0);
    w.le32(count), w.le32(0);
    for (const auto& [start, end] : loops) w.le32(0), w.le32(0), w.le32(start), w.le32(end), w.le32(0), w.le32(1);
    return w.bytes;
}

struct AiffSpec {
    bool aifc = false;
    std::string compression = "NONE";
    std::uint32_t channels = 1;
    std::uint32_t bits = 16;
    std::uint32_t rate = 8000;
    std::uint32_t frames = 800;
};

inline Bytes aiff(const AiffSpec& spec) {
    Writer comm;
    comm.be16(spec.channels), comm.be32(spec.frames), comm.be16(spec.bits);
    // The rate as an 80-bit extended float: exponent, then the mantissa with its integer bit.
    const int exponent = spec.rate ? static_cast<int>(std::floor(std::log2(spec.rate))) : -16383;
    comm.be16(static_cast<std::uint32_t>(16383 + exponent));
    const std::uint64_t mantissa = spec.rate ? static_cast<std::uint64_t>(spec.rate) << (63 - exponent) : 0;
    comm.be32(static_cast<std::uint32_t>(mantissa >> 32)), comm.be32(static_cast<std::uint32_t>(mantissa));
    if (spec.aifc) comm.text(spec.compression), comm.u8(0), comm.u8(0);
    Writer sound;
    sound.be32(0), sound.be32(0);
    const bool littleEndian = spec.compression == "sowt";
    const bool xLaw = spec.compression == "alaw" || spec.compression == "ulaw";
    sound.raw(xLaw ? Bytes(spec.frames * spec.channels, 0x55)
                   : sinePcm(spec.frames, spec.channels, spec.bits, !littleEndian));
    if (spec.bits == 8 && !xLaw) {
        for (std::uint8_t& b : sound.bytes) b = static_cast<std::uint8_t>(b - 128);  // AIFF's 8-bit is signed
    }
    Writer body;
    body.text(spec.aifc ? "AIFC" : "AIFF");
    if (spec.aifc) {
        Writer version;
        version.be32(0xA2805140);
        body.chunk("FVER", version.bytes, true);
    }
    body.chunk("COMM", comm.bytes, true);
    body.chunk("SSND", sound.bytes, true);
    Writer file;
    file.text("FORM");
    file.be32(static_cast<std::uint32_t>(body.bytes.size()));
    file.raw(body.bytes);
    return file.bytes;
}

inline Bytes au(std::uint32_t encoding, std::uint32_t channels, std::uint32_t rate) {
    Writer w;
    w.text(".snd"), w.be32(24), w.be32(1600), w.be32(encoding), w.be32(rate), w.be32(channels);
    w.raw(sinePcm(800, 1, 16, true));
    return w.bytes;
}

// Creative Voice: the signature header, then blocks, then the end. The plain one holds one
// block of 8-bit unsigned sound at 8 kHz; the other a text block whose length may claim more
// than it holds and a block of 16-bit sound of `channels`.
inline Bytes voc() {
    Writer w;
    w.text("Creative Voice File"), w.u8(0x1a), w.le16(26), w.le16(0x010a), w.le16(0x1129);
    const Bytes sound = sinePcm(800, 1, 8, false);
    const auto length = static_cast<std::uint32_t>(sound.size() + 2);
    w.u8(1), w.le16(length), w.u8(length >> 16), w.u8(256 - 1'000'000 / 8000), w.u8(0);
    w.raw(sound);
    w.u8(0);
    return w.bytes;
}

inline Bytes vocOf16Bit(std::uint32_t channels, std::uint32_t claimedTextLength = 5) {
    Writer w;
    w.text("Creative Voice File"), w.u8(0x1a), w.le16(26), w.le16(0x0114), w.le16(0x111f);
    w.u8(5), w.le16(claimedTextLength), w.u8(claimedTextLength >> 16), w.text("tone"), w.u8(0);
    const Bytes sound = sinePcm(400, channels == 0 ? 1 : channels, 16, false);
    const auto length = static_cast<std::uint32_t>(sound.size() + 12);
    w.u8(9), w.le16(length), w.u8(length >> 16), w.le32(8000), w.u8(16), w.u8(channels), w.le16(4), w.le32(0);
    w.raw(sound);
    w.u8(0);
    return w.bytes;
}

// Gives every Ogg page that is whole its right checksum again, so that a changed byte reaches
// the codec instead of being dropped with its page.
inline void fixOggChecksums(Bytes& bytes) {
    for (std::size_t at = 0; at + 27 <= bytes.size(); ++at) {
        if (bytes[at] != 'O' || bytes[at + 1] != 'g' || bytes[at + 2] != 'g' || bytes[at + 3] != 'S') continue;
        const std::size_t segments = bytes[at + 26];
        if (at + 27 + segments > bytes.size()) return;
        std::size_t length = 27 + segments;
        for (std::size_t i = 0; i < segments; ++i) length += bytes[at + 27 + i];
        if (at + length > bytes.size()) return;
        for (std::size_t i = 22; i < 26; ++i) bytes[at + i] = 0;
        std::uint32_t crc = 0;
        for (std::size_t i = 0; i < length; ++i) {
            crc ^= static_cast<std::uint32_t>(bytes[at + i]) << 24;
            for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
        }
        for (std::size_t i = 0; i < 4; ++i) bytes[at + 22 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    }
}

inline std::uint32_t flacCrc(const Bytes& data, std::uint32_t polynomial, int width) {
    const std::uint32_t top = 1u << (width - 1), mask = (1u << width) - 1;
    std::uint32_t crc = 0;
    for (const std::uint8_t byte : data) {
        crc ^= static_cast<std::uint32_t>(byte) << (width - 8);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & top) ? ((crc << 1) ^ polynomial) & mask : (crc << 1) & mask;
    }
    return crc;
}

// "fLaC", a stream info claiming `channels` and `bits` at 44.1 kHz, then `frames` frames of 192
// samples that say for themselves: mono, 16-bit, one constant subframe.
inline Bytes flacOfMonoFrames(std::uint32_t channels, std::uint32_t bits, int frames) {
    Writer w;
    w.text("fLaC");
    w.u8(0x80), w.u8(0), w.u8(0), w.u8(34);
    w.be16(192), w.be16(192), w.be16(0), w.u8(0), w.be16(0), w.u8(0);
    w.be32(44100u << 12 | (channels - 1) << 9 | (bits - 1) << 4);
    for (int i = 0; i < 4 + 16; ++i) w.u8(0);  // sample count and signature
    for (int i = 0; i < frames; ++i) {
        Writer frame;
        frame.u8(0xff), frame.u8(0xf8), frame.u8(0x10), frame.u8(4 << 1), frame.u8(static_cast<std::uint32_t>(i));
        frame.u8(flacCrc(frame.bytes, 0x07, 8));
        frame.u8(0), frame.be16(1000);
        frame.be16(flacCrc(frame.bytes, 0x8005, 16));
        w.raw(frame.bytes);
    }
    return w.bytes;
}

}  // namespace AudioTest
